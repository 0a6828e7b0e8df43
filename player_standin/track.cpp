/*
 * Replaces the receiver's fields with the track's, or leaves them untouched when information is
 * unavailable.
 */
#include "player_standin/track.h"

bool player_track::copy_info(track_info& out) const {
    if (!info_available_) return false;
    out.clear();
    for (const auto& [name, value] : fields_) out.add_value(name.c_str(), value.c_str());
    return true;
}
