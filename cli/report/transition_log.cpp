#include "cli/report/transition_log.h"

#include "engine/dsp_vorlend.h"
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

void transition_log::after_call(std::size_t index, std::uint32_t, const dsp_vorlend& processor) {
    const transition_record& record = processor.last_transition();
    if (record.serial != last_serial_) {
        if (has_pending_) {
            pending_.record.lead_silence_frames = record.previous_start.lead_silence_frames;
            pending_.record.seamless_cancelled = record.previous_start.seamless_cancelled;
            pending_.record.next_start_level_db = record.previous_start.next_start_level_db;
            complete();
        }
        last_serial_ = record.serial;
        // What the processor still holds plays before the overlap region.
        pending_ = {index, index + 1, record, output_frames_ + processor.buffered, output_file_};
        has_pending_ = true;
    } else if (has_pending_) {
        pending_.record = record;
        if (processor.track_start == 0) complete();
    }
}

void transition_log::on_finish() {
    if (has_pending_) complete();
}

void transition_log::complete() {
    has_pending_ = false;
    ++count_;
    if (on_complete) on_complete(pending_);
    if (keep_) entries_.push_back(std::move(pending_));
}
