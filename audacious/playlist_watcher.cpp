#include "audacious/playlist_watcher.h"

#include <libaudcore/audstrings.h>
#include <libaudcore/hook.h>
#include <libaudcore/playlist.h>
#include <libaudcore/runtime.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string_view>

#include "audacious/track_table.h"
#include "cli/common/ascii_text.h"
#include "cli/input/tag_reader.h"

namespace {

// The hooks after which the playing entry or the entries after it may be other than foreseen.
constexpr const char* watched_hooks[] = {
    "playback begin", "playlist position", "playlist update",         "playlist set playing",
    "set shuffle",    "set repeat",        "set no_playlist_advance", "set stop_after_current_song"};

// How often the thread looks while a track's entry is still to be learnt or a track has just changed,
// and otherwise; and how long "just" lasts.
constexpr auto quick = std::chrono::milliseconds(2);
constexpr auto slow = std::chrono::milliseconds(50);
constexpr auto settling = std::chrono::seconds(1);

}  // namespace

// The fields of a playlist entry, read from its file; none for what is not a local file. An entry that
// Audacious plays from a cue sheet ("album.cue?3", its third track) is told as the sheet's track, so that
// the sheet's neighbours are one recording to the album rule.
std::unique_ptr<published_track> playlist_watcher::fields_of(const Playlist& list, int entry) {
    const String uri = list.entry_filename(entry);
    if (uri) {
        const char* sub = nullptr;
        int subtune = -1;
        uri_parse(uri, nullptr, nullptr, &sub, &subtune);
        const std::size_t base = sub ? static_cast<std::size_t>(sub - static_cast<const char*>(uri)) : 0;
        if (sub && *sub && subtune > 0 && base >= 4 &&
            same_ignoring_ascii_case(std::string_view(uri).substr(base - 4, 4), ".cue")) {
            const std::string sheet(static_cast<const char*>(uri), base);
            auto track = std::make_unique<published_track>(std::vector<std::pair<std::string, std::string>>{},
                                                           static_cast<const char*>(uri));
            track->handle.set_location(sheet, static_cast<std::uint32_t>(subtune), true);
            return track;
        }
    }
    StringBuf path = uri ? uri_to_filename(uri) : StringBuf();
    const char* local = path;
    const std::string source = uri ? static_cast<const char*>(uri) : "";
    if (!local || !*local) {
        if (source != not_local_)
            AUDINFO(
                "Merivane: %s is not a local file: its album and MERIVANE fields are not read, so its joins "
                "are made as between two albums\n",
                source.c_str());
        not_local_ = source;
        return std::make_unique<published_track>(std::vector<std::pair<std::string, std::string>>{}, source);
    }
    return std::make_unique<published_track>(read_track_tags(local).fields, source);
}

playlist_watcher::playlist_watcher(track_table& tracks) : tracks_(tracks) {
    for (const char* hook : watched_hooks) hook_associate(hook, on_hook, this);
    thread_ = std::thread([this] { run(); });
}

playlist_watcher::~playlist_watcher() {
    for (const char* hook : watched_hooks) hook_dissociate(hook, on_hook, this);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void playlist_watcher::on_hook(void*, void* self) {
    auto* watcher = static_cast<playlist_watcher*>(self);
    {
        std::lock_guard lock(watcher->mutex_);
        watcher->poked_ = true;
        watcher->playlist_changed_ = true;
    }
    watcher->wake_.notify_one();
}

void playlist_watcher::run() {
    std::unique_lock lock(mutex_);
    track_table::counters last{};
    auto changed_at = std::chrono::steady_clock::now();
    while (!stopping_) {
        const track_table::counters now = tracks_.read_counters();
        const auto time = std::chrono::steady_clock::now();
        if (!(now == last)) last = now, changed_at = time;
        // Quick while a begun track's entry is not known yet, and for a while after any change or hook,
        // when the next track may begin at any moment; an idle player is looked at twenty times a second.
        const bool waiting = now.begun != anchored_track_ || time - changed_at < settling;
        wake_.wait_for(lock, waiting ? quick : slow, [this] { return poked_ || stopping_; });
        if (poked_) changed_at = std::chrono::steady_clock::now();
        if (stopping_) break;
        poked_ = false;
        lock.unlock();
        try {
            step();
        } catch (const std::exception& e) {
            AUDERR("Merivane: reading the playlist failed: %s\n", e.what());
        }
        lock.lock();
    }
}

void playlist_watcher::step() {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = playlist_changed_;
        playlist_changed_ = false;
    }
    if (anchor() || (changed && anchored_track_ != 0)) publish_from_anchor();
    report_misses();
    tracks_.collect();
}

bool playlist_watcher::anchor() {
    const track_table::counters before = tracks_.read_counters();
    if (before.begun == anchored_track_ || before.begun != before.ended + 1) return false;
    const Playlist list = Playlist::playing_playlist();
    const int entry = list.exists() ? list.get_position() : -1;
    if (!(tracks_.read_counters() == before) || entry < 0) return false;

    // What was foreseen for this track, if anything, should have been this entry.
    const published_track* foreseen = tracks_.published(before.begun);
    const String uri = list.entry_filename(entry);
    if (foreseen && uri && foreseen->source != static_cast<const char*>(uri) && before.begun == anchored_track_ + 1)
        AUDWARN("Merivane: %s began where %s was foreseen (the playlist or its queue changed at the change)\n",
                static_cast<const char*>(uri), foreseen->source.c_str());
    anchored_track_ = before.begun;
    anchored_playlist_ = list.index();
    anchored_entry_ = entry;
    return true;
}

void playlist_watcher::publish_from_anchor() {
    const Playlist list = Playlist::by_index(anchored_playlist_);
    if (!list.exists()) return;
    const int entries = list.n_entries();
    const std::uint64_t begun = tracks_.read_counters().begun;
    const bool repeat = aud_get_bool(nullptr, "repeat");
    std::string reason;
    if (aud_get_bool(nullptr, "shuffle"))
        reason = "shuffle is on";
    else if (list.n_queued() > 0)
        reason = "entries are queued";
    const bool stops = aud_get_bool(nullptr, "no_playlist_advance") || aud_get_bool(nullptr, "stop_after_current_song");

    // The anchored track itself, then those foreseen after it; a track already begun keeps what it has.
    int entry = anchored_entry_;
    for (int k = 0; k <= tracks_ahead && entry >= 0 && entry < entries; ++k) {
        const std::uint64_t number = anchored_track_ + static_cast<std::uint64_t>(k);
        const bool last = stops || (entry + 1 == entries && !repeat);
        if (k == 0 || number > begun) {
            std::unique_ptr<published_track> track = fields_of(list, entry);
            track->last = last && reason.empty();
            tracks_.publish(number, std::move(track));
        }
        if (last) break;
        if (!reason.empty()) {
            // The next entry is not known: it gets no fields, so its join is made as between two albums.
            if (number + 1 > begun)
                tracks_.publish(number + 1, std::make_unique<published_track>(
                                                std::vector<std::pair<std::string, std::string>>{}, ""));
            break;
        }
        entry = entry + 1 == entries ? 0 : entry + 1;
    }
    if (!reason.empty() && reason != unknown_reason_)
        AUDINFO("Merivane: %s, so the next track is not known ahead: its join is made as between two albums\n",
                reason.c_str());
    unknown_reason_ = reason;
}

void playlist_watcher::report_misses() {
    const auto [misses, last] = tracks_.take_misses();
    if (misses > 0)
        AUDWARN(
            "Merivane: the fields of track %llu of this session were not read in time, so its join was made as "
            "between two albums\n",
            static_cast<unsigned long long>(last));
}
