#pragma once
// Reads a track's "MERIVANE" field with TagLib: Vorbis comments (FLAC, Ogg,
// Opus), ID3v2 TXXX (MP3, WAV, AIFF), APE items and MP4 freeform atoms.

#include <optional>
#include <string>

/// Name of the field that overrides the transition at a track's end.
inline constexpr const char* merivane_field = "MERIVANE";

/// The first value of the file's "MERIVANE" field (name matched without case), UTF-8;
/// nothing when the file has no such field or no tags TagLib can read.
std::optional<std::string> read_merivane_tag(const std::string& path);

/// Writes `value` as the file's "MERIVANE" field, in the file's own tag kind; false when TagLib cannot.
bool write_merivane_tag(const std::string& path, const std::string& value);
