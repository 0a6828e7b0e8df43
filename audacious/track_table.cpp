#include "audacious/track_table.h"

#include <algorithm>

std::uint64_t track_table::begin_track() {
    const std::uint64_t number = begun_.load(std::memory_order_relaxed) + 1;
    begun_.store(number, std::memory_order_release);
    return number;
}

void track_table::end_track() { ended_.store(begun_.load(std::memory_order_relaxed), std::memory_order_release); }

published_track* track_table::find(std::uint64_t number) const {
    const slot& s = slots_[number % slots];
    // A slot holding `number` keeps its handle, or one published after it for the same number, alive:
    // the playlist thread frees none of them before `done_before` has passed the number.
    if (number != 0 && s.number.load(std::memory_order_acquire) == number) {
        if (published_track* track = s.track.load(std::memory_order_acquire)) return track;
    }
    misses_.fetch_add(1, std::memory_order_relaxed);
    last_miss_.store(number, std::memory_order_relaxed);
    return nullptr;
}

void track_table::done_before(std::uint64_t number) {
    if (number > first_needed_.load(std::memory_order_relaxed)) first_needed_.store(number, std::memory_order_release);
}

track_table::counters track_table::read_counters() const {
    // Both only grow, so two equal readings in a row are one moment of the playback thread.
    for (;;) {
        const counters first{begun_.load(std::memory_order_acquire), ended_.load(std::memory_order_acquire)};
        const counters second{begun_.load(std::memory_order_acquire), ended_.load(std::memory_order_acquire)};
        if (first == second) return first;
    }
}

void track_table::publish(std::uint64_t number, std::unique_ptr<published_track> track) {
    const std::uint64_t first = first_needed_.load(std::memory_order_acquire);
    if (number < first || number >= first + slots) return;
    slot& s = slots_[number % slots];
    if (s.number.load(std::memory_order_relaxed) == number) {
        // A correction: the number stays, so a lookup finds the older handle or this one, never none; the
        // older one stays owned until the number is done with.
        s.track.store(track.get(), std::memory_order_release);
    } else {
        // The earlier occupant is a number below `first`, which the playback thread no longer looks up.
        s.number.store(0, std::memory_order_release);
        s.track.store(track.get(), std::memory_order_release);
        s.number.store(number, std::memory_order_release);
    }
    owned_.push_back({number, std::move(track)});
}

const published_track* track_table::published(std::uint64_t number) const {
    const slot& s = slots_[number % slots];
    return number != 0 && s.number.load(std::memory_order_acquire) == number ? s.track.load(std::memory_order_acquire)
                                                                             : nullptr;
}

void track_table::collect() {
    const std::uint64_t first = first_needed_.load(std::memory_order_acquire);
    for (slot& s : slots_) {
        const std::uint64_t n = s.number.load(std::memory_order_relaxed);
        if (n != 0 && n < first) {
            s.number.store(0, std::memory_order_release);
            s.track.store(nullptr, std::memory_order_release);
        }
    }
    std::erase_if(owned_, [first](const owned& o) { return o.number < first; });
}

std::pair<std::uint64_t, std::uint64_t> track_table::take_misses() {
    return {misses_.exchange(0, std::memory_order_relaxed), last_miss_.load(std::memory_order_relaxed)};
}
