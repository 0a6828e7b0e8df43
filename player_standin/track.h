#pragma once
// The player's side of a track: a handle that owns the track's tag fields.

#include <atomic>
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

    /// Makes `copy_info` fail, as for a track whose information cannot be read.
    void set_info_available(bool available) { info_available_ = available; }
    /// References currently held by others (0 when every add_ref was released).
    int references() const { return refs_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
    bool info_available_ = true;
    std::atomic<int> refs_{0};
};
