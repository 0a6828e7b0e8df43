#pragma once
// The exact length of an MP3 file as its encoder recorded it: the frame count of
// the Xing/Info header less the encoder delay and padding of the LAME tag.

#include <cstdint>
#include <optional>
#include <string>

/// Frames `path` plays once its encoder delay and padding are dropped; nothing without an Info
/// header with a frame count and a LAME tag.
std::optional<std::int64_t> read_mp3_length(const std::string& path);
