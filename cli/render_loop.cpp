/*
 * Each track is opened, cut into blocks by a reader and passed block by block through the
 * processor, whose resulting list goes to the writer and the observers. One list serves the whole
 * run: it is empty before each read, holds one decoded block when the processor is called, and is
 * cleared once its output is written. The reader must know a block is the last one before that
 * block is processed, because the end flag travels with it. If no call has carried the playback
 * end flag by then, a closing call with an empty list does.
 */
#include "cli/render_loop.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "cli/audio_decoder.h"
#include "cli/cli_error.h"
#include "cli/tag_reader.h"
#include "engine/dsp_vorlend.h"
#include "host/dsp.h"
#include "player/audio_blocks.h"
#include "player/track.h"

namespace {

// Cuts a track into blocks and tells which one is its last. A file whose length is exact is decoded straight
// into the host's block; one whose length is only an estimate is read one block ahead, to see the end coming.
class block_reader {
public:
    block_reader(audio_decoder& decoder, std::uint32_t block_frames)
        : decoder_(decoder), block_frames_(block_frames), look_ahead_(decoder.frames() < 0 || !exact(decoder)) {}

    // Decodes the next block onto the end of `list`; false when the track has no more frames.
    bool next(owning_block_list& list, bool& last) {
        const std::uint32_t ch = decoder_.channels();
        if (!look_ahead_) {
            const std::int64_t left = decoder_.frames() - decoder_.position();
            if (left <= 0) return false;
            const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(left, block_frames_));
            // Widening n before the multiplication keeps the sample count from wrapping at 32
            // bits.
            audio_block& block = *list.insert_new(list.count(), std::size_t{n} * ch);
            decoder_.read(block.samples(), n);
            set_format(block, n);
            // A 10000-frame track in blocks of 4096 gives 4096, 4096 and 1808 frames, and only the
            // third leaves the position at the end.
            last = decoder_.position() >= decoder_.frames();
            return true;
        }
        // The first call has to read twice: once here for the block it returns, and once below to
        // learn whether another follows.
        if (!primed_) {
            fill_ahead();
            primed_ = true;
        }
        if (ahead_frames_ == 0) return false;
        list.append(ahead_.data(), ahead_frames_, ch, decoder_.rate());
        fill_ahead();
        // A short read does not end the track, only an empty one does. With 8192 frames in blocks
        // of 4096, the read after the second block returns 0 and marks that block as last.
        last = ahead_frames_ == 0;
        return true;
    }

private:
    static bool exact(const audio_decoder& decoder) { return decoder.length_is_exact(); }

    void set_format(audio_block& block, std::uint32_t n) const {
        block.set_channel_format(decoder_.channels(), speaker_mask_for(decoder_.channels()));
        block.set_rate(decoder_.rate());
        block.set_frame_count(n);
    }

    void fill_ahead() {
        ahead_.resize(std::size_t{block_frames_} * decoder_.channels());
        ahead_frames_ = static_cast<std::uint32_t>(decoder_.read(ahead_.data(), block_frames_));
    }

    audio_decoder& decoder_;
    std::uint32_t block_frames_;
    bool look_ahead_;
    bool primed_ = false;
    std::vector<float> ahead_;
    std::uint32_t ahead_frames_ = 0;
};

// Holds the processor's reference on a track handle for as long as the track plays.
std::unique_ptr<player_track> handle_for(const track_plan& track) {
    // Stays empty for a track without the tag, so the handle then carries no fields at all.
    std::vector<std::pair<std::string, std::string>> fields;
    if (track.merivane_tag) fields.emplace_back(merivane_field, *track.merivane_tag);
    return std::make_unique<player_track>(std::move(fields));
}

}  // namespace

render_loop::render_loop(std::uint32_t block_frames, std::function<void(const std::string&)> on_skip)
    : block_frames_(block_frames), on_skip_(std::move(on_skip)) {}

void render_loop::observe(render_observer& observer) {
    observers_.push_back(&observer);
    observers_want_blocks_ = observers_want_blocks_ || observer.wants_blocks();
}

void render_loop::run(const std::vector<track_plan>& tracks, dsp_vorlend& processor, output_writer& writer) {
    owning_block_list list;
    abort_callback_dummy abort;
    bool playback_ended = false;
    std::unique_ptr<player_track> handle;

    // Every call to the processor goes through here, so output, observers and the playback end
    // flag stay in step. The list is read only after process returns, since the processor may have
    // changed which blocks it holds.
    auto call = [&](std::size_t index, std::uint32_t flags) {
        processor.process(list, handle.get(), flags, abort);
        for (std::size_t i = 0; i < list.count(); ++i) {
            const owning_audio_block& block = list.at(i);
            writer.write(block.data(), block.frame_count(), {block.rate(), block.channel_count()});
            if (observers_want_blocks_)
                for (render_observer* o : observers_) o->on_output(block);
        }
        list.clear();
        for (render_observer* o : observers_) o->after_call(index, flags, processor);
        playback_ended = playback_ended || (flags & flag_playback_end);
    };

    for (std::size_t index = 0; index < tracks.size(); ++index) {
        const track_plan& track = tracks[index];
        // The last track gets the playback end flag in place of the track end flag, not both: of
        // three tracks, the first two end with flag_track_end and the third with
        // flag_playback_end.
        const std::uint32_t end_flag = index + 1 == tracks.size() ? flag_playback_end : flag_track_end;
        std::optional<audio_decoder> decoder;
        try {
            decoder.emplace(track.source.path);
        } catch (const cli_error& error) {
            if (!on_skip_) throw;
            on_skip_(error.what());
            // A track that does not open makes no call and starts no observer track. If it was the
            // last one, playback_ended is still false and the closing call after the loop flags
            // the end.
            continue;
        }
        // The handle lives outside the loop so the closing call can still pass the last opened
        // track's handle.
        handle = handle_for(track);
        for (render_observer* o : observers_) o->on_track_begin(index);
        block_reader reader(*decoder, block_frames_);
        while (true) {
            bool last = false;
            bool more = false;
            try {
                more = reader.next(list, last);
            } catch (const cli_error& error) {
                if (!on_skip_) throw;
                on_skip_(std::string(error.what()) + "; the rest of the track is left out");
                // The failed read may already have put a block in the list, which must not reach
                // the processor. As next threw, more is still false and the branch below ends the
                // track.
                list.clear();
                for (render_observer* o : observers_) o->on_track_cut(index);
            }
            if (!more) {
                // A cut or empty track has no last block to carry the flag, so the flag goes out
                // with an empty list.
                call(index, end_flag);
                break;
            }
            if (observers_want_blocks_)
                for (render_observer* o : observers_) o->on_input(list.at(0));
            call(index, last ? end_flag : 0);
            if (last) break;
        }
    }
    // The last track may have been left out while playing; the held audio still has to come out.
    if (!playback_ended) call(tracks.empty() ? 0 : tracks.size() - 1, flag_playback_end);
    for (render_observer* o : observers_) o->on_finish();
}
