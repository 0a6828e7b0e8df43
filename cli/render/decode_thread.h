#pragma once
// Decodes the planned tracks one after the other on a thread of its own, a few
// blocks ahead of the render loop, so decoding overlaps processing and writing.
// Reading one block ahead also tells which block is a track's last.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/render/pooled_block_list.h"
#include "cli/render/track_plan.h"

/// One step of the decoded stream, in playing order.
struct decoded_step {
    enum kind_t {
        block,        ///< `audio` holds the next block of `track`; `last` marks the track's last block
        empty_track,  ///< `track` has no frames
        cut,          ///< decoding `track` failed after the blocks already given; `error` says why
        unopened,     ///< `track` could not be opened; `error` says why
        finished      ///< no more tracks
    };
    kind_t kind = finished;
    std::size_t track = 0;                      ///< index into the planned tracks
    bool last = false;                          ///< for `block`: the last block of the track
    std::unique_ptr<owning_audio_block> audio;  ///< for `block`
    std::string error;                          ///< for `cut` and `unopened`
};

class decode_thread {
public:
    /// Starts decoding `tracks` in blocks of `block_frames` frames taken from `pool`.
    decode_thread(const std::vector<track_plan>& tracks, std::uint32_t block_frames, block_pool& pool);
    /// Stops the thread, also when the consumer gave up early.
    ~decode_thread();
    decode_thread(const decode_thread&) = delete;
    decode_thread& operator=(const decode_thread&) = delete;

    /// The next step; waits for the thread when it is behind.
    decoded_step next();

private:
    void run();
    void decode_tracks(std::size_t& index);
    bool push(decoded_step step);
    bool hand_over();

    const std::vector<track_plan>& tracks_;
    std::uint32_t block_frames_;
    block_pool& pool_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<decoded_step>> queue_;  // batches, so the threads meet once per batch
    std::vector<decoded_step> filling_;            // the decoding thread's batch in the making
    std::int64_t filling_frames_ = 0;
    std::vector<decoded_step> taking_;  // the render loop's batch being used up
    std::size_t taken_ = 0;
    bool stop_ = false;
    std::thread thread_;
};
