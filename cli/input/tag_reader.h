#pragma once
// Reads a track's tags with TagLib, from every tag kind it knows: Vorbis comments
// (FLAC, Ogg, Opus), ID3v2 TXXX (MP3, WAV, AIFF, TTA), APE items (WavPack, Monkey's
// Audio, Musepack), MP4 freeform atoms (----:com.apple.iTunes:NAME) and ASF
// attributes (WMA). Files are opened read-only.

#include <optional>
#include <string>
#include <utility>
#include <vector>

/// Name of the field that overrides the transition at a track's end.
inline constexpr const char* merivane_field = "MERIVANE";

/// One field of a track as the processor reads it: its name and its first value, UTF-8.
using tag_field = std::pair<std::string, std::string>;

/// The fields handed to the processor, in this order, each as the property map names it: the tag
/// override, and what tells whether two tracks are consecutive tracks of one album; the title names a
/// track, the date belongs with the album.
inline constexpr const char* handed_fields[] = {merivane_field, "ALBUM",      "ALBUMARTIST", "ALBUM ARTIST",
                                                "ARTIST",       "DISCNUMBER", "TRACKNUMBER", "MUSICBRAINZ_ALBUMID",
                                                "TITLE",        "DATE"};

/// Largest gain a tag or the preamp may give, either way, in dB: beyond it a tag is a mistake, not loudness.
inline constexpr double max_gain_db = 60;

/// ReplayGain as the track's tags state it, at the -18 LUFS reference of ReplayGain.
struct replaygain_tags {
    std::optional<double> track_gain_db;  ///< gain to the reference, in dB
    std::optional<double> track_peak;     ///< highest sample magnitude, full scale 1.0
    std::optional<double> album_gain_db;  ///< the album's gain, in dB
    std::optional<double> album_peak;     ///< the album's peak, full scale 1.0
    /// Gain fields left out, each with its value and why: "REPLAYGAIN_TRACK_GAIN "999 dB" is outside ±60 dB".
    std::vector<std::string> ignored;
};

/// What the render takes from a track's tags.
struct track_tags {
    std::vector<tag_field> fields;         ///< each of `handed_fields` the file has (names matched without case)
    replaygain_tags replaygain;            ///< its ReplayGain fields
    std::optional<std::string> cue_sheet;  ///< the cue sheet its "CUESHEET" field carries, as written
};

/// The tags of `path`; empty when the file has none TagLib can read.
track_tags read_track_tags(const std::string& path);

/// The value of field `name` among `fields` (ASCII case ignored); nothing when there is none.
std::optional<std::string> find_field(const std::vector<tag_field>& fields, const std::string& name);

/// Sets each of `fields` (name, value) in the file's own tag kind, replacing the values it had; false when
/// TagLib cannot.
bool write_tags(const std::string& path, const std::vector<tag_field>& fields);
