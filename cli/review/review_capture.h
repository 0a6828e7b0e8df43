#pragma once
// --review: collects, during the render, what the review page needs: the mix's level for the
// timeline, the processor's output around every join and the decoded end of each track and start
// of the next, untouched. Clips are cut from rings of the last seconds and encoded beside the
// render, so the extra memory is a few clips' worth whatever the playlist's length.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/pending_outputs.h"
#include "cli/render/render_observer.h"
#include "cli/render/track_plan.h"
#include "cli/report/transition_log.h"
#include "cli/review/audio_tail.h"
#include "cli/review/clip_encoder.h"
#include "cli/review/review_page.h"

class review_capture final : public render_observer {
public:
    /// Seconds of each clip before the join.
    static constexpr double seconds_before = 12.0;
    /// Seconds of each clip after the join.
    static constexpr double seconds_after = 8.0;

    /// Makes `dir` and its clips folder through `outputs` (not owned), in which the clips and the page
    /// are then written; throws `cli_error` when it cannot.
    review_capture(std::string dir, const std::vector<track_plan>& tracks, pending_outputs& outputs);

    bool wants_blocks() const override { return true; }
    void on_track_begin(std::size_t index) override;
    void on_input(const owning_audio_block& block) override;
    void on_output(const owning_audio_block& block) override;
    void on_finish() override;

    /// A completed transition, in order.
    void add_transition(const transition_entry& entry);
    /// Waits for the clips and writes the page, beside the plots in `plot_dir` (relative to the page's
    /// folder), before `outputs` is committed; throws `cli_error`. Returns the page's path.
    std::string write_page(const std::vector<std::string>& outputs, const std::string& plot_dir);

private:
    struct clip_in_making {  // a clip handed to the encoder as it is captured
        std::string file;    // relative to the page's folder
        std::uint32_t rate = 0, channels = 0;
        std::optional<std::size_t> number;  // the encoder's, from the clip's first frame on
        std::int64_t frames = 0;
    };
    struct untouched_clip {    // the ending track's tail, then the next track's head
        std::size_t from = 0;  // the ending track's index
        std::int64_t tail_frames = 0;
        clip_in_making clip;
    };

    struct made_clip {                 // output around a join, still being captured
        std::size_t join = 0;          // index in joins_
        std::int64_t start_frame = 0;  // output frame (in its file) of the clip's first
        std::int64_t end_frame = 0;    // output frame after the clip's last
        double join_at = 0;            // s from the clip's start to the join
        clip_in_making clip;
    };
    struct input_track {  // the track being decoded
        std::size_t index = 0;
        std::uint32_t rate = 0, channels = 0;
        audio_tail tail;                         // its last seconds, where they are not streamed
        std::optional<untouched_clip> streamed;  // its last seconds, handed to the encoder as decoded
        std::int64_t position = 0;               // frames decoded so far
    };

    void begin_input(const owning_audio_block& block);
    void end_input(bool more_follow);
    void start_untouched();
    void end_untouched();
    void end_made(made_clip& made);
    template <class sample>
    void feed(clip_in_making& clip, const sample* samples, std::int64_t frames);
    bool end_clip(clip_in_making& clip, review_clip& info, double join_at);
    std::string clip_name(std::size_t from, const char* kind) const;

    std::string dir_;
    const std::vector<track_plan>& tracks_;
    pending_outputs& outputs_;
    clip_encoder encoder_;

    std::optional<input_track> input_;              // the track being decoded
    std::optional<input_track> previous_;           // the one before it, with its tail
    bool untouched_pending_ = false;                // previous_ and input_ still await their clip
    std::optional<untouched_clip> untouched_head_;  // the clip that awaits the rest of input_'s head
    std::map<std::size_t, review_clip> untouched_;  // by the ending track's index

    audio_tail output_tail_;
    std::uint32_t output_rate_ = 0, output_channels_ = 0;
    std::int64_t output_frames_ = 0;  // frames in the current output file
    std::size_t output_file_ = 0;
    double output_file_start_ = 0;  // s of the mix before the current file
    std::deque<made_clip> made_;

    review_timeline timeline_;
    std::int64_t window_frames_ = 0, window_filled_ = 0;
    float window_peak_ = 0;

    std::vector<review_join> joins_;
};
