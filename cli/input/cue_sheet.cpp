/*
 * Turns a cue sheet, from text or from a FLAC file's own block, into one structure of files,
 * tracks and indexes, then answers what audio and which tags belong to each track. Both readers
 * add positions through `add_index` and confirm each track's INDEX 01 with `check_start`, and the
 * later functions rely on that order and presence without checking again. Positions stay in the
 * sheet's own unit, CD frames or samples, until `sheet_samples` converts them with the rate of the
 * file concerned. Faults in the sheet are thrown as `cli_error`, with the line number when there
 * is one.
 */
#include "cli/input/cue_sheet.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/common/ascii_text.h"
#include "cli/common/cli_error.h"
#include "cli/common/markup_text.h"
#include "cli/common/time_text.h"

namespace {

constexpr std::int64_t cd_frames_per_second = 75;

// The words of a line: runs of text between spaces or tabs, a quoted word running to its closing quote
// (or the line's end) with the quotes removed.
std::vector<std::string> words_of(std::string_view line) {
    // A quoted word may be empty and still counts, so `TITLE ""` gives two words. A quote in the
    // middle of an unquoted word is kept as an ordinary character.
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size()) return words;
        if (line[at] == '"') {
            const std::size_t close = line.find('"', at + 1);
            const std::size_t end = close == std::string_view::npos ? line.size() : close;
            words.emplace_back(line.substr(at + 1, end - at - 1));
            // With no closing quote this lands one past the end of the line, which the `>=` test
            // above accepts.
            at = end + 1;
        } else {
            const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
            words.emplace_back(line.substr(at, end - at));
            at = end;
        }
    }
}

// A whole number of at most `digits` digits; -1 when `text` is not one.
long number_of(std::string_view text, std::size_t digits) {
    // The digit limit also keeps `value` from overflowing. Signs and spaces are refused, as is
    // empty text.
    if (text.empty() || text.size() > digits) return -1;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "mm:ss:ff" in CD frames; -1 when it is no such time.
std::int64_t cd_time(std::string_view text) {
    const std::size_t first = text.find(':');
    // A missing first colon is passed on as `npos`, so one test below catches both.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return -1;
    // Minutes may take four digits, since a sheet can describe a file far longer than a CD.
    const long minutes = number_of(text.substr(0, first), 4);
    const long seconds = number_of(text.substr(first + 1, second - first - 1), 2);
    const long frames = number_of(text.substr(second + 1), 2);
    if (minutes < 0 || seconds < 0 || seconds >= 60 || frames < 0 || frames >= cd_frames_per_second) return -1;
    // 03:12:40 gives (3 × 60 + 12) × 75 + 40 = 14440. A third colon is refused earlier, as it ends
    // up in the frames text and is no digit.
    return (std::int64_t{minutes} * 60 + seconds) * cd_frames_per_second + frames;
}

std::string two_digits(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// A position as the sheet writes it: "03:12:40" for CD frames, "sample 8467200" for a block's samples.
std::string position_text(const cue_sheet& sheet, std::int64_t position) {
    if (sheet.in_samples) return "sample " + std::to_string(position);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld",
                  static_cast<long long>(position / cd_frames_per_second / 60),
                  static_cast<long long>(position / cd_frames_per_second % 60),
                  static_cast<long long>(position % cd_frames_per_second));
    return text;
}

std::string index_text(const cue_sheet& sheet, const cue_index& index) {
    return "INDEX " + two_digits(index.number) + " at " + position_text(sheet, index.position);
}

// Throws unless `track` has an INDEX 01.
void check_start(const cue_sheet& sheet, const cue_track& track) {
    // `cue_track::start` depends on this having passed for the track.
    if (std::none_of(track.indexes.begin(), track.indexes.end(), [](const cue_index& i) { return i.number == 1; }))
        throw cli_error(sheet_message(sheet, track.line, "TRACK " + two_digits(track.number) + " has no INDEX 01"));
}

// Adds `index` to `track`, the sheet's last track; throws unless it follows the sheet's indexes in order.
void add_index(const cue_sheet& sheet, cue_track& track, const cue_index& index) {
    auto fault = [&](const std::string& text) { throw cli_error(sheet_message(sheet, index.line, text)); };
    // Numbers must rise within a track but may skip; the same number twice is refused.
    if (!track.indexes.empty() && index.number <= track.indexes.back().number)
        fault("INDEX " + two_digits(index.number) + " after INDEX " + two_digits(track.indexes.back().number) +
              ": indexes out of order");
    // A track may open with INDEX 00, its pregap, or go straight to INDEX 01.
    if (track.indexes.empty() && index.number > 1) fault("INDEX " + two_digits(index.number) + " before INDEX 01");
    // The index before it in the same file, in this track or an earlier one, and where a track starts, the
    // start of the track before: a track starting where that one does would leave it empty.
    const cue_index* before = nullptr;
    // The loop has no early exit, so `before` ends as the latest index in that file. Positions in
    // different files are not compared, as each file counts from its own start.
    for (const cue_track& t : sheet.tracks)
        for (const cue_index& i : t.indexes)
            if (i.file == index.file) before = &i;
    // The track before has been through `check_start` by now, so its `start()` is valid.
    const cue_index* previous_start =
        index.number == 1 && sheet.tracks.size() > 1 ? &sheet.tracks[sheet.tracks.size() - 2].start() : nullptr;
    const bool empties_previous =
        previous_start && previous_start->file == index.file && previous_start->position == index.position;
    if (empties_previous) before = previous_start;
    // Equal positions are accepted otherwise: INDEX 00 and INDEX 01 of one track may coincide,
    // which is a pregap of no length.
    if (before && (index.position < before->position || empties_previous))
        fault(index_text(sheet, index) + " is not after " + index_text(sheet, *before) +
              (before->line > 0 ? " (line " + std::to_string(before->line) + ")" : "") + ": indexes out of order");
    // Added after all the checks, so the indexes kept so far are in order, and the next call can
    // rely on that.
    track.indexes.push_back(index);
}

// What a sheet states before its first TRACK belongs to the disc, after it to that track.
class sheet_reader {
public:
    explicit sheet_reader(const std::string& name) { sheet_.name = name; }

    void read_line(int number, std::string_view line) {
        // Remembered for `fail` and for the files, tracks and indexes stored from this line.
        line_ = number;
        // Checked before the line is split, so names, titles and error messages built from it are
        // valid UTF-8. The column counts bytes, not characters.
        if (const std::size_t bad = first_invalid_utf8(line); bad != std::string_view::npos) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(line[bad]));
            fail("the text is not UTF-8 (byte " + std::string(byte) + " at column " + std::to_string(bad + 1) + ")");
        }
        const std::vector<std::string> words = words_of(line);
        if (words.empty()) return;
        const std::string& command = words[0];
        // A command without its argument reads as an empty one, so a bare TITLE clears the title.
        const std::string argument = words.size() > 1 ? words[1] : "";
        // Null until the first TRACK, which is how the lines below tell disc facts from track
        // facts.
        cue_track* track = sheet_.tracks.empty() ? nullptr : &sheet_.tracks.back();
        if (same_ignoring_ascii_case(command, "REM")) {
            // Remarks inside a track are ignored, as are those too short to hold a key and a
            // value.
            if (track || words.size() < 3) return;
            if (same_ignoring_ascii_case(argument, "DATE")) sheet_.date = words[2];
            if (same_ignoring_ascii_case(argument, "DISCNUMBER")) sheet_.disc_number = words[2];
        } else if (same_ignoring_ascii_case(command, "TITLE")) {
            (track ? track->title : sheet_.title) = argument;
        } else if (same_ignoring_ascii_case(command, "PERFORMER")) {
            (track ? track->performer : sheet_.performer) = argument;
        } else if (same_ignoring_ascii_case(command, "FILE")) {
            read_file(words);
        } else if (same_ignoring_ascii_case(command, "TRACK")) {
            read_track(words);
        } else if (same_ignoring_ascii_case(command, "INDEX")) {
            read_index(words);
        }
    }

    cue_sheet finish() {
        if (sheet_.tracks.empty()) throw cli_error(sheet_message(sheet_, 0, "holds no TRACK"));
        // `read_track` checks each track when the next one begins; the last has no successor, so
        // it is checked here.
        check_start(sheet_, sheet_.tracks.back());
        // Moves the sheet out, so the reader is spent after this call.
        return std::move(sheet_);
    }

private:
    [[noreturn]] void fail(const std::string& fault) const { throw cli_error(sheet_message(sheet_, line_, fault)); }

    void read_file(const std::vector<std::string>& words) {
        // FILE "name" TYPE; an unquoted name with spaces runs to the type.
        if (words.size() < 2) fail("FILE names no file");
        std::string name = words[1];
        // The last word is taken as the type: `FILE my song.wav WAVE` gives "my song.wav". Runs of
        // spaces between the words come back as one.
        for (std::size_t i = 2; i + 1 < words.size(); ++i) name += " " + words[i];
        // The cast matters where `char` is signed: bytes of non-ASCII letters would be negative
        // and pass for control characters.
        if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            fail("FILE names a file with a control character in its name");
        sheet_.files.push_back({name, line_});
    }

    void read_track(const std::vector<std::string>& words) {
        if (sheet_.files.empty()) fail("TRACK before any FILE");
        // Must come before the new track is added, because `add_index` asks the track before for
        // its start.
        if (!sheet_.tracks.empty()) check_start(sheet_, sheet_.tracks.back());
        const long number = words.size() > 1 ? number_of(words[1], 2) : -1;
        if (number < 1) fail("TRACK needs a number from 1 to 99");
        // Numbers may start anywhere and leave gaps, but must rise.
        if (!sheet_.tracks.empty() && number <= sheet_.tracks.back().number)
            fail("TRACK " + two_digits(static_cast<int>(number)) + " after TRACK " +
                 two_digits(sheet_.tracks.back().number) + ": track numbers out of order");
        const std::string type = words.size() > 2 ? words[2] : "";
        if (!same_ignoring_ascii_case(type, "AUDIO"))
            fail("TRACK " + two_digits(static_cast<int>(number)) + " is " + (type.empty() ? "of no type" : type) +
                 "; only AUDIO tracks play");
        sheet_.tracks.push_back({static_cast<int>(number), {}, {}, {}, line_});
    }

    void read_index(const std::vector<std::string>& words) {
        if (sheet_.tracks.empty()) fail("INDEX before any TRACK");
        cue_track& track = sheet_.tracks.back();
        const long number = words.size() > 1 ? number_of(words[1], 2) : -1;
        if (number < 0) fail("INDEX needs a number from 0 to 99");
        // A missing time is treated like a malformed one and gets the same message, with empty
        // quotes.
        const std::int64_t position = words.size() > 2 ? cd_time(words[2]) : -1;
        if (position < 0)
            fail("INDEX " + two_digits(static_cast<int>(number)) + ": \"" + (words.size() > 2 ? words[2] : "") +
                 "\" is no time (mm:ss:ff, seconds below 60, frames below 75)");
        // An index belongs to the latest FILE, which may have come after its TRACK line; that is
        // how a pregap ends up in one file and INDEX 01 in the next. The subtraction cannot wrap,
        // since a track needs a FILE before it.
        add_index(sheet_, track, {static_cast<int>(number), position, sheet_.files.size() - 1, line_});
    }

    cue_sheet sheet_;
    int line_ = 0;
};

}  // namespace

const cue_index& cue_track::start() const {
    // The result is used without a test for the end, so the track must have an INDEX 01. The
    // reference lasts as long as `indexes` is not changed.
    return *std::find_if(indexes.begin(), indexes.end(), [](const cue_index& i) { return i.number == 1; });
}

bool is_cue_sheet(const std::string& path) {
    // The length test comes first, as `size() - 4` would wrap round on a shorter path.
    return path.size() >= 4 && same_ignoring_ascii_case(std::string_view(path).substr(path.size() - 4), ".cue");
}

std::string sheet_message(const cue_sheet& sheet, int line, const std::string& fault) {
    std::string message = sheet.name;
    if (line > 0) {
        message += ':';
        message += std::to_string(line);
    }
    message += ": ";
    message += fault;
    return message;
}

cue_sheet parse_cue_sheet(const std::string& text, const std::string& name) {
    std::string_view rest(text);
    // A byte order mark left in place would become part of the first word, and that command would
    // go unrecognised.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    sheet_reader reader(name);
    // Blank lines are counted too, so the numbers match what an editor shows.
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        reader.read_line(number, line);
        // Steps over the newline as well; the limit covers a last line that has none.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return reader.finish();
}

std::optional<cue_sheet> read_flac_cue_sheet(const std::string& path) {
    FLAC__StreamMetadata* block = nullptr;
    // A file without a block and one that cannot be read both count as having no sheet.
    if (!FLAC__metadata_get_cuesheet(path.c_str(), &block) || !block) return std::nullopt;
    cue_sheet sheet;
    sheet.name = path + ":cue sheet block";
    sheet.in_samples = true;
    // The block describes the file it sits in, so that is file 0 for each index added below.
    sheet.files.push_back({path, 0});
    const FLAC__StreamMetadata_CueSheet& cue = block->data.cue_sheet;
    try {
        for (std::uint32_t t = 0; t < cue.num_tracks; ++t) {
            const FLAC__StreamMetadata_CueSheet_Track& track = cue.tracks[t];
            // The lead-out (170 on a CD, 255 otherwise) only marks where the disc ends.
            if (track.number == 170 || track.number == 255 || track.num_indices == 0) continue;
            if (track.type != 0) continue;  // a data track: nothing to play
            sheet.tracks.push_back({track.number, {}, {}, {}, 0});
            // Index offsets in the block count from the start of their track, so the track's
            // offset is added to get a position in the file.
            for (std::uint32_t i = 0; i < track.num_indices; ++i)
                add_index(
                    sheet, sheet.tracks.back(),
                    {track.indices[i].number, static_cast<std::int64_t>(track.offset + track.indices[i].offset), 0, 0});
            check_start(sheet, sheet.tracks.back());
        }
    } catch (...) {
        // The block came from the C library and has no owner to release it when `add_index` or
        // `check_start` throws.
        FLAC__metadata_object_delete(block);
        throw;
    }
    FLAC__metadata_object_delete(block);
    // A block with nothing but data tracks or a lead-out is treated as no sheet at all.
    if (sheet.tracks.empty()) return std::nullopt;
    return sheet;
}

// At 32000 Hz one CD frame is 426.67 samples: (1 × 32000 × 2 + 75) / 150 gives 427, where plain
// division would give 426. Adding half the divisor rounds correctly because positions are not
// negative.
std::int64_t sheet_samples(const cue_sheet& sheet, std::int64_t position, std::uint32_t rate) {
    if (sheet.in_samples) return position;
    // position × rate / 75, rounded to the nearest sample: exact where 75 divides the rate (588 samples a
    // frame at 44.1 kHz, 640 at 48 kHz).
    return (position * rate * 2 + cd_frames_per_second) / (2 * cd_frames_per_second);
}

std::vector<file_range> track_ranges(const cue_sheet& sheet, std::size_t track,
                                     const std::vector<cue_file_facts>& files) {
    // `files` must run parallel to `sheet.files`, as one index number serves for both.
    auto at = [&](const cue_index& index) { return sheet_samples(sheet, index.position, files[index.file].rate); };
    for (const cue_index& index : sheet.tracks[track].indexes) {
        const cue_file_facts& file = files[index.file];
        const std::int64_t frames = file.probed.frames;
        // An index may sit exactly at the end of its file, except INDEX 01, which would leave the
        // track no audio there. When the length is unknown, at -1, nothing can be checked.
        if (frames >= 0 && (at(index) > frames || (index.number == 1 && at(index) == frames)))
            throw cli_error(sheet_message(
                sheet, index.line,
                (sheet.in_samples ? "track " + std::to_string(sheet.tracks[track].number) + ": " : std::string()) +
                    index_text(sheet, index) + " is past the end of " + sheet.files[index.file].name + " (" +
                    clock_text(frames, file.rate, 3) + ")"));
    }
    auto same_format = [&](std::size_t a, std::size_t b) {
        return files[a].rate == files[b].rate && files[a].channels == files[b].channels;
    };
    auto range_of = [&](std::size_t file, std::int64_t first, std::int64_t end) {
        return file_range{files[file].path, first, end, files[file].probed};
    };
    // Where this track starts: its INDEX 01, or the start of its file when its pregap could not join the
    // track before.
    const cue_index& start = sheet.tracks[track].start();
    // Audio ahead of the first track's INDEX 01 falls in no range.
    std::int64_t first = at(start);
    if (track > 0) {
        const std::size_t before = sheet.tracks[track - 1].start().file;
        // The counterpart of the last step below: a pregap at the head of a new file goes to the
        // track before when the formats match, and to this track when they do not, so it plays
        // once either way.
        if (before != start.file && !same_format(before, start.file)) first = 0;
    }
    std::vector<file_range> ranges;
    if (track + 1 == sheet.tracks.size()) {
        // An end of -1 means to the end of the file, whose length may not be known.
        ranges.push_back(range_of(start.file, first, -1));
        return ranges;
    }
    const cue_index& next = sheet.tracks[track + 1].start();
    if (next.file == start.file) {
        // The end is the first sample of the next track, so the two meet without gap or overlap.
        // If the next INDEX 01 is at 03:12:40 in a 44.1 kHz file, both use 14440 × 588 = 8490720.
        ranges.push_back(range_of(start.file, first, at(next)));
        return ranges;
    }
    ranges.push_back(range_of(start.file, first, -1));
    // Files lying between the two starts hold no INDEX 01, so they belong whole to this track.
    for (std::size_t file = start.file + 1; file < next.file; ++file) ranges.push_back(range_of(file, 0, -1));
    // If the next track's INDEX 01 is at 00:02:00 in a 44.1 kHz file of the same format, its first
    // 150 × 588 = 88200 samples are played at the end of this one.
    if (at(next) > 0 && same_format(start.file, next.file)) ranges.push_back(range_of(next.file, 0, at(next)));
    return ranges;
}

std::vector<tag_field> sheet_track_fields(const cue_sheet& sheet, std::size_t track,
                                          const std::vector<tag_field>& fields) {
    const cue_track& t = sheet.tracks[track];
    // A track without a performer of its own takes the disc's.
    const std::string artist = !t.performer.empty() ? t.performer : sheet.performer;
    // Each name the sheet gives a value to, with the names that would say the same otherwise.
    const std::pair<std::vector<const char*>, std::string> given[] = {
        {{"ALBUM"}, sheet.title},
        {{"ALBUMARTIST", "ALBUM ARTIST"}, sheet.performer},
        {{"ARTIST"}, artist},
        {{"TITLE"}, t.title},
        {{"TRACKNUMBER"}, std::to_string(t.number)},
        {{"DISCNUMBER"}, sheet.disc_number},
        {{"DATE"}, sheet.date}};
    std::vector<tag_field> out;
    // Tells whether the sheet overrides a field of the file. An empty value in the sheet overrides
    // nothing, so a file's DATE survives when the sheet has none.
    auto replaced = [&](const std::string& name) {
        for (const auto& [names, value] : given)
            if (!value.empty())
                for (const char* n : names)
                    if (same_ignoring_ascii_case(name, n)) return true;
        return false;
    };
    // The file's remaining fields keep their order and come before those of the sheet.
    for (const tag_field& field : fields)
        if (!replaced(field.first)) out.push_back(field);
    // Written under the first name of each set; the others serve to remove duplicates, so a file's
    // "ALBUM ARTIST" gives way to one ALBUMARTIST.
    for (const auto& [names, value] : given)
        if (!value.empty()) out.emplace_back(names.front(), value);
    return out;
}
