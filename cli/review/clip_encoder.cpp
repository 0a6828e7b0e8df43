#include "cli/review/clip_encoder.h"

#include <opus/opusenc.h>
#include <soxr.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/common/cli_error.h"
#include "cli/output/output_sink.h"
#include "cli/review/audio_tail.h"

namespace {

// Frames handed to the encoder per call: its own buffering makes larger pieces pointless.
constexpr std::size_t piece_frames = 4800;
// Frames of a piece of audio waiting for the encoders: large enough that handing pieces over costs
// little (a lock and perhaps a wake-up each), small enough that the memory they bound is fine-grained.
constexpr std::size_t waiting_piece_frames = 4 * piece_frames;
// Pieces encoded are kept for the next ones, up to this many, so the render allocates no new ones.
constexpr std::size_t max_spare_pieces = 8;
// At this bit rate even the lowest complexity is near transparent, and it costs a third of the highest.
constexpr int encoder_complexity = 0;
// The longest frames Opus has cost the least per second, and a clip has no need of low latency.
constexpr int frame_duration = OPUS_FRAMESIZE_60_MS;
// Opus codes at 48 kHz; clips at other rates go there through libsoxr.
constexpr std::uint32_t opus_rate = 48000;
// A clip of 20 s is about 320 kB: a small buffer gathers the muxer's writes as well as the output's 1 MB.
constexpr std::size_t sink_bytes = 64 << 10;
// The encoding threads yield to the render's decoding, processing and writing threads.
constexpr int encoder_niceness = 5;
}  // namespace

// One clip's file while it is being encoded: the resampler's and the encoder's state live from the
// clip's first piece to its end, whichever thread encodes each piece.
class clip_encoder::clip_file {
public:
    explicit clip_file(const clip_job& job)
        : job_(job), file_{job.fd}, sink_(file_.fd, true, job.path, sink_bytes), encoder_(make_encoder(sink_, job)) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
        soxr_error_t soxr_error = nullptr;
        if (job.rate != opus_rate)
            resampler_.reset(soxr_create(job.rate, opus_rate, job.channels, &soxr_error, &io, &quality, nullptr));
        if (soxr_error) throw fail(soxr_error);
        piece_.resize((piece_frames * opus_rate / std::max(job.rate, 1u) + 64) * job.channels);
    }

    // The clip goes to 48 kHz piece by piece, so no second copy of it is ever held.
    void write(const std::int16_t* samples, std::size_t frames) {
        for (std::size_t at = 0; at < frames; at += piece_frames) {
            const std::size_t n = std::min(piece_frames, frames - at);
            unpacked_.resize(n * job_.channels);
            unpack_samples(samples + at * job_.channels, n * job_.channels, unpacked_.data());
            const float* in = unpacked_.data();
            if (!resampler_) {
                encode(in, n);
                continue;
            }
            resample(in, n);
        }
    }

    void finish() {
        for (std::size_t done = 1; resampler_ && done > 0;) done = resample(nullptr, 0);  // what it still holds
        check(ope_encoder_drain(encoder_.get()));
        sink_.flush();
        if (sink_.failed()) throw cli_error(sink_.error());
        const int fd = file_.fd;
        file_.fd = -1;
        if (::close(fd) != 0) throw fail(std::strerror(errno));
    }

private:
    // libopusenc writes the Ogg pages, with the pre-skip and the end granule that give the clip its exact
    // length; the clip needs no FFmpeg.
    static int write_page(void* user, const unsigned char* bytes, opus_int32 n) {
        return static_cast<output_sink*>(user)->write(bytes, n) == n ? 0 : 1;
    }
    static int keep_open(void*) { return 0; }  // the clip closes its descriptor itself

    using encoder_ptr = std::unique_ptr<OggOpusEnc, decltype(&ope_encoder_destroy)>;
    static encoder_ptr make_encoder(output_sink& sink, const clip_job& job) {
        static const OpusEncCallbacks callbacks{write_page, keep_open};
        const std::unique_ptr<OggOpusComments, decltype(&ope_comments_destroy)> comments(ope_comments_create(),
                                                                                         &ope_comments_destroy);
        // Up to two channels are one Opus stream; more are coupled in Vorbis's order up to eight, then uncoupled.
        const int family = job.channels <= 2 ? 0 : job.channels <= 8 ? 1 : 255;
        int error = comments ? OPE_OK : OPE_ALLOC_FAIL;
        encoder_ptr encoder(comments ? ope_encoder_create_callbacks(&callbacks, &sink, comments.get(), opus_rate,
                                                                    static_cast<int>(job.channels), family, &error)
                                     : nullptr,
                            &ope_encoder_destroy);
        if (!encoder)
            throw cli_error(file_message(job.path, std::string("cannot write the clip: ") + ope_strerror(error)));
        const opus_int32 bits = static_cast<opus_int32>(stereo_kbps / 2 * std::max(job.channels, 2u) * 1000);
        if (ope_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bits)) != OPE_OK ||
            ope_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(encoder_complexity)) != OPE_OK ||
            ope_encoder_ctl(encoder.get(), OPUS_SET_EXPERT_FRAME_DURATION(frame_duration)) != OPE_OK)
            throw cli_error(file_message(job.path, "cannot write the clip: the encoder refuses its settings"));
        return encoder;
    }

    void encode(const float* samples, std::size_t frames) {
        check(ope_encoder_write_float(encoder_.get(), samples, static_cast<int>(frames)));
    }
    void check(int error) const {
        if (sink_.failed()) throw cli_error(sink_.error());
        if (error != OPE_OK) throw fail(ope_strerror(error));
    }

    std::size_t resample(const float* in, std::size_t frames) {
        std::size_t done = 0;
        const soxr_error_t soxr_error =
            soxr_process(resampler_.get(), in, frames, nullptr, piece_.data(), piece_.size() / job_.channels, &done);
        if (soxr_error) throw fail(soxr_error);
        encode(piece_.data(), done);
        return done;
    }

    cli_error fail(const std::string& what) const {
        return cli_error(file_message(job_.path, "cannot write the clip: " + what));
    }

    struct descriptor {
        int fd;
        ~descriptor() {
            if (fd >= 0) ::close(fd);
        }
    };
    clip_job job_;
    descriptor file_;
    output_sink sink_;
    encoder_ptr encoder_;
    std::unique_ptr<soxr, decltype(&soxr_delete)> resampler_{nullptr, &soxr_delete};
    std::vector<float> unpacked_;
    std::vector<float> piece_;
};

struct clip_encoder::clip_state {
    clip_job job;
    std::deque<std::vector<std::int16_t>> waiting;  // pieces handed over, oldest first
    std::optional<clip_file> file;                  // made by the first thread that encodes the clip
    bool closed = false;                            // no more pieces come
    bool busy = false;                              // a thread is encoding it
    bool failed = false;                            // its pieces are dropped
};

clip_encoder::clip_encoder(unsigned threads, std::size_t max_waiting_samples)
    : max_waiting_samples_(std::max<std::size_t>(max_waiting_samples, 1)) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { work(); });
}

clip_encoder::~clip_encoder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;  // a run that failed wants no more clips
        for (auto& [number, clip] : clips_) {
            drop_waiting(*clip);
            clip->failed = clip->closed = true;
        }
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (auto& [number, clip] : clips_)
        if (clip->job.fd >= 0) ::close(clip->job.fd);
}

std::size_t clip_encoder::open(clip_job job) {
    auto clip = std::make_unique<clip_state>();
    clip->job = std::move(job);
    std::lock_guard lock(mutex_);
    clips_.emplace(next_clip_, std::move(clip));
    return next_clip_++;
}

void clip_encoder::add(std::size_t clip, const float* samples, std::int64_t frames) {
    append(clip, frames,
           [&](std::size_t at, std::size_t count, std::int16_t* out) { pack_samples(samples + at, count, out); });
}

void clip_encoder::add(std::size_t clip, const std::int16_t* samples, std::int64_t frames) {
    append(clip, frames, [&](std::size_t at, std::size_t count, std::int16_t* out) {
        std::copy(samples + at, samples + at + count, out);
    });
}

void clip_encoder::append(std::size_t number, std::int64_t frames,
                          const std::function<void(std::size_t, std::size_t, std::int16_t*)>& copy) {
    std::unique_lock lock(mutex_);
    std::size_t done = 0;  // samples
    while (frames > 0) {
        room_.wait(lock, [&] { return waiting_samples_ < max_waiting_samples_ || stopping_; });
        // Looked up again after every wait: a clip that failed meanwhile may be gone.
        const auto found = clips_.find(number);
        if (stopping_ || found == clips_.end() || found->second->failed || found->second->closed) return;
        clip_state& clip = *found->second;
        const std::uint32_t channels = clip.job.channels;
        // The piece being filled is the newest one, which no thread has taken yet.
        if (clip.waiting.empty() || clip.waiting.back().size() == waiting_piece_frames * channels) {
            std::vector<std::int16_t> piece;
            if (!spare_.empty()) {
                piece = std::move(spare_.back());
                spare_.pop_back();
            }
            piece.clear();
            piece.reserve(waiting_piece_frames * channels);
            clip.waiting.push_back(std::move(piece));
            if (idle_threads_ > 0) work_.notify_one();
        }
        std::vector<std::int16_t>& piece = clip.waiting.back();
        const auto n = static_cast<std::size_t>(
            std::min(frames, static_cast<std::int64_t>(waiting_piece_frames - piece.size() / channels)));
        const std::size_t filled = piece.size();
        piece.resize(filled + n * channels);
        copy(done, n * channels, piece.data() + filled);
        done += n * channels;
        frames -= static_cast<std::int64_t>(n);
        waiting_samples_ += n * channels;
    }
}

void clip_encoder::close(std::size_t number) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = clips_.find(number); found != clips_.end()) found->second->closed = true;
    }
    work_.notify_one();
}

void clip_encoder::finish() {
    std::unique_lock lock(mutex_);
    for (auto& [number, clip] : clips_) clip->closed = true;
    work_.notify_all();
    room_.wait(lock, [&] { return clips_.empty(); });
    if (!error_.empty()) throw cli_error(error_);
}

void clip_encoder::drop_waiting(clip_state& clip) {
    for (const std::vector<std::int16_t>& piece : clip.waiting) waiting_samples_ -= piece.size();
    clip.waiting.clear();
}

// The oldest clip with something to do that no thread is encoding: the oldest first, so the clips
// finish in order and their memory is given back soonest.
clip_encoder::clip_state* clip_encoder::ready_clip() {
    for (auto& [number, clip] : clips_)
        if (!clip->busy && (!clip->waiting.empty() || clip->closed)) return clip.get();
    return nullptr;
}

void clip_encoder::work() {
#ifdef __linux__
    // On Linux a thread's niceness is its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), encoder_niceness);
#endif
    std::unique_lock lock(mutex_);
    for (;;) {
        clip_state* clip = nullptr;
        ++idle_threads_;
        work_.wait(lock, [&] { return (clip = ready_clip()) != nullptr || stopping_; });
        --idle_threads_;
        if (!clip) return;
        clip->busy = true;
        std::string failure;
        while (!clip->failed && !clip->waiting.empty()) {
            std::vector<std::int16_t> piece = std::move(clip->waiting.front());
            clip->waiting.pop_front();
            lock.unlock();
            try {
                start_file(*clip);
                clip->file->write(piece.data(), piece.size() / clip->job.channels);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            lock.lock();
            waiting_samples_ -= piece.size();
            if (spare_.size() < max_spare_pieces) spare_.push_back(std::move(piece));
            if (!failure.empty()) {
                if (error_.empty()) error_ = failure;
                clip->failed = true;
                drop_waiting(*clip);
            }
            room_.notify_all();
        }
        if (clip->closed) {
            const bool write = !clip->failed;
            lock.unlock();
            try {
                if (write) {
                    start_file(*clip);  // a clip given no audio is still a file
                    clip->file->finish();
                }
            } catch (const std::exception& error) {
                failure = error.what();
            }
            clip->file.reset();
            if (clip->job.fd >= 0) ::close(clip->job.fd);
            lock.lock();
            if (error_.empty()) error_ = failure;
            std::erase_if(clips_, [&](const auto& entry) { return entry.second.get() == clip; });
        } else {
            clip->busy = false;
        }
        room_.notify_all();
    }
}

// The file takes the clip's descriptor, and closes it even when it cannot start.
void clip_encoder::start_file(clip_state& clip) {
    if (clip.file) return;
    const clip_job job = clip.job;
    clip.job.fd = -1;
    clip.file.emplace(job);
}
