#pragma once
// Decodes the planned tracks on several threads at once, so a render bound by
// decoding uses the machine's cores while the processor still takes one track
// after the other. A track whose decoder seeks exactly is cut into parts of a few
// seconds, each decoded on a thread of its own from where it starts; any other
// track is one part. At most four threads at once decode tracks that more would
// not decode faster: those not cut into parts, and PCM. Parts start where
// the codec's packets do, so no packet is decoded twice, and each reads its blocks
// along the grid reading from the track's start would: where a part starts inside
// a block, the consumer joins the piece the part before ended with to the piece the
// part starts with. Whether a track ends with a part's last block, the next part
// tells. The threads take the parts in playing order, at most two more parts than
// threads at once, the one being played among them. Parts are short enough that all
// those after the playing one fit a budget of bytes, within which whole tracks ahead
// of the playing one are held too, nearer ones first, and their blocks whose samples
// are all 16-bit values are held at 16 bits. The steps come out in playing order and
// bit for bit the same whatever the number of threads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    /// Decoding threads, at least 1; two parts more than these are decoded or waiting at once.
    unsigned threads = 1;
    /// Most bytes of decoded audio held for the parts after the playing one.
    std::size_t ahead_bytes = std::size_t{4} << 20;
    /// Longest part a track that seeks exactly is cut into, in seconds (rounded up to whole blocks); shorter
    /// when the parts after the playing one would not fit `ahead_bytes`.
    double part_seconds = 5.0;
};

/// The decoding threads a sensible default for this machine: one per core, at most 16.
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
    // What a step tells the consumer besides itself, about where parts meet .
    struct step_marks {
        bool ends_part = false;          // no audio: the part ends here and the track may go on in the next
        bool open_end = false;           // a part's last block: the next part tells whether the track goes on
        bool restarts_block = false;     // read again from the start of the block the part before ended in
        bool ends_track_before = false;  // no audio: the track ended with the part before
    };
    struct held_step;
    struct part_slot;
    struct batch_in_making;
    struct track_parts;
    struct kept_decoder;
    enum class part_end;

    void run();
    void decode_part(std::size_t track, std::size_t part, kept_decoder& kept);
    void decode_rest(std::size_t track, std::size_t index, std::int64_t from, batch_in_making& batch);
    part_end read_part(audio_decoder& decoder, std::int64_t position, std::int64_t limit, bool restarts_block,
                       bool read_again_on_failure, batch_in_making& batch, std::int64_t& delivered, std::string& error);
    bool push(batch_in_making& batch, decoded_step step);
    bool push(batch_in_making& batch, decoded_step step, step_marks marks);
    bool hand_over(batch_in_making& batch);
    bool may_hold(const batch_in_making& making, const part_slot& slot) const;
    part_slot& slot_of(std::size_t part);
    void end_playing_track();
    void give_back(held_step& held);
    decoded_step unpacked(held_step held);
    held_step take_held();
    void join_pieces(owning_audio_block& head, const owning_audio_block& tail) const;

    const std::vector<track_plan>& tracks_;
    std::uint32_t block_frames_;
    block_pool& pool_;
    track_opener open_;
    decode_limits limits_;
    std::vector<track_parts> parts_;  // per track: where its parts are numbered and how long each is
    std::size_t part_count_ = 0;      // parts of every track

    std::mutex mutex_;
    std::condition_variable consumer_wakes_;
    std::condition_variable claimers_wake_;  // threads waiting for a part to take
    std::condition_variable holders_wake_;   // threads waiting to hand blocks over
    std::vector<part_slot> slots_;           // part p lives in slot p % slots while it is decoded and played
    std::atomic<std::size_t> playing_part_;  // the part the consumer takes steps of
    std::size_t playing_track_ = 0;          // its track; tracks_.size() at the end
    std::size_t next_to_claim_ = 0;          // the next part a free thread starts
    std::size_t claim_track_ = 0;            // its track
    std::size_t held_bytes_ = 0;             // decoded and not yet taken by the consumer, over every slot
    std::size_t few_thread_busy_ = 0;        // threads decoding a track that more would not decode faster
    bool consumer_waiting_ = false;
    int claimers_waiting_ = 0;
    int holders_waiting_ = 0;
    bool stop_ = false;
    std::vector<packed_samples> packed_spare_;  // storage for 16-bit blocks, shared by the threads

    std::optional<decoded_step> pending_;  // a part's last block, until the next part tells how it ends
    std::optional<decoded_step> stashed_;  // the step after a part's last block, given after it
    std::vector<held_step> taking_;        // the consumer's batch being used up
    std::size_t taken_ = 0;
    std::vector<packed_samples> unpacked_;  // storage the consumer is done with, given back at its next batch
    std::vector<std::thread> threads_;
};
