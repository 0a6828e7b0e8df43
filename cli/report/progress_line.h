#pragma once
// The progress line on a terminal's standard error: track i of n, the time
// rendered and the speed as a multiple of real time, redrawn a few times a second.

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "cli/render/render_observer.h"

class progress_line final : public render_observer {
public:
    /// Draws to `out` (a terminal) for a run of `tracks` tracks.
    progress_line(std::FILE* out, std::size_t tracks);

    bool wants_blocks() const override { return true; }
    void on_track_begin(std::size_t index) override;
    void on_input(const owning_audio_block& block) override;
    void on_finish() override;

private:
    void draw(bool final);

    std::FILE* out_;
    std::size_t tracks_;
    std::size_t track_ = 0;
    double seconds_ = 0.0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};
