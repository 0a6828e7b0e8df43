#include "cli/render/render_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>

#include "cli/common/cli_error.h"
#include "cli/common/count_text.h"
#include "cli/input/conversion_stage.h"
#include "cli/input/non_finite_repair.h"
#include "cli/input/replaygain.h"
#include "cli/input/tag_reader.h"
#include "cli/render/decode_threads.h"
#include "cli/render/pooled_block_list.h"
#include "cli/render/write_thread.h"
#include "engine/dsp_vorlend.h"
#include "player_api/dsp.h"
#include "player_standin/track.h"
#include "settings/settings.h"

namespace {

// The track's fields as the processor reads them through its handle: every one the plan holds; and for a
// sheet's track, where a player finds it: the sheet's file and its place among the sheet's tracks.
std::unique_ptr<player_track> handle_for(const track_plan& track) {
    auto handle = std::make_unique<player_track>(track.tag_fields);
    if (track.sheet) handle->set_location(track.sheet->location, track.sheet->place, true);
    return handle;
}

// The track's stages over its decoder, in order: decode (a sheet's track cut from its files), ReplayGain,
// repair non-finite samples (a float file's, or those its gain took past the largest float), convert to the
// planned rate and channels.
std::unique_ptr<audio_decoder> open_track(const track_plan& track, std::atomic<std::int64_t>& repaired,
                                          parked_decoders& parked) {
    std::unique_ptr<audio_decoder> decoder = open_planned(track, &parked);
    return convert_track(
        repair_non_finite(with_gain(std::move(decoder), track.gain),
                          [&repaired](std::int64_t n) { repaired.fetch_add(n, std::memory_order_relaxed); }),
        track.format, track.source.path);
}

std::string look_ahead_too_large(audio_format format) {
    const double megabytes = static_cast<double>(cfg_buffer_ms.get()) / 1000.0 * format.rate * format.channels *
                             sizeof(float) / (1024.0 * 1024.0);
    return "buffer_ms " + std::to_string(cfg_buffer_ms.get()) + ": a look-ahead of " +
           std::to_string(cfg_buffer_ms.get()) + " ms at " + std::to_string(format.rate) + " Hz, " +
           count_text(format.channels, "channel") + " needs " + std::to_string(std::llround(megabytes)) +
           " MB, and there is not that much memory; lower buffer_ms";
}

}  // namespace

render_loop::render_loop(std::uint32_t block_frames, std::function<void(const std::string&)> on_skip)
    : block_frames_(block_frames), on_skip_(std::move(on_skip)) {}

void render_loop::observe(render_observer& observer) {
    observers_.push_back(&observer);
    observers_want_blocks_ = observers_want_blocks_ || observer.wants_blocks();
}

void render_loop::run(const std::vector<track_plan>& tracks, dsp_vorlend& processor, output_writer& writer) {
    block_pool pool;
    pooled_block_list list(pool);
    abort_callback_dummy abort;
    bool playback_ended = false;
    std::unique_ptr<player_track> handle;
    std::size_t current = tracks.size();

    write_thread writes(writer, pool);
    std::int64_t mix_repaired = 0;
    auto call = [&](std::size_t index, std::uint32_t flags) {
        try {
            processor.process(list, handle.get(), flags, abort);
        } catch (const std::bad_alloc&) {
            // The processor's one large allocation is its delay ring, as long as the look-ahead.
            throw cli_error(look_ahead_too_large(tracks[std::min(index, tracks.size() - 1)].format));
        }
        while (list.count() > 0) {
            // Finite input can still sum past the largest float (a float file's samples near it, a
            // resampler's overshoot, an overlap); no encoder or file is given such a sample.
            audio_block& out = *list.item(0);
            mix_repaired += replace_non_finite(out.samples(), std::size_t{out.frame_count()} * out.channel_count());
            if (observers_want_blocks_)
                for (render_observer* o : observers_) o->on_output(list.at(0));
            writes.push(list.take(0));
        }
        for (render_observer* o : observers_) o->after_call(index, flags, processor);
        playback_ended = playback_ended || (flags & flag_playback_end);
    };
    auto end_flag = [&](std::size_t index) { return index + 1 == tracks.size() ? flag_playback_end : flag_track_end; };
    auto skip_or_fail = [&](const std::string& message, const char* what_happens = "") {
        if (!on_skip_) throw cli_error(message);
        on_skip_(message + what_happens);
    };

    // Counted on the decoding threads, by every part of a track, before its blocks are handed over: once
    // the last step has come, the counts are complete. Told at the end, in playing order.
    std::vector<std::atomic<std::int64_t>> repaired(tracks.size());
    parked_decoders parked;
    auto open = [&](const track_plan& track) {
        return open_track(track, repaired[static_cast<std::size_t>(&track - tracks.data())], parked);
    };

    played_.assign(tracks.size(), 0);
    decode_threads decoder(tracks, block_frames_, pool, open, decoding_);
    try {
        for (decoded_step step = decoder.next(); step.kind != decoded_step::finished; step = decoder.next()) {
            if (step.kind == decoded_step::unopened) {
                skip_or_fail(step.error);
                continue;
            }
            if (step.track != current) {
                current = step.track;
                handle = handle_for(tracks[current]);
                for (render_observer* o : observers_) o->on_track_begin(current);
            }
            switch (step.kind) {
                case decoded_step::block:
                    played_[current] += step.audio->frame_count();
                    if (observers_want_blocks_)
                        for (render_observer* o : observers_) o->on_input(*step.audio);
                    list.push_back(std::move(step.audio));
                    call(current, step.last ? end_flag(current) : 0);
                    break;
                case decoded_step::cut:
                    skip_or_fail(step.error, "; the rest of the track is left out");
                    call(current, end_flag(current));
                    break;
                default:
                    call(current, end_flag(current));
            }
        }
        // The last track may have been left out; what the processor holds still has to come out.
        if (!playback_ended) call(tracks.empty() ? 0 : tracks.size() - 1, flag_playback_end);
        writes.finish();
    } catch (const std::bad_alloc&) {
        const std::size_t track = std::min(current, tracks.size() - 1);
        throw cli_error(file_message(tracks[track].source.path, "not enough memory to play it"));
    }
    repaired_.assign(tracks.size(), 0);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::int64_t n = repaired_[i] = repaired[i].load(std::memory_order_relaxed);
        if (n > 0 && on_warning_)
            on_warning_(file_message(tracks[i].source.path,
                                     count_text(n, "sample") + " that " + (n == 1 ? "was" : "were") +
                                         " not a number or infinite replaced (NaN by 0, infinity by full scale)"));
    }
    if (mix_repaired > 0 && on_warning_)
        on_warning_("the mix: " + count_text(mix_repaired, "sample") + " that " + (mix_repaired == 1 ? "was" : "were") +
                    " not finite replaced (NaN by 0, infinity by full scale)");
    for (render_observer* o : observers_) o->on_finish();
}
