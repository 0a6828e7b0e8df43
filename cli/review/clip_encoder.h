#pragma once
// Writes the review page's clips as Ogg Opus files on threads of their own, so that encoding runs
// beside the render instead of after it. A clip is handed over piece by piece as the render
// captures it and encoded as its pieces come; the audio waiting for the encoders is bounded, so
// memory stays a few seconds of audio however long the playlist is. The threads run below the
// render's priority: they take the cores it leaves idle.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// A clip to write.
struct clip_job {
    std::string path;            ///< the clip's final name, for messages
    int fd = -1;                 ///< descriptor open for writing the clip to; the encoder closes it
    std::uint32_t channels = 2;  ///< channels of the samples handed over
    std::uint32_t rate = 44100;  ///< Hz of the samples handed over
};

/// Encodes clips to Ogg Opus, stereo or more at the clip's own channel count.
class clip_encoder {
public:
    /// Opus bit rate of the clips, kbit/s for stereo (more channels get proportionally more).
    static constexpr std::uint32_t stereo_kbps = 128;

    /// Starts `threads` encoding threads (at least one); `add` waits while `max_waiting_samples` samples
    /// handed over are not yet encoded.
    clip_encoder(unsigned threads, std::size_t max_waiting_samples);
    /// Drops the audio still waiting and stops: `finish` is the way to have every clip.
    ~clip_encoder();
    clip_encoder(const clip_encoder&) = delete;
    clip_encoder& operator=(const clip_encoder&) = delete;

    /// Starts a clip; returns its number for `add` and `close`.
    std::size_t open(clip_job job);
    /// Appends `frames` interleaved frames to clip `clip`; waits while the encoders are that far behind.
    void add(std::size_t clip, const float* samples, std::int64_t frames);
    /// The same for 16-bit samples.
    void add(std::size_t clip, const std::int16_t* samples, std::int64_t frames);
    /// Ends clip `clip`: its file is finished once its audio is encoded.
    void close(std::size_t clip);
    /// Ends every clip and waits until all are written; throws `cli_error` naming the first clip that failed.
    void finish();

private:
    class clip_file;
    struct clip_state;

    void append(std::size_t clip, std::int64_t frames,
                const std::function<void(std::size_t, std::size_t, std::int16_t*)>& copy);
    void work();
    clip_state* ready_clip();
    void drop_waiting(clip_state& clip);
    static void start_file(clip_state& clip);

    std::mutex mutex_;
    std::condition_variable work_;                              // the encoding threads wait here for audio
    std::condition_variable room_;                              // `add` and `finish` wait here for the encoders
    std::map<std::size_t, std::unique_ptr<clip_state>> clips_;  // open or still being encoded, by number
    std::size_t next_clip_ = 0;
    std::vector<std::vector<std::int16_t>> spare_;  // pieces encoded, kept for reuse
    std::size_t waiting_samples_ = 0;
    std::size_t idle_threads_ = 0;  // waiting for audio
    const std::size_t max_waiting_samples_;
    bool stopping_ = false;
    std::string error_;
    std::vector<std::thread> threads_;
};
