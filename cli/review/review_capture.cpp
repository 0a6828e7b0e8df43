#include "cli/review/review_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "cli/common/cli_error.h"
#include "cli/common/file_util.h"
#include "cli/report/peak_envelope.h"
#include "player_standin/audio_blocks.h"

namespace {

constexpr double timeline_window_seconds = 0.1;

std::int64_t frames_of(double seconds, std::uint32_t rate) { return static_cast<std::int64_t>(seconds * rate); }

// Encoding takes the cores the decoding, processing and writing threads leave idle, at a lower
// priority than theirs. Each thread holds a clip's encoder and its backlog: more threads hold more
// memory, and beyond six the threads only take cores from the render (measured on 15).
unsigned encoder_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 6u); }

// The audio handed over and not yet encoded, 8 MB: about two clips of stereo at 44.1 kHz. A clip
// comes far faster than it is encoded (the render makes 20 s of audio in a few milliseconds), so this
// bounds the memory, and the render waits when the encoders are this far behind.
constexpr std::size_t max_waiting_samples = std::size_t{4} << 20;

}  // namespace

review_capture::review_capture(std::string dir, const std::vector<track_plan>& tracks, pending_outputs& outputs)
    : dir_(std::move(dir)), tracks_(tracks), outputs_(outputs), encoder_(encoder_threads(), max_waiting_samples) {
    outputs_.make_folder((std::filesystem::path(dir_) / "clips").string());
    outputs_.check((std::filesystem::path(dir_) / "index.html").string());
    timeline_.window_seconds = timeline_window_seconds;
}

std::string review_capture::clip_name(std::size_t from, const char* kind) const {
    char name[64];
    std::snprintf(name, sizeof name, "clips/join-%02zu-%s.opus", from + 1, kind);
    return name;
}

template <class sample>
void review_capture::feed(clip_in_making& clip, const sample* samples, std::int64_t frames) {
    if (frames <= 0) return;
    if (!clip.number) {  // the file is made with the clip's first audio, so a clip without any has none
        clip_job job;
        job.path = (std::filesystem::path(dir_) / clip.file).string();
        job.fd = outputs_.create(job.path);
        job.rate = clip.rate;
        job.channels = clip.channels;
        clip.number = encoder_.open(std::move(job));
    }
    encoder_.add(*clip.number, samples, frames);
    clip.frames += frames;
}

bool review_capture::end_clip(clip_in_making& clip, review_clip& info, double join_at) {
    if (!clip.number) return false;
    encoder_.close(*clip.number);
    info.file = clip.file;
    info.seconds = static_cast<double>(clip.frames) / clip.rate;
    info.join_at = join_at;
    return true;
}

void review_capture::on_track_begin(std::size_t index) {
    end_input(true);
    input_ = input_track{};
    input_->index = index;
}

void review_capture::begin_input(const owning_audio_block& block) {
    input_->rate = block.rate();
    input_->channels = block.channel_count();
    if (previous_ && untouched_pending_) {
        if (previous_->rate != input_->rate || previous_->channels != input_->channels) {
            if (previous_->streamed) end_clip(previous_->streamed->clip, untouched_[previous_->index], 0);
            untouched_[previous_->index] = {};
            untouched_[previous_->index].missing = "the two tracks differ in sample rate or channels";
            untouched_pending_ = false;
        } else {
            start_untouched();
        }
    }
    // The ending track's tail is with the encoder now: its ring serves the new track.
    if (previous_) input_->tail = std::move(previous_->tail);
    previous_.reset();
    input_->tail.start(frames_of(seconds_before, input_->rate), input_->channels);
}

void review_capture::on_input(const owning_audio_block& block) {
    if (!input_) return;
    if (input_->rate == 0) begin_input(block);
    if (block.rate() != input_->rate || block.channel_count() != input_->channels) return;
    const std::int64_t n = block.frame_count();
    // Only the end of a track of known length is kept; the margin covers a length announced short.
    const track_plan& plan = tracks_[input_->index];
    const std::int64_t announced =
        plan.frames >= 0 && plan.format.rate ? plan.frames * input_->rate / plan.format.rate : -1;
    const std::int64_t decoded = input_->position;
    input_->position += n;
    // Where the next track is planned in the same format, the end of a track of known length goes to its
    // clip as it is decoded, so the clips' encoding is spread over the render and no ring holds it.
    const std::size_t next = input_->index + 1;
    const bool streams = announced >= 0 && next < tracks_.size() && tracks_[next].format.rate == plan.format.rate &&
                         tracks_[next].format.channels == plan.format.channels;
    const std::int64_t tail_from = announced - frames_of(seconds_before, input_->rate);
    if (streams && input_->position > tail_from) {
        if (!input_->streamed) {
            input_->streamed = untouched_clip{};
            input_->streamed->from = input_->index;
            input_->streamed->clip.file = clip_name(input_->index, "untouched");
            input_->streamed->clip.rate = input_->rate;
            input_->streamed->clip.channels = input_->channels;
        }
        const std::int64_t skip = std::max<std::int64_t>(0, tail_from - decoded);
        feed(input_->streamed->clip, block.data() + skip * input_->channels, n - skip);
        input_->streamed->tail_frames += n - skip;
    } else if (!streams && (announced < 0 || input_->position > tail_from - frames_of(2.0, input_->rate))) {
        input_->tail.add(block.data(), n);
    }
    if (!untouched_head_) return;
    const std::int64_t head = untouched_head_->clip.frames - untouched_head_->tail_frames;
    const std::int64_t take = std::min(n, frames_of(seconds_after, input_->rate) - head);
    feed(untouched_head_->clip, block.data(), take);
    if (take < n) end_untouched();
}

void review_capture::end_input(bool more_follow) {
    if (!input_) return;
    if (untouched_pending_) start_untouched();  // the track gave no audio: the clip is the tail alone
    if (untouched_head_) end_untouched();
    previous_ = std::move(input_);
    input_.reset();
    untouched_pending_ = more_follow && previous_->rate != 0;
    // The tracks planned after this one gave nothing: the clip streamed for them ends with the tail alone.
    if (!more_follow && previous_->streamed) end_clip(previous_->streamed->clip, untouched_[previous_->index], 0);
}

// The untouched clip starts with the ending track's tail, already streamed or handed over at once from the
// ring; the next track's head follows as it is decoded.
void review_capture::start_untouched() {
    untouched_pending_ = false;
    if (previous_->streamed) {
        untouched_head_ = std::move(previous_->streamed);
        previous_->streamed.reset();
        return;
    }
    untouched_head_ = untouched_clip{};
    untouched_head_->from = previous_->index;
    untouched_head_->tail_frames = previous_->tail.frames();
    clip_in_making& clip = untouched_head_->clip;
    clip.file = clip_name(previous_->index, "untouched");
    clip.rate = previous_->rate;
    clip.channels = previous_->channels;
    previous_->tail.copy_last(previous_->tail.frames(),
                              [&](const std::int16_t* samples, std::int64_t frames) { feed(clip, samples, frames); });
}

void review_capture::end_untouched() {
    review_clip& info = untouched_[untouched_head_->from];
    clip_in_making& clip = untouched_head_->clip;
    if (!end_clip(clip, info, static_cast<double>(untouched_head_->tail_frames) / clip.rate))
        info.missing = "neither track has any audio here";
    untouched_head_.reset();
}

void review_capture::on_output(const owning_audio_block& block) {
    const std::uint32_t rate = block.rate(), channels = block.channel_count();
    if (rate != output_rate_ || channels != output_channels_) {
        if (output_rate_) {
            // The mix goes on in a new file: the clips of the old one end where it ends.
            for (made_clip& clip : made_) end_made(clip);
            made_.clear();
            output_file_start_ += static_cast<double>(output_frames_) / output_rate_;
            ++output_file_;
            output_frames_ = 0;
        }
        output_rate_ = rate;
        output_channels_ = channels;
        output_tail_.start(frames_of(seconds_before, rate), channels);
        window_frames_ = std::max<std::int64_t>(1, frames_of(timeline_window_seconds, rate));
        window_filled_ = 0;
        window_peak_ = 0;
    }
    const std::int64_t n = block.frame_count();
    const float* samples = block.data();

    // The timeline's level: the peak of every window, over all channels.
    for (std::int64_t at = 0; at < n;) {
        const std::int64_t run = std::min(n - at, window_frames_ - window_filled_);
        window_peak_ = peak_magnitude(samples + at * channels, static_cast<std::size_t>(run) * channels, window_peak_);
        window_filled_ += run;
        at += run;
        if (window_filled_ == window_frames_) {
            timeline_.peaks.push_back(window_peak_);
            window_filled_ = 0;
            window_peak_ = 0;
        }
    }

    for (made_clip& clip : made_) {
        const std::int64_t first = std::max(clip.start_frame, output_frames_) - output_frames_;
        const std::int64_t last = std::min(clip.end_frame, output_frames_ + n) - output_frames_;
        feed(clip.clip, samples + first * channels, last - first);
    }
    output_tail_.add(samples, n);
    output_frames_ += n;
    timeline_.seconds += static_cast<double>(n) / rate;
    while (!made_.empty() && made_.front().end_frame <= output_frames_) {
        end_made(made_.front());
        made_.pop_front();
    }
}

void review_capture::add_transition(const transition_entry& entry) {
    review_join join;
    join.entry = entry;
    const bool this_file = entry.output_file == output_file_ && output_rate_ != 0;
    join.mix_seconds =
        this_file ? output_file_start_ + static_cast<double>(entry.join_frame) / output_rate_ : output_file_start_;
    joins_.push_back(join);
    if (!this_file) {
        joins_.back().made.missing = "the mix changes format here and goes on in a new file";
        return;
    }
    made_clip made;
    made.join = joins_.size() - 1;
    made.start_frame = std::max<std::int64_t>(0, entry.join_frame - frames_of(seconds_before, output_rate_));
    made.end_frame = entry.join_frame + frames_of(seconds_after, output_rate_);
    made.clip.file = clip_name(entry.from, "made");
    made.clip.rate = output_rate_;
    made.clip.channels = output_channels_;
    // What has already been written comes from the ring of the last seconds.
    if (made.start_frame < output_frames_) {
        const std::int64_t kept_from = output_frames_ - output_tail_.frames();
        made.start_frame = std::max(made.start_frame, kept_from);
        std::int64_t at = made.start_frame;
        output_tail_.copy_last(output_frames_ - made.start_frame,
                               [&](const std::int16_t* samples, std::int64_t frames) {
                                   feed(made.clip, samples, std::clamp<std::int64_t>(made.end_frame - at, 0, frames));
                                   at += frames;
                               });
    }
    made.join_at = static_cast<double>(entry.join_frame - made.start_frame) / output_rate_;
    if (made.end_frame <= output_frames_)
        end_made(made);
    else
        made_.push_back(std::move(made));
}

void review_capture::end_made(made_clip& made) {
    review_clip& info = joins_[made.join].made;
    if (!end_clip(made.clip, info, made.join_at)) info.missing = "the mix has no audio here";
}

void review_capture::on_finish() {
    end_input(false);
    for (made_clip& clip : made_) end_made(clip);
    made_.clear();
    if (window_filled_ > 0) {
        timeline_.peaks.push_back(window_peak_);
        window_filled_ = 0;
    }
}

std::string review_capture::write_page(const std::vector<std::string>& outputs, const std::string& plot_dir) {
    encoder_.finish();
    review_page page;
    page.tracks = tracks_;
    page.outputs = outputs;
    page.timeline = timeline_;
    page.joins = joins_;
    const std::vector<std::string> written = outputs_.final_paths();
    for (review_join& join : page.joins) {
        if (const auto it = untouched_.find(join.entry.from); it != untouched_.end()) join.untouched = it->second;
        if (join.untouched.file.empty() && join.untouched.missing.empty())
            join.untouched.missing = "the next track gave no audio";
        char name[64];
        std::snprintf(name, sizeof name, "/transition-%03zu.svg", join.entry.from + 1);
        const std::string plot = (std::filesystem::path(dir_) / (plot_dir + name)).string();
        if (std::find(written.begin(), written.end(), plot) != written.end()) join.plot = plot_dir + name;
    }
    const std::string path = (std::filesystem::path(dir_) / "index.html").string();
    outputs_.write_file(path, review_page_html(page));
    return path;
}
