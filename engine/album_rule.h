#pragma once
// Whether two tracks are consecutive tracks of one album, judged from their tags
// alone: a join between them is one a listener expects to hear untouched.

#include <cstdint>
#include <string>

#include "player_api/track.h"

/// The tags of a track that tell its album and its place in it: first values, blanks trimmed at both ends.
struct album_fields {
    std::string album;         ///< ALBUM
    std::string album_artist;  ///< "ALBUM ARTIST" or ALBUMARTIST, else ARTIST
    std::string disc;          ///< DISCNUMBER
    std::string track;         ///< TRACKNUMBER
    std::string album_id;      ///< MUSICBRAINZ_ALBUMID

    /// Empties every field, keeping the storage.
    void clear();
    /// Takes the fields from `info` (names without regard to ASCII case), keeping the storage where it suffices.
    void read_from(const track_info& info);
};

/// What the tags say of a join between two tracks.
enum class album_verdict : std::uint8_t {
    consecutive,           ///< one album, and the new track follows the old one (or neither is numbered)
    other_album,           ///< no album in common: different or missing titles and ids
    album_artist_differs,  ///< the same album title under another album artist
    album_id_differs,      ///< MusicBrainz album ids that differ under the same title
    not_next_track,        ///< one album, but the new track is not the one after the old
};

/// The verdict and the numbers it read; a track number is -1 where a track has none.
struct album_judgement {
    album_verdict verdict = album_verdict::other_album;
    std::int64_t from_disc = 1;    ///< disc of the ending track, 1 when it has none
    std::int64_t from_track = -1;  ///< track number of the ending track
    std::int64_t to_disc = 1;      ///< disc of the new track
    std::int64_t to_track = -1;    ///< track number of the new track
};

/// A track's place in the cue sheet the player plays it from, as its location tells.
struct sheet_place {
    std::string sheet;        ///< the sheet's path; "" for a track that no sheet holds
    std::uint32_t track = 0;  ///< its place among the sheet's tracks, from 1

    /// No place: a track that no sheet holds; keeps the storage.
    void clear();
    /// Takes the place from `location`, or none when it is no cue sheet's track; keeps the storage.
    void read_from(const track_location& location);
};

/// True when `to` is the track after `from` in one cue sheet: one recording, whatever the tags say.
bool next_in_sheet(const sheet_place& from, const sheet_place& to);

/// Judges the join from the ending track `from` to the new track `to`.
album_judgement judge_album_join(const album_fields& from, const album_fields& to);

/// The decimal integer a number field starts with ("3/12" gives 3), or -1 when it starts with none or with
/// one beyond 64 bits.
std::int64_t leading_number_of(const std::string& field);
