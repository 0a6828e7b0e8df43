// The table the playback thread and the playlist thread share without a lock.

#include "audacious/track_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "player_api/track_info_impl.h"

namespace {

std::unique_ptr<published_track> fields(const std::string& album) {
    return std::make_unique<published_track>(std::vector<std::pair<std::string, std::string>>{{"ALBUM", album}},
                                             album + ".flac");
}

std::string album_of(track_handle* handle) {
    if (!handle) return "";
    track_info_impl info;
    handle->copy_info(info);
    const std::size_t field = info.find_field("album", static_cast<std::size_t>(-1));
    return field == track_info::not_found ? "" : first_tag_value(info, field);
}

TEST(track_table, a_number_finds_what_was_last_published_for_it) {
    track_table table;
    EXPECT_EQ(table.find(1), nullptr);
    table.publish(1, fields("first"));
    table.publish(2, fields("second"));
    EXPECT_EQ(album_of(&table.find(1)->handle), "first");
    table.publish(1, fields("corrected"));
    EXPECT_EQ(album_of(&table.find(1)->handle), "corrected");
    EXPECT_EQ(album_of(&table.find(2)->handle), "second");
    EXPECT_EQ(table.find(3), nullptr);
    const auto [misses, last] = table.take_misses();
    EXPECT_EQ(misses, 2u);
    EXPECT_EQ(last, 3u);
}

TEST(track_table, numbers_done_with_or_too_far_ahead_are_not_published) {
    track_table table;
    table.publish(track_table::slots + 1, fields("too far"));
    EXPECT_EQ(table.published(track_table::slots + 1), nullptr);
    table.publish(5, fields("fifth"));
    table.done_before(6);
    table.collect();
    EXPECT_EQ(table.published(5), nullptr);
    table.publish(5, fields("late"));
    EXPECT_EQ(table.published(5), nullptr);
    // The window moves with the first number still wanted; a slot's earlier occupant no longer answers.
    table.publish(6 + track_table::slots - 1, fields("last of the window"));
    EXPECT_NE(table.published(6 + track_table::slots - 1), nullptr);
}

TEST(track_table, counters_follow_the_playback_thread) {
    track_table table;
    EXPECT_EQ(table.read_counters(), (track_table::counters{0, 0}));
    EXPECT_EQ(table.begin_track(), 1u);
    EXPECT_EQ(table.read_counters(), (track_table::counters{1, 0}));
    table.end_track();
    table.end_track();  // the playlist's finish after the track's own
    EXPECT_EQ(table.read_counters(), (track_table::counters{1, 1}));
    EXPECT_EQ(table.begin_track(), 2u);
}

// The playback thread reads while the playlist thread publishes, corrects and frees: every handle it
// finds is whole and is the one for its number (ThreadSanitizer and AddressSanitizer watch this one).
TEST(track_table, lookups_while_publishing_and_collecting_see_whole_handles) {
    track_table table;
    std::atomic<std::uint64_t> playing{1};
    std::atomic<bool> done{false};
    std::thread playlist([&] {
        while (!done.load()) {
            const std::uint64_t n = playing.load();
            for (std::uint64_t k = n; k < n + 8; ++k) table.publish(k, fields(std::to_string(k)));
            table.collect();
        }
    });
    for (std::uint64_t n = 1; n < 2000; ++n) {
        published_track* track = nullptr;
        while (!(track = table.find(n))) std::this_thread::yield();
        // Read again and again while the other thread replaces it with a copy and frees older ones.
        for (int look = 0; look < 10; ++look) EXPECT_EQ(album_of(&table.find(n)->handle), std::to_string(n));
        table.done_before(n);
        playing.store(n);
    }
    done.store(true);
    playlist.join();
}

}  // namespace
