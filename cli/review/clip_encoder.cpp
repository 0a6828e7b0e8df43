#include "cli/review/clip_encoder.h"

#include <opus/opusenc.h>
#include <soxr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/common/cli_error.h"

namespace {

// Clips queued beyond those being encoded; each is about 7 MB of float stereo audio.
constexpr std::size_t max_queued = 2;
// Frames handed to the encoder per call: its own buffering makes larger pieces pointless.
constexpr std::size_t piece_frames = 4800;
// At this bit rate even the lowest complexity is near transparent, and it costs a third of the highest.
constexpr int encoder_complexity = 0;
// Opus codes at 48 kHz; libsoxr brings a clip there several times faster than the encoder's own resampler.
constexpr std::uint32_t opus_rate = 48000;

// The clip's descriptor as the encoder writes it; closed once, by the encoder or at the end.
struct clip_file {
    std::FILE* file = nullptr;
    bool failed = false;
    void close() {
        if (file && std::fclose(file) != 0) failed = true;
        file = nullptr;
    }
    ~clip_file() { close(); }
};

int write_piece(void* user, const unsigned char* bytes, opus_int32 length) {
    auto* out = static_cast<clip_file*>(user);
    if (!out->file ||
        std::fwrite(bytes, 1, static_cast<std::size_t>(length), out->file) != static_cast<std::size_t>(length))
        out->failed = true;
    return out->failed ? 1 : 0;
}

int close_file(void* user) {
    auto* out = static_cast<clip_file*>(user);
    out->close();
    return out->failed ? 1 : 0;
}

struct comments_deleter {
    void operator()(OggOpusComments* c) const { ope_comments_destroy(c); }
};
struct encoder_deleter {
    void operator()(OggOpusEnc* e) const { ope_encoder_destroy(e); }
};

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
    clip_file out;
    out.file = ::fdopen(job.fd, "wb");
    if (!out.file) {
        ::close(job.fd);
        throw fail(std::strerror(errno));
    }
    std::unique_ptr<OggOpusComments, comments_deleter> comments(ope_comments_create());
    if (!comments) throw fail(ope_strerror(OPE_ALLOC_FAIL));
    // Mono and stereo need no channel map; up to eight channels take the surround map, beyond it none.
    const int family = job.channels <= 2 ? 0 : job.channels <= 8 ? 1 : 255;
    int error = OPE_OK;
    const OpusEncCallbacks callbacks{write_piece, close_file};
    std::unique_ptr<OggOpusEnc, encoder_deleter> encoder(
        ope_encoder_create_callbacks(&callbacks, &out, comments.get(), static_cast<opus_int32>(opus_rate),
                                     static_cast<int>(job.channels), family, &error));
    if (!encoder) throw fail(ope_strerror(error));
    const opus_int32 bitrate = stereo_bitrate / 2 * static_cast<opus_int32>(std::max(job.channels, 2u));
    ope_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate));
    ope_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(encoder_complexity));
    auto write = [&](const float* samples, std::size_t frames) {
        if (frames == 0) return;
        error = ope_encoder_write_float(encoder.get(), samples, static_cast<int>(frames));
        if (error != OPE_OK) throw fail(ope_strerror(error));
    };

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
            write(in, n);
            continue;
        }
        std::size_t done = 0;
        soxr_error = soxr_process(resampler.get(), in, n, nullptr, piece.data(), piece_capacity, &done);
        if (soxr_error) throw fail(soxr_error);
        write(piece.data(), done);
    }
    for (std::size_t done = 1; resampler && done > 0;) {  // what the resampler still holds
        soxr_error = soxr_process(resampler.get(), nullptr, 0, nullptr, piece.data(), piece_capacity, &done);
        if (soxr_error) throw fail(soxr_error);
        write(piece.data(), done);
    }
    error = ope_encoder_drain(encoder.get());
    if (error != OPE_OK) throw fail(ope_strerror(error));
    encoder.reset();
    out.close();
    if (out.failed) throw fail("the disk refused it");
}
