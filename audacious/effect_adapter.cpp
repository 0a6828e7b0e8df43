#include "audacious/effect_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audacious/track_table.h"
#include "cli/input/format_converter.h"
#include "engine/dsp_vorlend.h"
#include "player_api/service_impl.h"
#include "player_api/streams.h"
#include "player_standin/audio_blocks.h"
#include "settings/settings.h"

namespace {

audio_format format_of(audio_block& block) { return {block.rate(), block.channel_count()}; }

std::size_t samples_of(audio_block& block) { return std::size_t{block.frame_count()} * block.channel_count(); }

track_handle* handle_of(published_track* track) { return track ? &track->handle : nullptr; }

}  // namespace

// ---- blocks and the call's list --------------------------------------------------------------

void effect_adapter::borrowed_block::bind(float* samples, std::size_t count, audio_format format) {
    data_ = samples;
    capacity_ = count;
    rate_ = format.rate;
    channels_ = format.channels;
    frames_ = format.channels ? static_cast<std::uint32_t>(count / format.channels) : 0;
}

void effect_adapter::borrowed_block::resize_buffer(std::size_t samples) {
    if (samples <= capacity_) return;
    own_.assign(data_, data_ + capacity_);
    own_.resize(samples);
    data_ = own_.data();
    capacity_ = samples;
}

void effect_adapter::call_list::remove_at(std::size_t index) {
    if (index >= items_.size()) return;
    audio_block* block = items_[index];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    for (const auto& own : owned_)
        if (own.get() == block) spare_.push_back(block);
}

audio_block* effect_adapter::call_list::insert_new(std::size_t index, std::size_t size_hint) {
    if (spare_.empty()) {
        owned_.push_back(std::make_unique<owning_audio_block>());
        spare_.push_back(owned_.back().get());
    }
    audio_block* block = spare_.back();
    spare_.pop_back();
    block->set_frame_count(0);
    block->resize_buffer(size_hint);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), block);
    return block;
}

void effect_adapter::call_list::start(audio_block* first) {
    clear();
    if (first) items_.push_back(first);
}

void effect_adapter::call_list::clear() {
    while (!items_.empty()) remove_at(items_.size() - 1);
}

// ---- the adapter -----------------------------------------------------------------------------

effect_adapter::effect_adapter(track_table& tracks)
    : tracks_(tracks), processor_(std::make_unique<service_impl_t<dsp_vorlend>>()) {}

effect_adapter::~effect_adapter() = default;

void effect_adapter::renew_processor() {
    // Each playback gets a processor of its own, as the player's chain makes one when playback starts:
    // a flush keeps a fade-in that was under way, which must not reach the next playback, and the
    // look-ahead, fixed when a processor is made, takes a changed setting.
    processor_ = std::make_unique<service_impl_t<dsp_vorlend>>();
}

void effect_adapter::start(std::uint32_t channels, std::uint32_t rate) {
    announced_ = {rate, channels};
    if (playback_ended_) {
        renew_processor();
        playback_ended_ = false;
    }
    if (track_ended_) {
        track_ = tracks_.begin_track();
        track_ended_ = false;
        first_block_due_ = true;
        handle_ = nullptr;
    }
    // Held audio of another format comes back before the first block of this one; its converter is
    // made here rather than in the middle of the audio path.
    const audio_format held{processor_->sample_rate, processor_->channels};
    const bool holds = processor_->buffered > 0 || processor_->overlap_left > 0;
    converter_.reset();
    if (holds && held.rate != 0 && held != announced_) {
        converter_ = std::make_unique<format_converter>(held, announced_);
        converter_from_ = held;
    }
}

adapter_result effect_adapter::process(float* in, std::size_t samples, sample_output& out) {
    return call(in, samples, 0, out);
}

adapter_result effect_adapter::finish(float* in, std::size_t samples, bool end_of_playlist, sample_output& out) {
    // Audacious writes out all of what comes back from the track's own `finish`, but cuts short what comes
    // back from the last one, which follows the stop: when no entry follows the track, the end of the
    // track is the end of playback, and the tail plays out here.
    const published_track* ending = tracks_.find(track_);
    const bool playback_ends = end_of_playlist || (ending && ending->last);
    const adapter_result result = call(in, samples, playback_ends ? flag_playback_end : flag_track_end, out);
    track_ended_ = true;
    first_block_due_ = false;
    tracks_.end_track();
    if (playback_ends) joinable_ = false;
    if (end_of_playlist) playback_ended_ = true;
    return result;
}

void effect_adapter::flush() {
    processor_->flush();
    joinable_ = false;
    converter_.reset();
}

int effect_adapter::adjust_delay(int delay_ms) const {
    return delay_ms + static_cast<int>(std::lround(processor_->latency_seconds() * 1000.0));
}

adapter_result effect_adapter::call(float* in, std::size_t samples, std::uint32_t flags, sample_output& out) {
    const bool feeds = samples > 0 && announced_.channels > 0 && announced_.rate > 0;
    if (!feeds && flags == 0) return {true, 0};
    if (feeds) {
        input_.bind(in, samples, announced_);
        list_.start(&input_);
    } else {
        list_.start(nullptr);
    }

    track_handle* handle = handle_;
    bool first_block = false;
    if (flags & flag_track_end) {
        // The ending track's fields as they are known now: the playlist thread may have learnt them
        // since the track began.
        handle = handle_of(tracks_.find(track_));
    } else if (feeds && first_block_due_) {
        // After a flush nothing is held to join, and the entry that follows is not what was foreseen.
        handle_ = handle = joinable_ ? handle_of(tracks_.find(track_)) : nullptr;
        first_block = true;
    }

    abort_callback_dummy abort;
    processor_->process(list_, handle, flags, abort);

    if (feeds) joinable_ = true;
    if (first_block) {
        first_block_due_ = false;
        tracks_.done_before(track_);
    }
    return gather(samples, out);
}

adapter_result effect_adapter::gather(std::size_t samples, sample_output& out) {
    // The usual call: the block came in and goes out as it is, rewritten in place.
    if (list_.count() == 1 && list_.item(0) == &input_ && input_.borrowing() && format_of(input_) == announced_ &&
        samples_of(input_) <= samples) {
        return {true, samples_of(input_)};
    }

    // Blocks of the announced format are copied as they are; a run of another format (the held audio
    // of the track before a change) is converted as one piece, at its converted length.
    std::size_t total = 0;
    for (std::size_t i = 0; i < list_.count();) {
        audio_block& block = *list_.item(i);
        if (format_of(block) == announced_) {
            total += samples_of(block);
            ++i;
            continue;
        }
        const audio_format from = format_of(block);
        std::int64_t frames = 0;
        for (; i < list_.count() && format_of(*list_.item(i)) == from; ++i) frames += list_.item(i)->frame_count();
        total += static_cast<std::size_t>(format_converter::converted_frames(frames, from.rate, announced_.rate)) *
                 announced_.channels;
    }

    float* to = out.resize(total);
    for (std::size_t i = 0; i < list_.count();) {
        audio_block& block = *list_.item(i);
        if (format_of(block) == announced_) {
            const std::size_t n = samples_of(block);
            if (n) std::memcpy(to, block.samples(), n * sizeof(float));
            to += n;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < list_.count() && format_of(*list_.item(end)) == format_of(block)) ++end;
        to += convert_run(i, end, to);
        i = end;
    }
    list_.clear();
    return {false, total};
}

std::size_t effect_adapter::convert_run(std::size_t first, std::size_t end, float* to) {
    const audio_format from = format_of(*list_.item(first));
    if (!converter_ || converter_from_ != from) converter_ = std::make_unique<format_converter>(from, announced_);
    std::int64_t frames = 0;
    for (std::size_t i = first; i < end; ++i) frames += list_.item(i)->frame_count();
    const std::int64_t want = format_converter::converted_frames(frames, from.rate, announced_.rate);

    // The run's blocks, one after another, as the converter's source.
    std::size_t block = first;
    std::int64_t offset = 0;
    const format_converter::source source = [&](float* dst, std::int64_t max) -> std::int64_t {
        std::int64_t given = 0;
        while (given < max && block < end) {
            audio_block& b = *list_.item(block);
            const std::int64_t n = std::min<std::int64_t>(b.frame_count() - offset, max - given);
            std::memcpy(dst + given * from.channels, b.samples() + offset * from.channels,
                        static_cast<std::size_t>(n) * from.channels * sizeof(float));
            given += n;
            offset += n;
            if (offset == b.frame_count()) ++block, offset = 0;
        }
        return given;
    };
    std::int64_t made = 0;
    while (made < want) {
        const std::int64_t got = converter_->read(source, to + made * announced_.channels, want - made);
        if (got == 0) break;
        made += got;
    }
    // The converter gives a run exactly its converted length; should it ever stop short, silence keeps
    // the length the caller was told.
    if (made < want)
        std::memset(to + made * announced_.channels, 0,
                    static_cast<std::size_t>(want - made) * announced_.channels * sizeof(float));
    converter_.reset();
    return static_cast<std::size_t>(want) * announced_.channels;
}
