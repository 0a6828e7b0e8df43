#pragma once
// Collects the processor's record of every transition as the run goes. A record
// is complete once the next track has had its first frames accepted (its leading
// silence and the seamless test are filled in then) or at the end of the run.

#include <cstdint>
#include <functional>
#include <vector>

#include "cli/render/render_observer.h"
#include "engine/transition_record.h"

/// One transition: which tracks, what the processor decided, and where it lies in the output.
struct transition_entry {
    std::size_t from = 0;         ///< index of the ending track among the planned tracks
    std::size_t to = 0;           ///< index of the next track
    transition_record record;     ///< the processor's record, completed by the next track's start
    std::int64_t join_frame = 0;  ///< output frame (within its file) where the overlap region begins
    std::size_t output_file = 0;  ///< index of the output file the join lies in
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
    void after_call(std::size_t index, std::uint32_t flags, const dsp_vorlend& processor) override;
    void on_finish() override;

    /// Every completed transition, when kept.
    const std::vector<transition_entry>& entries() const { return entries_; }
    /// Completed transitions.
    std::size_t count() const { return count_; }

private:
    void complete();

    bool keep_;
    std::size_t count_ = 0;
    std::vector<transition_entry> entries_;
    transition_entry pending_;
    bool has_pending_ = false;
    std::uint64_t last_serial_ = 0;
    std::int64_t output_frames_ = 0;  // frames in the current output file
    std::size_t output_file_ = 0;
    std::uint32_t output_rate_ = 0;
    std::uint32_t output_channels_ = 0;
};
