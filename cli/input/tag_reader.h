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

/// ReplayGain as the track's tags state it, at the -18 LUFS reference of ReplayGain.
struct replaygain_tags {
    std::optional<double> track_gain_db;  ///< gain to the reference, in dB
    std::optional<double> track_peak;     ///< highest sample magnitude, full scale 1.0
    std::optional<double> album_gain_db;  ///< the album's gain, in dB
    std::optional<double> album_peak;     ///< the album's peak, full scale 1.0
};

/// What the render takes from a track's tags.
struct track_tags {
    std::optional<std::string> merivane;  ///< first value of its "MERIVANE" field (name matched without case), UTF-8
    replaygain_tags replaygain;           ///< its ReplayGain fields
};

/// The tags of `path`; empty when the file has none TagLib can read.
track_tags read_track_tags(const std::string& path);

/// The fields a join reads, by the names the processor looks up, each (name, first value) as the file
/// has them: album, album artist, artist, disc and track number, MusicBrainz album id and "MERIVANE".
/// Empty when the file has none of them or TagLib cannot read it.
std::vector<std::pair<std::string, std::string>> read_join_fields(const std::string& path);

/// The first value of the file's "MERIVANE" field; nothing when it has none.
std::optional<std::string> read_merivane_tag(const std::string& path);

/// Writes `value` as the file's "MERIVANE" field, in the file's own tag kind; false when TagLib cannot.
bool write_merivane_tag(const std::string& path, const std::string& value);
