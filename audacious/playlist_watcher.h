#pragma once
// The plugin's own thread that learns which playlist entry each track the playback thread numbers
// is, and which entries will follow, and publishes their fields (read from the files with TagLib)
// in the track table before the processor needs them.
//
// Audacious's playlist may not be asked from the playback thread, and its hooks come late. What was
// measured: at a track change the playlist's position moves on after the ending track's `finish` and
// before the new track's `start`. So while the playback thread has begun one more track than it has
// ended, the playing position is that track's entry: the thread reads the counters, the position and
// the counters again, and takes the pair when the counters did not move. From there the entries that
// follow are foreseen (the next in order, the first after the last when repeating) unless shuffle, a
// queue or a stop after the song make the next one unknown; then an empty set of fields is published,
// so the join is made as between two albums, and the log says why.
//
// The playback thread never waits for this one: it reads what is published, or nothing.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class Playlist;
class track_table;
struct published_track;

class playlist_watcher {
public:
    /// Starts the thread and hooks itself to Audacious's playlist and playback hooks (main thread).
    explicit playlist_watcher(track_table& tracks);
    /// Unhooks and stops the thread (main thread).
    ~playlist_watcher();
    playlist_watcher(const playlist_watcher&) = delete;
    playlist_watcher& operator=(const playlist_watcher&) = delete;

    /// Tracks published ahead of the playing one.
    static constexpr int tracks_ahead = 8;

private:
    static void on_hook(void* data, void* self);
    void run();
    void step();
    bool anchor();
    void publish_from_anchor();
    void report_misses();
    std::unique_ptr<published_track> fields_of(const Playlist& list, int entry);

    track_table& tracks_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool poked_ = false;
    bool stopping_ = false;
    bool playlist_changed_ = false;

    // The thread's own.
    std::uint64_t anchored_track_ = 0;  // the track whose entry is known
    int anchored_playlist_ = -1;        // its playlist's index
    int anchored_entry_ = -1;           // its entry
    std::string unknown_reason_;        // why the next entry was not foreseen, as last logged
    std::string not_local_;             // the last entry logged as not a local file
    std::thread thread_;
};
