#pragma once
// Collects the processor's record of every transition as the run goes. The
// processor makes a track end's join in the call that brings the next track's
// first block (or ends playback); a record is complete once the next track has had its first frames accepted (its
// leading silence and the seamless test are filled in then) and its overlap region is used up, or the next track ended
// inside it, or the run ended: only then is it known how much was really overlapped.

#include <cstdint>
#include <functional>
#include <vector>

#include "cli/render/render_observer.h"
#include "engine/transition_record.h"

/// One transition: which tracks, what the processor decided, and where it lies in the output.
struct transition_entry {
    std::size_t from = 0;                  ///< index of the ending track among the planned tracks
    std::size_t to = 0;                    ///< index of the next track
    transition_record record;              ///< the processor's record, completed by the next track's start
    std::int64_t join_frame = 0;           ///< output frame (within its file) where the next track really starts
    std::size_t output_file = 0;           ///< index of the output file the join lies in
    std::int64_t prepared_join_frame = 0;  ///< output frame where the prepared overlap region begins
    std::int64_t overlapped_frames = 0;    ///< frames of the old tail the next track was really added onto:
                                           ///< 0 when the seamless test cancelled the overlap, fewer than
                                           ///< `record.overlap_frames` when the next track ended inside it
};

/// Watches the processor's record after every call.
class transition_log final : public render_observer {
public:
    /// With `keep` false the entries are only counted and passed to `on_complete`, so a long
    /// playlist costs no memory.
    explicit transition_log(bool keep) : keep_(keep) {}

    /// Called once for every completed transition, in order.
    std::function<void(const transition_entry&)> on_complete;

    bool wants_blocks() const override { return true; }
    void on_output(const owning_audio_block& block) override;
    void on_input(const owning_audio_block& block) override;
    void after_call(std::size_t index, std::uint32_t flags, const dsp_vorlend& processor) override;
    void on_finish() override;

    /// Every completed transition, when kept.
    const std::vector<transition_entry>& entries() const { return entries_; }
    /// Completed transitions.
    std::size_t count() const { return count_; }

private:
    void complete(std::int64_t unmixed);

    bool keep_;
    std::size_t count_ = 0;
    std::vector<transition_entry> entries_;
    transition_entry pending_;
    bool has_pending_ = false;
    bool accepted_ = false;          // the pending transition's next track has had frames accepted
    std::int64_t overlap_left_ = 0;  // the processor's overlap region left after the last call
    std::int64_t input_frames_ = 0;  // frames handed to the processor in the current call
    std::uint64_t last_serial_ = 0;
    std::size_t ended_track_ = 0;          // the track whose end the last track-end call carried
    std::int64_t frames_before_call_ = 0;  // frames in the current output file before the running call
    std::size_t file_before_call_ = 0;     // the output file then
    std::int64_t output_frames_ = 0;       // frames in the current output file
    std::size_t output_file_ = 0;
    std::uint32_t output_rate_ = 0;
    std::uint32_t output_channels_ = 0;
};
