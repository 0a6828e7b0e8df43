#pragma once
// The player's side of a track: a handle that owns the track's tag fields.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "player_api/track.h"

/// A track handle with fixed metadata, as the player's playlist holds it.
class player_track final : public track_handle {
public:
    /// A track without metadata.
    player_track() = default;
    /// A track with the given fields, each (name, value); repeated names add values.
    explicit player_track(std::vector<std::pair<std::string, std::string>> fields) : fields_(std::move(fields)) {}

    int add_ref() override { return ++refs_; }
    int release() override { return --refs_; }
    bool copy_info(track_info& out) const override;
    bool get_location(track_location& out) const override;

    /// Makes `get_location` tell `path`, `subsong` and whether the path is a cue sheet.
    void set_location(std::string path, std::uint32_t subsong, bool cue_sheet) {
        location_path_ = std::move(path);
        subsong_ = subsong;
        cue_sheet_ = cue_sheet;
        has_location_ = true;
    }

    /// Makes `copy_info` fail, as for a track whose information cannot be read.
    void set_info_available(bool available) { info_available_ = available; }
    /// References currently held by others (0 when every add_ref was released).
    int references() const { return refs_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
    bool info_available_ = true;
    bool has_location_ = false;
    std::string location_path_;
    std::uint32_t subsong_ = 0;
    bool cue_sheet_ = false;
    std::atomic<int> refs_{0};
};
