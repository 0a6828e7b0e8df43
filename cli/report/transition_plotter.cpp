/*
 * Reduces the audio of a run to peak envelopes and writes an SVG picture of a transition once
 * enough of its surroundings has gone by. Input blocks feed the tail and head of the running
 * track, output blocks feed the envelope of the current output file, and a track change files the
 * finished tail and hands the head to waiting plots. add_transition pairs an entry with its filed
 * tail and queues it; draw_ready works through that queue from the front. Times in a picture are
 * seconds from the start of the prepared overlap region.
 */
#include "cli/report/transition_plotter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/report/join_reason.h"
#include "cli/report/seamless_wording.h"
#include "cli/report/transition_svg.h"
#include "player_standin/audio_blocks.h"
#include "settings/settings.h"

namespace {

constexpr std::int64_t tail_seconds = 30;
constexpr std::int64_t head_seconds = 30;
constexpr std::int64_t output_seconds = 60;
constexpr std::int64_t windows_per_second = 100;

// The envelope windows from `first` on, as a series placed so that window `origin` starts at time 0.
timed_series series_of(const peak_envelope& peaks, std::int64_t origin_frame, std::uint32_t rate) {
    // With windows of 441 frames at 44100 Hz the step is 0.01 s. If window 100 is the first kept
    // and the origin is frame 88200, the series starts at (44100 − 88200) / 44100 = −1 s.
    timed_series s;
    s.step = static_cast<double>(peaks.window_frames()) / rate;
    s.start = static_cast<double>(peaks.first_kept() * peaks.window_frames() - origin_frame) / rate;
    for (std::int64_t w = peaks.first_kept(); w < peaks.completed(); ++w) s.values.push_back(peaks.at(w));
    return s;
}

std::string ms_text(std::int64_t frames, std::uint32_t rate) {
    char text[32];
    // A rate of 0 gives "0 ms" instead of a division by zero; 4410 frames at 44100 Hz give "100
    // ms".
    std::snprintf(text, sizeof text, "%.0f ms", rate ? frames * 1000.0 / rate : 0.0);
    return text;
}

}  // namespace

transition_plotter::transition_plotter(std::string dir, const std::vector<track_plan>& tracks, pending_outputs& outputs)
    : dir_(std::move(dir)), tracks_(tracks), outputs_(outputs) {
    // `dir` has been moved from by now, so the body reads `dir_`. The track list and the outputs
    // are held by reference and must outlive the plotter.
    outputs_.make_folder(dir_);
    outputs_.check((std::filesystem::path(dir_) / "transition.svg").string());
    // Every name a plot may take, before the render: one of them may be an input, or a folder.
    for (std::size_t from = 0; from + 1 < tracks.size(); ++from)
        outputs_.check((std::filesystem::path(dir_) / plot_name(from)).string());
}

std::string transition_plotter::plot_name(std::size_t from) {
    char name[64];
    std::snprintf(name, sizeof name, "transition-%03zu.svg", from + 1);
    return name;
}

void transition_plotter::on_track_begin(std::size_t index) {
    // At the very first track nothing has been played yet, so nothing is filed. A track that
    // brought no audio is still filed once a later index begins, with 0 frames.
    if (track_frames_ > 0 || index > track_) {
        tails_.push_back({track_, track_frames_, track_tail_});
        if (tails_.size() > 3) tails_.pop_front();
    }
    // Must run before track_head_ is restarted below: a plot still waiting for this head gets its
    // copy here, even if the track was too short to fill it.
    for (pending_plot& plot : pending_)
        if (plot.entry.to == track_ && !plot.head_done) {
            plot.head = track_head_;
            plot.head_done = true;
        }
    track_ = index;
    track_frames_ = 0;
    const std::uint32_t rate = tracks_[index].format.rate;
    track_tail_.start(rate, tail_seconds * windows_per_second, false);
    track_head_.start(rate, head_seconds * windows_per_second, true);
}

void transition_plotter::on_input(const owning_audio_block& block) {
    // Of a track of known length only the end is drawn: the audio before it is counted, not read (the
    // margin covers a length announced short).
    const track_plan& plan = tracks_[track_];
    // The planned length converted to the rate of the blocks: 441000 frames planned at 44100 Hz
    // are 480000 at 48000 Hz. −1 stands for an unknown length, and then the whole track is read.
    const std::int64_t announced =
        plan.frames >= 0 && plan.format.rate && block.rate() ? plan.frames * block.rate() / plan.format.rate : -1;
    // 32 s before the announced end. For a track of 300 s at 48000 Hz that is frame 12864000; a
    // block that ends before it is skipped.
    const std::int64_t drawn_from = announced - (tail_seconds + 2) * static_cast<std::int64_t>(block.rate());
    if (announced >= 0 && track_frames_ + block.frame_count() < drawn_from)
        track_tail_.skip(block.frame_count());
    else
        track_tail_.add(block.data(), block.frame_count(), block.channel_count());
    if (!track_head_.full()) track_head_.add(block.data(), block.frame_count(), block.channel_count());
    // Raised last, because the test above adds this block's frames to the count before it. This
    // counted length, not the announced one, is filed with the tail.
    track_frames_ += block.frame_count();
}

void transition_plotter::on_output(const owning_audio_block& block) {
    // The same test by which transition_log numbers output files, so that output_file_ can be
    // compared with an entry's output_file. The first block has no rate before it and stays in
    // file 0.
    if (block.rate() != output_rate_ || block.channel_count() != output_channels_) {
        if (output_rate_) ++output_file_;
        output_rate_ = block.rate();
        output_channels_ = block.channel_count();
        output_.start(output_rate_, output_seconds * windows_per_second, false);
    }
    output_.add(block.data(), block.frame_count(), block.channel_count());
}

void transition_plotter::after_call(std::size_t, std::uint32_t, const dsp_vorlend&) { draw_ready(false); }

// The last track is followed by no on_track_begin, so its head is handed over here. Transitions
// must have been added before this call, since nothing draws the queue afterwards.
void transition_plotter::on_finish() {
    for (pending_plot& plot : pending_)
        if (!plot.head_done && plot.entry.to == track_) {
            plot.head = track_head_;
            plot.head_done = true;
        }
    draw_ready(true);
}

void transition_plotter::add_transition(const transition_entry& entry) {
    const transition_record& r = entry.record;
    const auto tail =
        std::find_if(tails_.begin(), tails_.end(), [&](const track_tail& t) { return t.index == entry.from; });
    // A transition across a change of format has no common time axis; one without audio has nothing to draw.
    if (tail == tails_.end() || !r.acted || r.sample_rate == 0 || entry.to >= tracks_.size() ||
        tracks_[entry.to].format.rate != r.sample_rate)
        return;
    // The tail is copied, so the plot survives when the deque of the last three tails drops it.
    pending_plot plot{entry, *tail, {}, false};
    const double rate = r.sample_rate;
    const double overlap = r.overlap_frames / rate;
    const double fadeout = std::min<double>(r.held_frames, rate * cfg_fadeout_ms.get() / 1000.0) / rate;
    // One step more than the curve has gains, because the first gain holds for two.
    const double fadein = static_cast<double>(r.fadein_curve.size() + 1) * r.block_frames / rate;
    // 0 for an ordinary join; the length of the overlap when the seamless test cancelled it.
    plot.new_start = static_cast<double>(entry.join_frame - entry.prepared_join_frame) / rate;
    // Shows at least 8 s before the end of the overlap, and 3 s before both the region and the
    // fade-out. Overlap 2 s and fade-out 6 s give 2 − max(8, 5, 9) = −7.
    plot.t0 = overlap - std::max({8.0, overlap + 3.0, fadeout + 3.0});
    plot.t1 = std::max(plot.new_start + fadein, overlap) + 4.0;
    pending_.push_back(std::move(plot));
}

void transition_plotter::draw_ready(bool at_end) {
    while (!pending_.empty()) {
        pending_plot& plot = pending_.front();
        const transition_record& r = plot.entry.record;
        // The output frame at the picture's right edge: a join prepared at frame 441000 with t1 =
        // 6 s at 44100 Hz needs 705600.
        const std::int64_t needed = plot.entry.prepared_join_frame + static_cast<std::int64_t>(plot.t1 * r.sample_rate);
        // Once the output has moved to another file, the joined one gets no more frames, so
        // waiting longer would bring nothing.
        const bool output_done =
            output_file_ != plot.entry.output_file || output_.completed() * output_.window_frames() >= needed;
        const bool head_done = plot.head_done || (plot.entry.to == track_ && track_head_.full());
        // Stops at the first plot that is not ready, even if a later one is, which keeps the
        // pictures in order.
        if (!at_end && !(output_done && head_done)) return;
        if (!plot.head_done) {
            plot.head = track_head_;
            plot.head_done = true;
        }
        draw(plot);
        pending_.pop_front();
    }
}

void transition_plotter::draw(pending_plot& plot) {
    const transition_entry& e = plot.entry;
    const transition_record& r = e.record;
    const std::uint32_t rate = r.sample_rate;
    const double step = static_cast<double>(r.block_frames) / rate;
    const double overlap = static_cast<double>(r.overlap_frames) / rate;
    // The old track's length without its trimmed end. Used as the origin it puts the last played
    // frame at time 0, and adding the overlap then moves it to the end of the region.
    const std::int64_t old_played = plot.tail.frames - r.trimmed_frames;

    transition_picture pic;
    pic.t0 = plot.t0;
    pic.t1 = plot.t1;
    pic.title = "Transition " + std::to_string(e.from + 1) + " \u2192 " + std::to_string(e.to + 1) + ": " +
                track_name(tracks_[e.from]) + " \u2192 " + track_name(tracks_[e.to]);
    // What was overlapped, and what had been prepared when that differs.
    const std::string prepared = " (" + ms_text(r.overlap_frames, rate) + " prepared";
    pic.subtitle = std::string(r.crossfade ? "crossfade" : "overlap") + ", overlap " +
                   ms_text(e.overlapped_frames, rate) +
                   (r.seamless_cancelled                     ? prepared + ", cancelled: seamless)"
                    : e.overlapped_frames < r.overlap_frames ? prepared + ", the next track ended inside it)"
                                                             : "") +
                   ", trimmed " + ms_text(r.trimmed_frames, rate) + ", dropped " +
                   ms_text(r.lead_silence_frames, rate) + " lead silence, " + std::to_string(r.fade_steps) +
                   " fade steps" + (r.tag_acted ? ", set by the MERIVANE tag" : "");
    const std::string reason = album_join_reason(r, tracks_[e.from], &tracks_[e.to]);
    if (r.left_alone)
        pic.subtitle = "left alone, the tracks back to back: " + reason;
    else if (!reason.empty())
        pic.subtitle += "; not left alone: " + reason;
    // The old track's last played frame lands at the end of the overlap region.
    pic.old_peaks = series_of(plot.tail.peaks, old_played, rate);
    pic.old_peaks.start += overlap;
    pic.old_end = overlap;
    pic.trimmed = static_cast<double>(r.trimmed_frames) / rate;
    pic.overlap_cancelled = r.seamless_cancelled;
    pic.seamless_test = seamless_test_text(r.seamless_test);
    // The new track's first accepted frame lands at the join.
    pic.new_peaks = series_of(plot.head, r.lead_silence_frames, rate);
    pic.new_peaks.start += plot.new_start;
    pic.new_accepted = plot.new_start;
    pic.dropped = static_cast<double>(r.lead_silence_frames) / rate;
    // output_ holds the current file alone; if that is no longer the one with the join, the output
    // panel stays without a curve.
    if (output_file_ == e.output_file) pic.output_peaks = series_of(output_, e.prepared_join_frame, rate);

    pic.profile.step = step;
    pic.profile.values = r.smoothed_levels;
    // The levels end where the old track ends: 100 levels of 0.05 s with an overlap of 2 s start
    // at −3 s.
    pic.profile.start = overlap - step * static_cast<double>(r.smoothed_levels.size());
    pic.cut_level = r.cut_level_db;
    const double fadeout_length = std::min<double>(r.held_frames, rate * cfg_fadeout_ms.get() / 1000.0) / rate;
    pic.fadeout.step = step;
    pic.fadeout.values = r.fadeout_curve;
    pic.fadeout.start = overlap - fadeout_length;
    pic.fadeout_applied = r.fadeout_applied;
    // The first fade-in gain holds for two steps, every later one for one.
    pic.fadein.step = step;
    // Gains a, b, c become a, a, b, c. The check is needed because front() on an empty curve is
    // undefined.
    if (!r.fadein_curve.empty()) {
        pic.fadein.values.push_back(r.fadein_curve.front());
        pic.fadein.values.insert(pic.fadein.values.end(), r.fadein_curve.begin(), r.fadein_curve.end());
    }
    pic.fadein.start = plot.new_start;

    outputs_.write_file((std::filesystem::path(dir_) / plot_name(e.from)).string(), transition_svg(pic));
    ++written_;
}
