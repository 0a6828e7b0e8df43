#pragma once
// The tracks of a run, checked before anything is written: each one opened
// once for its format, length and tags, then closed again, so a long playlist
// costs no more memory than a short one. A cue sheet, named as an input or
// carried in an image's tags, gives a track for each of its tracks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/input/file_ranges.h"
#include "cli/input/format_converter.h"
#include "cli/input/playlist.h"
#include "cli/input/replaygain.h"
#include "cli/input/tag_reader.h"
#include "cli/output/output_writer.h"

/// Where a cue sheet's track comes from, to name it.
struct sheet_entry {
    std::string sheet;        ///< the sheet's name in messages: "album.cue", "image.flac:CUESHEET"
    int number = 0;           ///< its TRACK number
    std::string title;        ///< its TITLE, "" when it has none
    std::string location;     ///< the file the sheet's tracks are found in: the .cue, or the image carrying it
    std::uint32_t place = 0;  ///< 1 for the sheet's first track, counting its tracks in order
    /// It starts where the track before ends, in a file whose decoder cannot seek exactly: it reads on from
    /// that track's decoder (`parked_decoders`) instead of from the file's start.
    bool reads_on = false;
};

/// A track that opened and decoded its header.
struct track_plan {
    track_source source;                ///< path (for a sheet's track, the file it starts in) and where it was named
    audio_format format;                ///< rate and channels, after any conversion
    audio_format source_format;         ///< rate and channels as decoded, before any conversion
    std::string codec;                  ///< the decoder's name for the codec
    std::int64_t frames = -1;           ///< announced length after any conversion, -1 when unknown
    std::vector<tag_field> tag_fields;  ///< the fields handed to the processor, in `handed_fields` order
    int bits_per_sample = 0;            ///< depth of an integer source, 0 for float and lossy ones
    bool seekable = false;              ///< its decoder seeks exactly, so parts of it can be decoded at once
    std::int64_t packet_frames = 0;     ///< frames per coded packet where they are all equal, else 0
    replaygain_tags replaygain{};       ///< its ReplayGain fields
    applied_gain gain{};                ///< the gain it plays at (none until chosen from the options)
    std::vector<file_range> ranges;     ///< for a sheet's track, the ranges of files it plays; empty for a whole file
    std::optional<sheet_entry> sheet;   ///< for a sheet's track, its place in the sheet

    /// The value of its field `name` (ASCII case ignored); nothing when it has none.
    std::optional<std::string> field(const std::string& name) const { return find_field(tag_fields, name); }
};

/// How the report and the review page name a track: "3. Title" for a sheet's track ("Track 3" untitled),
/// else its file's name.
std::string track_name(const track_plan& track);

/// The track's audio as planned, before any stage: its file, or its ranges of files, read on from a decoder
/// in `parked` (when given) that the track before left where this one starts.
std::unique_ptr<audio_decoder> open_planned(const track_plan& track, parked_decoders* parked);

/// Opens every track (a sheet's tracks one after the other), on up to `threads` threads at once, planned as converted
/// to `convert_to` (a rate or channel count of 0 keeps the track's). A track that fails throws `cli_error`, or, with
/// `on_skip` set, is reported to it with the message and left out; either in playing order.
std::vector<track_plan> check_tracks(const std::vector<track_source>& sources,
                                     const std::function<void(const std::string&)>& on_skip,
                                     audio_format convert_to = {}, unsigned threads = 1);
