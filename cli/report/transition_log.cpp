#include "cli/report/transition_log.h"

#include <algorithm>
#include <utility>

#include "engine/dsp_vorlend.h"
#include "player_api/dsp.h"
#include "player_standin/audio_blocks.h"

void transition_log::on_output(const owning_audio_block& block) {
    if (output_rate_ && (block.rate() != output_rate_ || block.channel_count() != output_channels_)) {
        ++output_file_;
        output_frames_ = 0;
    }
    output_rate_ = block.rate();
    output_channels_ = block.channel_count();
    output_frames_ += block.frame_count();
}

void transition_log::on_input(const owning_audio_block& block) { input_frames_ += block.frame_count(); }

void transition_log::after_call(std::size_t index, std::uint32_t flags, const dsp_vorlend& processor) {
    const transition_record& record = processor.last_transition();
    const std::int64_t handed = std::exchange(input_frames_, 0);
    const std::int64_t left_before = std::exchange(overlap_left_, processor.overlap_left);
    const std::int64_t frames_before_call = std::exchange(frames_before_call_, output_frames_);
    const std::size_t file_before_call = std::exchange(file_before_call_, output_file_);
    bool was_accepted = accepted_;
    if (record.serial != last_serial_) {
        // The join of the last track end was made in this call, at the next track's first block or at
        // the end of playback, before anything of this call came out.
        if (has_pending_) {
            pending_.record.lead_silence_frames = record.previous_start.lead_silence_frames;
            pending_.record.seamless_cancelled = record.previous_start.seamless_cancelled;
            pending_.record.next_start_level_db = record.previous_start.next_start_level_db;
            pending_.record.seamless_test = record.previous_start.seamless_test;
            // A next track shorter than the region: its unmixed rest was taken back at this track end.
            complete(accepted_ ? record.taken_back_frames : pending_.record.overlap_frames);
        }
        last_serial_ = record.serial;
        // What the processor held before the overlap region plays before it.
        const std::int64_t join = frames_before_call + record.held_frames - record.overlap_frames;
        pending_ = {ended_track_, ended_track_ + 1, record, join, file_before_call, join, 0};
        has_pending_ = true;
        accepted_ = was_accepted = false;
    }
    if (flags & flag_track_end) ended_track_ = index;
    if (!has_pending_) return;
    pending_.record = record;
    accepted_ = accepted_ || processor.track_start == 0;
    if (!accepted_) return;
    if (record.seamless_cancelled) {
        complete(record.overlap_frames);
    } else if (flags & flag_playback_end) {
        // The end of playback gives back the region's rest as it is: what this last call did not mix.
        const std::int64_t region = was_accepted ? left_before : record.overlap_frames;
        const std::int64_t mixed = handed - (was_accepted ? 0 : record.lead_silence_frames);
        complete(std::max<std::int64_t>(0, region - std::max<std::int64_t>(0, mixed)));
    } else if (processor.overlap_left == 0) {
        complete(0);
    }
}

void transition_log::on_finish() {
    if (has_pending_) complete(accepted_ ? overlap_left_ : pending_.record.overlap_frames);
}

void transition_log::complete(std::int64_t unmixed) {
    has_pending_ = false;
    const transition_record& r = pending_.record;
    pending_.overlapped_frames = std::max<std::int64_t>(0, r.overlap_frames - unmixed);
    // A cancelled overlap leaves the old tail in full: the next track starts behind it.
    pending_.join_frame = pending_.prepared_join_frame + (r.seamless_cancelled ? r.overlap_frames : 0);
    ++count_;
    if (on_complete) on_complete(pending_);
    if (keep_) entries_.push_back(std::move(pending_));
}
