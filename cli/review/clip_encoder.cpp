#include "cli/review/clip_encoder.h"

#include <soxr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/common/cli_error.h"
#include "cli/output/ffmpeg_output.h"
#include "cli/output/output_sink.h"

namespace {

// Clips queued beyond those being encoded; each is about 7 MB of float stereo audio.
constexpr std::size_t max_queued = 2;
// Frames handed to the encoder per call: its own buffering makes larger pieces pointless.
constexpr std::size_t piece_frames = 4800;
// At this bit rate even the lowest complexity is near transparent, and it costs a third of the highest.
constexpr int encoder_complexity = 0;
// Opus codes at 48 kHz; clips at other rates go there through libsoxr.
constexpr std::uint32_t opus_rate = 48000;

}  // namespace

clip_encoder::clip_encoder(unsigned threads) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { work(); });
}

clip_encoder::~clip_encoder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const clip_job& job : queue_) ::close(job.fd);  // a run that failed wants no more clips
        queue_.clear();
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void clip_encoder::submit(clip_job job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < max_queued; });
    queue_.push_back(std::move(job));
    changed_.notify_all();
}

void clip_encoder::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    if (!error_.empty()) throw cli_error(error_);
}

void clip_encoder::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        clip_job job = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        changed_.notify_all();
        lock.unlock();
        std::string failure;
        try {
            encode(job);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        job.samples = {};
        lock.lock();
        if (error_.empty()) error_ = failure;
        --busy_;
        changed_.notify_all();
    }
}

void clip_encoder::encode(const clip_job& job) {
    auto fail = [&](const std::string& what) {
        return cli_error(file_message(job.path, "cannot write the clip: " + what));
    };
    struct descriptor {
        int fd;
        ~descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } file{job.fd};
    output_sink sink(file.fd, true, job.path);
    encoding_options options;
    options.bitrate_kbps = stereo_kbps / 2 * std::max(job.channels, 2u);
    options.effort = encoder_complexity;
    const std::unique_ptr<file_encoder> encoder_owned =
        ffmpeg_encoders(lossy_codec::opus, job.path)
            .open(sink, lossy_codec::opus, options, opus_rate, job.channels, job.path);
    file_encoder& encoder = *encoder_owned;

    // The clip goes to 48 kHz piece by piece, so no second copy of it is ever held.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    soxr_error_t soxr_error = nullptr;
    std::unique_ptr<soxr, decltype(&soxr_delete)> resampler(
        job.rate == opus_rate ? nullptr
                              : soxr_create(job.rate, opus_rate, job.channels, &soxr_error, &io, &quality, nullptr),
        &soxr_delete);
    if (soxr_error) throw fail(soxr_error);
    const std::size_t frames = job.samples.size() / job.channels;
    std::vector<float> piece((piece_frames * opus_rate / std::max(job.rate, 1u) + 64) * job.channels);
    const std::size_t piece_capacity = piece.size() / job.channels;
    for (std::size_t at = 0; at < frames; at += piece_frames) {
        const std::size_t n = std::min(piece_frames, frames - at);
        const float* in = job.samples.data() + at * job.channels;
        if (!resampler) {
            encoder.write(in, static_cast<std::uint32_t>(n));
            continue;
        }
        std::size_t done = 0;
        soxr_error = soxr_process(resampler.get(), in, n, nullptr, piece.data(), piece_capacity, &done);
        if (soxr_error) throw fail(soxr_error);
        encoder.write(piece.data(), static_cast<std::uint32_t>(done));
    }
    for (std::size_t done = 1; resampler && done > 0;) {  // what the resampler still holds
        soxr_error = soxr_process(resampler.get(), nullptr, 0, nullptr, piece.data(), piece_capacity, &done);
        if (soxr_error) throw fail(soxr_error);
        encoder.write(piece.data(), static_cast<std::uint32_t>(done));
    }
    encoder.finish();
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) throw fail(std::strerror(errno));
}
