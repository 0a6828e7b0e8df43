#pragma once
// Cue sheets: a disc's tracks as places in one image or in a file per track. Read from a .cue file's
// text, from the text a "CUESHEET" tag carries, or from a FLAC file's cue sheet block, and laid over
// the files they name, so that each track is the ranges of files it plays. As players play an image,
// a track runs from its INDEX 01 to the next track's INDEX 01, the pregap (INDEX 00 to INDEX 01)
// belonging to the track before, and the audio before the first track's INDEX 01 is not played.
//
// Our own parser, not libcue's: libcue 2.2.1 takes no lower-case command, stops at a command it does
// not know, gives no line for what it read and counts the lines of its complaints on across sheets,
// prints them on standard error, drops a TRACK without INDEX in silence, keeps indexes out of order
// (the track before gets a negative length) and knows no REM DISCNUMBER.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/input/file_ranges.h"
#include "cli/input/tag_reader.h"

/// One INDEX line.
struct cue_index {
    int number = 0;             ///< 0 for the pregap, 1 for the track's start, ...
    std::int64_t position = 0;  ///< from the start of its file, in the sheet's unit (`cue_sheet::in_samples`)
    std::size_t file = 0;       ///< the FILE it lies in, an index into `cue_sheet::files`
    int line = 0;               ///< its line, 0 for a sheet that has none
};

/// One TRACK with the lines that follow it.
struct cue_track {
    int number = 0;                  ///< its TRACK number
    std::string title;               ///< its TITLE, "" when it has none
    std::string performer;           ///< its PERFORMER, "" when it has none
    std::vector<cue_index> indexes;  ///< in the sheet's order; one of them is INDEX 01
    int line = 0;                    ///< the TRACK line
    /// Its INDEX 01.
    const cue_index& start() const;
};

/// One FILE line.
struct cue_file {
    std::string name;  ///< as written (quotes removed)
    int line = 0;      ///< its line
};

/// A parsed sheet.
struct cue_sheet {
    std::string name;         ///< how messages name it: "a.cue", "image.flac:CUESHEET"
    bool in_samples = false;  ///< positions are samples (a FLAC cue sheet block), else CD frames of 1/75 s
    std::string title;        ///< the disc's TITLE
    std::string performer;    ///< the disc's PERFORMER
    std::string date;         ///< REM DATE
    std::string disc_number;  ///< REM DISCNUMBER
    std::vector<cue_file> files;
    std::vector<cue_track> tracks;  ///< at least one, in the sheet's order
};

/// True for a name ending in .cue (any case).
bool is_cue_sheet(const std::string& path);

/// "a.cue:12: fault", the form of every message about a sheet ("a.cue: fault" where there is no line).
std::string sheet_message(const cue_sheet& sheet, int line, const std::string& fault);

/// A sheet file's bytes as UTF-8 text: UTF-8 (a byte order mark allowed) as it is, UTF-16 with its byte order
/// mark converted, anything else read as Windows-1252 (the code page the CD era's rippers wrote) with one
/// warning naming `name`. Throws `cli_error` for UTF-16 that does not convert.
std::string sheet_text(const std::string& bytes, const std::string& name);

/// Parses `text` (UTF-8, a byte order mark allowed; a line ends at CR, LF or CRLF; commands in any case; commands it
/// does not use are passed over). Throws `cli_error` naming `name`, the line and the fault: text that is not UTF-8, a
/// TRACK before any FILE or of another type than AUDIO, a track without INDEX 01, an INDEX that is no
/// mm:ss:ff time, indexes out of order, a sheet without tracks.
cue_sheet parse_cue_sheet(const std::string& text, const std::string& name);

/// The sheet of `path`'s FLAC cue sheet block, named "path:cue sheet block"; nothing when it has none.
std::optional<cue_sheet> read_flac_cue_sheet(const std::string& path);

/// What opening one of a sheet's files found.
struct cue_file_facts {
    std::string path;            ///< where it was found
    std::uint32_t rate = 0;      ///< its sample rate
    std::uint32_t channels = 0;  ///< its channels
    probed_stream probed;        ///< its length (-1 when unknown), depth and packets
};

/// A sample position of the sheet in a file at `rate` Hz: a CD frame is rate / 75 samples, the nearest
/// sample where 75 does not divide the rate.
std::int64_t sheet_samples(const cue_sheet& sheet, std::int64_t position, std::uint32_t rate);

/// The ranges of files `sheet.tracks[track]` plays, `files` in the order of the sheet's FILE lines: from
/// its INDEX 01 to the next track's, over the end of its file into the next files where that one lies
/// in a later file. A pregap in a file of another format than the track before it is played at the start
/// of its own track instead. Throws `cli_error` for an index past its file's end.
std::vector<file_range> track_ranges(const cue_sheet& sheet, std::size_t track,
                                     const std::vector<cue_file_facts>& files);

/// What opening one of a sheet's files gave: its facts, and its own fields, which the sheet's replace in part.
struct opened_sheet_file {
    cue_file_facts facts;
    std::vector<tag_field> fields;
};

/// Opens the sheet's file found at `path`; throws `cli_error` ("path: reason") when it cannot.
using sheet_file_opener = std::function<opened_sheet_file(const std::string& path)>;

/// One of a sheet's tracks as the planner takes it, whole.
struct sheet_track {
    std::string sheet;               ///< the sheet's name in messages: "a.cue", "image.flac:CUESHEET"
    std::string location;            ///< the file the sheet's tracks are found in: the .cue, or the image carrying it
    std::uint32_t place = 0;         ///< 1 for the sheet's first track, counting its tracks in order
    int number = 0;                  ///< its TRACK number
    std::string title;               ///< its TITLE, "" when it has none
    std::size_t file = 0;            ///< the file it starts in, in the order the opener was called
    std::vector<file_range> ranges;  ///< the ranges of files it plays (`track_ranges`)
    std::vector<tag_field> fields;   ///< the fields handed to the processor (`sheet_track_fields`)
};

/// The tracks of the .cue file at `path`, each FILE opened with `open` in the sheet's order: relative to the
/// sheet's folder, a Windows sheet's backslashes as slashes where the name as written names nothing. A FILE that is
/// missing, where exactly one file of its name with another audio extension lies beside it (a sheet kept when its image
/// was compressed), is that file, with a warning naming both. Throws `cli_error` on one line naming the sheet, its line
/// and the fault.
std::vector<sheet_track> cue_file_tracks(const std::string& path, const sheet_file_opener& open);

/// The tracks of the sheet the image at `path` carries: its "CUESHEET" field's text `tagged`, else, for a FLAC
/// file (`flac`), its cue sheet block; the image opened once with `open`, whatever the sheet's FILE says. Empty
/// when it carries none. Throws `cli_error` as `cue_file_tracks` does.
std::vector<sheet_track> image_sheet_tracks(const std::string& path, const std::optional<std::string>& tagged,
                                            bool flac, const sheet_file_opener& open);

/// The fields handed to the processor for `sheet.tracks[track]`: the sheet's TITLE as ALBUM, its PERFORMER
/// as ALBUMARTIST, the track's PERFORMER (else the disc's) as ARTIST, the track's TITLE, TRACK number,
/// REM DISCNUMBER and DATE, each in place of what the file's own `fields` say; the rest of `fields` kept.
std::vector<tag_field> sheet_track_fields(const cue_sheet& sheet, std::size_t track,
                                          const std::vector<tag_field>& fields);
