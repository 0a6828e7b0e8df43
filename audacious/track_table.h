#pragma once
// What the playback thread and the plugin's own playlist thread share: the playback thread's
// count of tracks begun and ended, and the track handles the playlist thread has made for track
// numbers, published without a lock.
//
// The playback thread numbers the tracks it plays (1 for the first the plugin plays, counting on at
// every track change, after a stop too) and only reads a slot and writes two counters. The playlist thread makes a
// handle for a track number once it knows which playlist entry that track is, or which one will follow, and owns every
// handle it makes; it frees one only after the playback thread has said that it will never look at that number again.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "player_standin/track.h"

/// A track's fields as the processor reads them, and the entry they were read from.
struct published_track {
    /// (name, value) pairs for the processor's track handle.
    published_track(std::vector<std::pair<std::string, std::string>> fields, std::string source)
        : handle(std::move(fields)), source(std::move(source)) {}

    player_track handle;  ///< what the processor's `copy_info` reads
    std::string source;   ///< the file the fields came from, for the log
    bool last = false;    ///< no entry follows: playback ends with this track
};

class track_table {
public:
    /// Published tracks kept at once; the playlist thread publishes at most this many numbers ahead.
    static constexpr std::uint64_t slots = 64;

    track_table() = default;
    track_table(const track_table&) = delete;
    track_table& operator=(const track_table&) = delete;

    // ---- the playback thread ------------------------------------------------------------
    /// A track begins: returns its number (1, 2, ...).
    std::uint64_t begin_track();
    /// The playing track has ended (its end went to the processor).
    void end_track();
    /// What is published for track `number`, or null; never blocks.
    published_track* find(std::uint64_t number) const;
    /// Tracks before `number` will not be looked up again: their handles may go.
    void done_before(std::uint64_t number);

    // ---- the playlist thread ------------------------------------------------------------
    /// A consistent reading of the playback thread's counters.
    struct counters {
        std::uint64_t begun;  ///< tracks begun: the number of the playing or last played track
        std::uint64_t ended;  ///< tracks whose end went to the processor
        bool operator==(const counters&) const = default;
    };
    /// The counters as the playback thread last wrote them.
    counters read_counters() const;
    /// Publishes `track` for track `number`, replacing what was there; ignored when the number is
    /// no longer wanted or lies more than `slots` - 1 ahead of the first one still wanted.
    void publish(std::uint64_t number, std::unique_ptr<published_track> track);
    /// The track last published for `number`, or null.
    const published_track* published(std::uint64_t number) const;
    /// Frees the handles the playback thread is done with.
    void collect();

    /// Lookups of a track number that found nothing since the last call, with the last number missed.
    std::pair<std::uint64_t, std::uint64_t> take_misses();

private:
    struct slot {
        std::atomic<std::uint64_t> number{0};  // 0: empty or being replaced
        std::atomic<published_track*> track{nullptr};
    };

    std::array<slot, slots> slots_;
    std::atomic<std::uint64_t> begun_{0};
    std::atomic<std::uint64_t> ended_{0};
    std::atomic<std::uint64_t> first_needed_{1};  // tracks below it are never looked up again
    mutable std::atomic<std::uint64_t> misses_{0};
    mutable std::atomic<std::uint64_t> last_miss_{0};

    // The playlist thread's own: every handle it made, with the number it was made for.
    struct owned {
        std::uint64_t number;
        std::unique_ptr<published_track> track;
    };
    std::vector<owned> owned_;
};
