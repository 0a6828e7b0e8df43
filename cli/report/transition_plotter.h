#pragma once
// --plot: one SVG per transition. Keeps peak envelopes of the current track's
// end, the next track's start and the output, and draws a transition once the
// output has passed far enough beyond its join (or at the end of the run).

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "cli/common/pending_outputs.h"
#include "cli/render/render_observer.h"
#include "cli/render/track_plan.h"
#include "cli/report/peak_envelope.h"
#include "cli/report/transition_log.h"

class transition_plotter final : public render_observer {
public:
    /// Makes `dir` if needed, through `outputs` (not owned), in which every picture is then written;
    /// throws `cli_error` when it cannot.
    transition_plotter(std::string dir, const std::vector<track_plan>& tracks, pending_outputs& outputs);

    bool wants_blocks() const override { return true; }
    void on_track_begin(std::size_t index) override;
    void on_input(const owning_audio_block& block) override;
    void on_output(const owning_audio_block& block) override;
    void after_call(std::size_t index, std::uint32_t flags, const dsp_vorlend& processor) override;
    void on_finish() override;

    /// A completed transition to draw.
    void add_transition(const transition_entry& entry);
    /// Pictures written so far.
    int written() const { return written_; }

private:
    static std::string plot_name(std::size_t from);  // "transition-001.svg" for the join after track 0

    struct track_tail {
        std::size_t index;
        std::int64_t frames;
        peak_envelope peaks;
    };
    struct pending_plot {
        transition_entry entry;
        track_tail tail;
        peak_envelope head;
        bool head_done = false;
        double t0 = 0, t1 = 0, new_start = 0;
    };

    void draw_ready(bool at_end);
    void draw(pending_plot& plot);

    std::string dir_;
    const std::vector<track_plan>& tracks_;
    pending_outputs& outputs_;
    std::size_t track_ = 0;
    std::int64_t track_frames_ = 0;
    peak_envelope track_tail_;
    peak_envelope track_head_;
    std::deque<track_tail> tails_;
    std::deque<pending_plot> pending_;
    peak_envelope output_;
    std::size_t output_file_ = 0;
    std::uint32_t output_rate_ = 0;
    std::uint32_t output_channels_ = 0;
    int written_ = 0;
};
