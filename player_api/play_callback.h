#pragma once
// Playback notifications and the static listener a component registers for them.

#include <cstdint>

#include "player_api/guid.h"
#include "player_api/service.h"
#include "player_api/track.h"

/// Class identifier of `play_callback_static`.
inline constexpr guid play_callback_static_class{
    0x8e4eed7a, 0xc6b8, 0x49c7, {0x99, 0xfe, 0x97, 0xe0, 0x4a, 0xaa, 0x63, 0xa8}};

/// The ten playback notifications. Each bit of `play_callback_flags` asks for one of them.
class play_callback {
public:
    /// Playback is about to start; `command` is the host's start reason.
    virtual void on_playback_starting(std::uint32_t command, bool paused) = 0;
    /// A new track started playing.
    virtual void on_playback_new_track(track_handle* track) = 0;
    /// Playback stopped; `reason` is the host's stop reason.
    virtual void on_playback_stop(std::uint32_t reason) = 0;
    /// The user moved to `seconds` within the track.
    virtual void on_playback_seek(double seconds) = 0;
    /// Playback was paused (true) or resumed (false).
    virtual void on_playback_pause(bool paused) = 0;
    /// The playing track's metadata was edited.
    virtual void on_playback_edited(track_handle* track) = 0;
    /// The stream's own information changed.
    virtual void on_playback_dynamic_info(const track_info& info) = 0;
    /// The stream's per-track information changed.
    virtual void on_playback_dynamic_info_track(const track_info& info) = 0;
    /// Once a second while playing, with the position in seconds.
    virtual void on_playback_time(double seconds) = 0;
    /// The volume changed to `db`.
    virtual void on_volume_change(float db) = 0;

protected:
    ~play_callback() = default;
};

/// Bits of `play_callback_static::subscription_flags`, one per notification in the order above.
enum play_callback_flags : std::uint32_t {
    flag_on_playback_starting = 1u << 0,
    flag_on_playback_new_track = 1u << 1,
    flag_on_playback_stop = 1u << 2,
    flag_on_playback_seek = 1u << 3,
    flag_on_playback_pause = 1u << 4,
    flag_on_playback_edited = 1u << 5,
    flag_on_playback_dynamic_info = 1u << 6,
    flag_on_playback_dynamic_info_track = 1u << 7,
    flag_on_playback_time = 1u << 8,
    flag_on_volume_change = 1u << 9,
};

/// A listener that lives as long as its module and receives the notifications it subscribes to.
class play_callback_static : public service_base, public play_callback {
public:
    /// The notifications wanted, as `play_callback_flags` bits.
    virtual std::uint32_t subscription_flags() = 0;

protected:
    ~play_callback_static() = default;
};
