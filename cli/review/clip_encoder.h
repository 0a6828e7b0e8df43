#pragma once
// Writes the review page's clips as Ogg Opus files on threads of their own, so that encoding runs
// beside the render instead of after it. A clip is handed over whole; the queue holds only a few,
// so memory stays bounded however long the playlist is.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// A clip to write.
struct clip_job {
    std::string path;            ///< the clip's final name, for messages
    int fd = -1;                 ///< descriptor open for writing the clip to; the encoder closes it
    std::vector<float> samples;  ///< interleaved samples, full scale ±1.0
    std::uint32_t channels = 2;  ///< channels of `samples`
    std::uint32_t rate = 44100;  ///< Hz of `samples`
};

/// Encodes clips to Ogg Opus, stereo or more at the clip's own channel count.
class clip_encoder {
public:
    /// Opus bit rate of the clips, kbit/s for stereo (more channels get proportionally more).
    static constexpr std::uint32_t stereo_kbps = 128;

    /// Starts `threads` encoding threads (at least one).
    explicit clip_encoder(unsigned threads);
    /// Drops the clips still queued and waits for those being written: `finish` is the way to have all.
    ~clip_encoder();
    clip_encoder(const clip_encoder&) = delete;
    clip_encoder& operator=(const clip_encoder&) = delete;

    /// Queues a clip; waits while the queue is full.
    void submit(clip_job job);
    /// Waits until every clip is written; throws `cli_error` naming the first clip that failed.
    void finish();

    /// Writes one clip at once on the calling thread and closes its descriptor; throws `cli_error`.
    static void encode(const clip_job& job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<clip_job> queue_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    std::string error_;
    std::vector<std::thread> threads_;
};
