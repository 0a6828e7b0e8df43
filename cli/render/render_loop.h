#pragma once
// Drives the processor as the player does: every block of every track in its
// own `process` call, the end of each track and the end of playback flagged on
// the call with the track's last block, and every block left in the list
// written to the output after each call.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/output/output_writer.h"
#include "cli/render/decode_threads.h"
#include "cli/render/render_observer.h"
#include "cli/render/track_plan.h"

class dsp_vorlend;

/// One run over the planned tracks.
class render_loop {
public:
    /// `block_frames` frames per block; with `on_skip` set, a track that fails while decoding ends where it
    /// failed and the message goes to `on_skip`, otherwise the failure ends the run.
    render_loop(std::uint32_t block_frames, std::function<void(const std::string&)> on_skip);

    /// Adds an observer (not owned).
    void observe(render_observer& observer);
    /// Sets how many threads decode and how much they hold ahead (default: one thread).
    void decode_with(decode_limits limits) { decoding_ = limits; }
    /// Plays every track through `processor` into `writer`; throws `cli_error` on a failure.
    void run(const std::vector<track_plan>& tracks, dsp_vorlend& processor, output_writer& writer);
    /// Receives a warning, such as one naming a track whose non-finite samples were replaced, in playing order.
    void warn_with(std::function<void(const std::string&)> on_warning) { on_warning_ = std::move(on_warning); }
    /// Samples replaced in each track of the last run because they were not finite.
    const std::vector<std::int64_t>& repaired_samples() const { return repaired_; }
    /// Frames each track of the last run gave the processor: its whole length, or as far as it decoded.
    const std::vector<std::int64_t>& played_frames() const { return played_; }

private:
    std::uint32_t block_frames_;
    std::function<void(const std::string&)> on_skip_;
    std::vector<render_observer*> observers_;
    bool observers_want_blocks_ = false;
    decode_limits decoding_;
    std::function<void(const std::string&)> on_warning_;
    std::vector<std::int64_t> repaired_;
    std::vector<std::int64_t> played_;
};
