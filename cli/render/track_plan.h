#pragma once
// The tracks of a run, checked before anything is written: each one opened
// once for its format, length and tag, then closed again, so a long playlist
// costs no more memory than a short one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/input/format_converter.h"
#include "cli/input/playlist.h"
#include "cli/input/replaygain.h"
#include "cli/input/tag_reader.h"
#include "cli/output/output_writer.h"

/// A track that opened and decoded its header.
struct track_plan {
    track_source source;                      ///< path and where it was named
    audio_format format;                      ///< rate and channels, after any conversion
    audio_format source_format;               ///< rate and channels as decoded, before any conversion
    std::string codec;                        ///< the decoder's name for the codec
    std::int64_t frames = -1;                 ///< announced length after any conversion, -1 when unknown
    std::optional<std::string> merivane_tag;  ///< first value of its "MERIVANE" field
    int bits_per_sample = 0;                  ///< depth of an integer source, 0 for float and lossy ones
    bool seekable = false;                    ///< its decoder seeks exactly, so parts of it can be decoded at once
    std::int64_t packet_frames = 0;           ///< frames per coded packet where they are all equal, else 0
    replaygain_tags replaygain{};             ///< its ReplayGain fields
    applied_gain gain{};                      ///< the gain it plays at (none until chosen from the options)
};

/// Opens every track, on up to `threads` threads at once, planned as converted to `convert_to` (a rate or
/// channel count of 0 keeps the track's). A track that fails throws `cli_error`, or, with `on_skip` set, is
/// reported to it with the message and left out; either in playing order.
std::vector<track_plan> check_tracks(const std::vector<track_source>& sources,
                                     const std::function<void(const std::string&)>& on_skip,
                                     audio_format convert_to = {}, unsigned threads = 1);
