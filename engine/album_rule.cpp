#include "engine/album_rule.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Replaces `out` by the first value of the field `name`, blanks trimmed; false when there is no such field.
bool take_field(const track_info& info, const char* name, std::string& out) {
    const std::size_t field = info.find_field(name, std::strlen(name));
    if (field == track_info::not_found) return false;
    const char* value = first_tag_value(info, field);
    const char* end = value + std::strlen(value);
    while (value < end && is_blank(*value)) ++value;
    while (end > value && is_blank(end[-1])) --end;
    out.assign(value, end);
    return true;
}

}  // namespace

void album_fields::clear() {
    album.clear();
    album_artist.clear();
    disc.clear();
    track.clear();
    album_id.clear();
}

void album_fields::read_from(const track_info& info) {
    clear();
    take_field(info, "ALBUM", album);
    // The player's own field has the space; taggers write either.
    if (!take_field(info, "ALBUM ARTIST", album_artist) && !take_field(info, "ALBUMARTIST", album_artist))
        take_field(info, "ARTIST", album_artist);
    take_field(info, "DISCNUMBER", disc);
    take_field(info, "TRACKNUMBER", track);
    take_field(info, "MUSICBRAINZ_ALBUMID", album_id);
}

void sheet_place::clear() {
    sheet.clear();
    track = 0;
}

void sheet_place::read_from(const track_location& location) {
    clear();
    if (!location.cue_sheet || !location.path || !*location.path || location.subsong == 0) return;
    sheet.assign(location.path);
    track = location.subsong;
}

bool next_in_sheet(const sheet_place& from, const sheet_place& to) {
    return !from.sheet.empty() && from.sheet == to.sheet && to.track == from.track + 1;
}

std::int64_t leading_number_of(const std::string& field) {
    std::int64_t v = -1;
    for (const char c : field) {
        if (c < '0' || c > '9') break;
        // A number beyond 64 bits is no number, as if the track had none: no digits it does not hold.
        if (v < 0) v = 0;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return -1;
    }
    return v;
}

album_judgement judge_album_join(const album_fields& from, const album_fields& to) {
    album_judgement j;
    j.from_track = leading_number_of(from.track);
    j.to_track = leading_number_of(to.track);
    const std::int64_t from_disc = leading_number_of(from.disc);
    const std::int64_t to_disc = leading_number_of(to.disc);
    j.from_disc = from_disc < 0 ? 1 : from_disc;
    j.to_disc = to_disc < 0 ? 1 : to_disc;

    // An album id names one release whatever its title says; without one on both sides, the title and
    // the album artist must agree, so that two albums of one name by different artists stay apart.
    if (!from.album_id.empty() && !to.album_id.empty()) {
        if (from.album_id != to.album_id) {
            j.verdict = !from.album.empty() && from.album == to.album ? album_verdict::album_id_differs
                                                                      : album_verdict::other_album;
            return j;
        }
    } else if (from.album.empty() || from.album != to.album) {
        j.verdict = album_verdict::other_album;
        return j;
    } else if (from.album_artist != to.album_artist) {
        j.verdict = album_verdict::album_artist_differs;
        return j;
    }

    if (j.from_track < 0 || j.to_track < 0) {
        j.verdict = album_verdict::consecutive;
        return j;
    }
    const bool next_on_disc = j.to_disc == j.from_disc && j.to_track - 1 == j.from_track;
    const bool first_of_next_disc = j.to_disc - 1 == j.from_disc && j.to_track == 1;
    j.verdict = next_on_disc || first_of_next_disc ? album_verdict::consecutive : album_verdict::not_next_track;
    return j;
}
