#pragma once
// Decodes the planned tracks on several threads at once: the track being played
// and the next few, each on a thread of its own, so a render bound by decoding
// uses the machine's cores while the processor still takes one track after the
// other. What is decoded ahead of the playing track is held within a budget of
// bytes, nearer tracks first; blocks whose samples are all 16-bit values are held
// at 16 bits, which doubles how far ahead the budget reaches for CD audio. The
// steps come out in playing order and bit for bit the same whatever the number
// of threads. Reading one block ahead also tells which block is a track's last.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/input/audio_decoder.h"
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

/// Opens a planned track for reading; throws `cli_error` naming the file when it cannot.
using track_opener = std::function<std::unique_ptr<audio_decoder>(const track_plan&)>;

/// How much decoding runs at once and how much of it may wait.
struct decode_limits {
    /// Decoding threads, at least 1; also the most tracks decoded at once (the playing one and those after it).
    unsigned threads = 1;
    /// Most bytes of decoded audio held for the tracks after the playing one.
    std::size_t ahead_bytes = std::size_t{32} << 20;
};

/// The decoding threads a sensible default for this machine: one per core, at most 4, since a fifth
/// rarely finds room in the budget of what is held ahead.
unsigned default_decode_threads();

class decode_threads {
public:
    /// Starts decoding `tracks`, each opened with `open`, in blocks of `block_frames` frames taken from `pool`.
    decode_threads(const std::vector<track_plan>& tracks, std::uint32_t block_frames, block_pool& pool,
                   track_opener open, decode_limits limits);
    /// Stops the threads, also when the consumer gave up early.
    ~decode_threads();
    decode_threads(const decode_threads&) = delete;
    decode_threads& operator=(const decode_threads&) = delete;

    /// The next step; waits for the threads when they are behind.
    decoded_step next();

private:
    using packed_samples = std::vector<std::int16_t>;
    struct held_step;
    struct track_slot;
    struct batch_in_making;

    void run();
    void decode_track(std::size_t track);
    bool push(std::size_t track, decoded_step step, batch_in_making& batch);
    bool hand_over(std::size_t track, batch_in_making& making);
    bool may_hold(std::size_t track, const track_slot& slot) const;
    track_slot& slot_of(std::size_t track);
    decoded_step unpacked(held_step held);

    const std::vector<track_plan>& tracks_;
    std::uint32_t block_frames_;
    block_pool& pool_;
    track_opener open_;
    decode_limits limits_;

    std::mutex mutex_;
    std::condition_variable consumer_wakes_;
    std::condition_variable workers_wake_;
    std::vector<track_slot> slots_;     // track t lives in slot t % threads while it is decoded and played
    std::atomic<std::size_t> playing_;  // the track the consumer takes steps of; tracks_.size() at the end
    std::size_t next_to_claim_ = 0;     // the next track a free thread starts
    std::size_t held_bytes_ = 0;        // decoded and not yet taken by the consumer, over every slot
    bool consumer_waiting_ = false;
    int workers_waiting_ = 0;
    bool stop_ = false;

    std::vector<packed_samples> packed_spare_;  // storage for 16-bit blocks, shared by the threads

    std::vector<held_step> taking_;         // the consumer's batch being used up
    std::vector<packed_samples> unpacked_;  // storage the consumer is done with, given back at its next batch
    std::size_t taken_ = 0;
    std::vector<std::thread> threads_;
};
