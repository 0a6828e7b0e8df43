/*
 * Answers metadata and location queries from data the handle owns, leaving the caller's object
 * untouched when it returns false.
 */
#include "player_standin/track.h"

bool player_track::copy_info(track_info& out) const {
    if (!info_available_) return false;
    out.clear();
    for (const auto& [name, value] : fields_) out.add_value(name.c_str(), value.c_str());
    return true;
}

bool player_track::get_location(track_location& out) const {
    if (!has_location_) return false;
    out.path = location_path_.c_str();
    out.subsong = subsong_;
    out.cue_sheet = cue_sheet_;
    return true;
}
