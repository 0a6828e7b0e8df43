#include "cli/input/cue_sheet.h"

#include <FLAC/metadata.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "cli/common/ascii_text.h"
#include "cli/common/cli_error.h"
#include "cli/common/file_util.h"
#include "cli/common/markup_text.h"
#include "cli/common/time_text.h"
#include "cli/common/warnings.h"
#include "cli/input/playlist.h"
#include "cli/input/windows_path.h"

namespace {

constexpr std::int64_t cd_frames_per_second = 75;
// A cue sheet of 99 tracks is a few kilobytes; a file this much larger is no cue sheet.
constexpr std::size_t max_sheet_bytes = 1 << 20;

// Windows-1252's characters for the bytes 0x80 to 0x9F; the five it leaves undefined stay C1 controls.
constexpr char32_t cp1252_high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string from_cp1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        append_utf8(out, byte >= 0x80 && byte < 0xA0 ? cp1252_high[byte - 0x80] : char32_t{byte});
    }
    return out;
}

// UTF-16 in the byte order `encoding` names ("UTF-16LE", "UTF-16BE") as UTF-8, through iconv.
std::string from_utf16(std::string_view bytes, const char* encoding, const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw cli_error(file_message(name, "cannot convert UTF-16 text"));
    std::string out(bytes.size() * 2 + 4, '\0');
    std::string in(bytes);
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    const std::size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1))
        throw cli_error(
            file_message(name, "the text is not UTF-16 (" +
                                   std::string(errno == EINVAL ? "it ends inside a character" : "a broken character") +
                                   " at byte " + std::to_string(in_at - in.data() + 2) + ")"));
    out.resize(out.size() - out_left);
    return out;
}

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

std::string sheet_text(const std::string& bytes, const std::string& name) {
    const std::string_view view(bytes);
    if (view.substr(0, 3) == "\xEF\xBB\xBF") return bytes;
    if (view.substr(0, 2) == "\xFF\xFE") return from_utf16(view.substr(2), "UTF-16LE", name);
    if (view.substr(0, 2) == "\xFE\xFF") return from_utf16(view.substr(2), "UTF-16BE", name);
    if (first_invalid_utf8(view) == std::string_view::npos) return bytes;
    report_warning(file_message(name, "is not UTF-8; read as Windows-1252"));
    return from_cp1252(view);
}

cue_sheet parse_cue_sheet(const std::string& text, const std::string& name) {
    std::string_view rest(text);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    sheet_reader reader(name);
    // A line ends at LF, at CRLF, or at a CR alone, as a classic Mac wrote its sheets.
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
        reader.read_line(number, rest.substr(0, end));
        const bool crlf = end + 1 < rest.size() && rest[end] == '\r' && rest[end + 1] == '\n';
        rest.remove_prefix(std::min(end + (crlf ? 2 : 1), rest.size()));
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

namespace {

// Extensions of the audio files a sheet's image may have been compressed or converted to.
constexpr const char* audio_extensions[] = {".flac", ".wav",  ".wv",  ".ape", ".tta", ".tak", ".aiff",
                                            ".aif",  ".aifc", ".w64", ".caf", ".mp3", ".ogg", ".oga",
                                            ".opus", ".m4a",  ".mp4", ".aac", ".mpc", ".wma"};

bool is_audio_extension(const std::string& extension) {
    return std::any_of(std::begin(audio_extensions), std::end(audio_extensions),
                       [&](const char* e) { return same_ignoring_ascii_case(extension, e); });
}

// The one regular file beside `missing` with its name and another audio extension; "" when there are none
// or several.
std::string same_name_other_extension(const std::filesystem::path& missing) {
    if (!is_audio_extension(missing.extension().string())) return {};
    std::error_code error;
    std::string found;
    const std::filesystem::path folder = missing.has_parent_path() ? missing.parent_path() : ".";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path& p = entry.path();
        if (p.stem() != missing.stem() || !is_audio_extension(p.extension().string())) continue;
        if (!entry.is_regular_file(error)) continue;
        if (!found.empty()) return {};
        found = p.lexically_normal().string();
    }
    return found;
}

// A sheet's FILE as a path: relative to the sheet's folder, a Windows sheet's backslashes as slashes
// where the name as written names nothing. It names a file to read and nothing else; what is not a
// regular file (a folder, a device, a pipe that would block the run) is refused before it is opened.
std::string sheet_file_path(const cue_sheet& sheet, const cue_file& file, const std::filesystem::path& folder) {
    auto fault = [&](const std::string& text) {
        return cli_error(sheet_message(sheet, file.line, "FILE \"" + file.name + "\": " + text));
    };
    if (is_url(file.name)) throw fault("is a URL; only local files play");
    std::string text = path_of_written_name(folder, file.name).lexically_normal().string();
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(text, error);
    if (!std::filesystem::exists(status)) {
        // A sheet written for album.wav and kept beside the album.flac it was compressed to; a sheet made
        // on Windows names it with backslashes.
        std::string slashed = file.name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        const std::string other = same_name_other_extension((folder / slashed).lexically_normal().string());
        if (other.empty()) throw fault("no such file");
        report_warning(sheet_message(sheet, file.line,
                                     "FILE \"" + file.name + "\": no such file; playing " +
                                         std::filesystem::path(other).filename().string() + " beside it instead"));
        text = other;
        status = std::filesystem::status(text, error);
    }
    if (!std::filesystem::is_regular_file(status)) throw fault("is not a regular file");
    return text;
}

// The reason in an opener's "path: reason" message, for a message that names the file otherwise.
std::string reason_of(const cli_error& error, const std::string& path) {
    const std::string message = error.what();
    return message.rfind(path + ": ", 0) == 0 ? message.substr(path.size() + 2) : message;
}

// The sheet's tracks over the files `opened` gave, in the order of its FILE lines.
std::vector<sheet_track> tracks_over(const cue_sheet& sheet, const std::string& location,
                                     const std::vector<opened_sheet_file>& opened) {
    std::vector<cue_file_facts> facts;
    for (const opened_sheet_file& file : opened) facts.push_back(file.facts);
    std::vector<sheet_track> tracks;
    for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
        const cue_track& track = sheet.tracks[t];
        const std::size_t file = track.start().file;
        tracks.push_back({sheet.name, location, static_cast<std::uint32_t>(t + 1), track.number, track.title, file,
                          track_ranges(sheet, t, facts), sheet_track_fields(sheet, t, opened[file].fields)});
    }
    return tracks;
}

}  // namespace

std::vector<sheet_track> cue_file_tracks(const std::string& path, const sheet_file_opener& open) {
    const cue_sheet sheet =
        parse_cue_sheet(sheet_text(read_small_file(path, max_sheet_bytes, "a cue sheet"), path), path);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::vector<opened_sheet_file> opened;
    for (const cue_file& file : sheet.files) {
        const std::string found = sheet_file_path(sheet, file, folder);
        try {
            opened.push_back(open(found));
        } catch (const cli_error& error) {
            throw cli_error(sheet_message(sheet, file.line, "FILE \"" + file.name + "\": " + reason_of(error, found)));
        }
    }
    return tracks_over(sheet, path, opened);
}

std::vector<sheet_track> image_sheet_tracks(const std::string& path, const std::optional<std::string>& tagged,
                                            bool flac, const sheet_file_opener& open) {
    std::optional<cue_sheet> sheet;
    if (tagged)
        sheet = parse_cue_sheet(*tagged, path + ":CUESHEET");
    else if (flac)
        sheet = read_flac_cue_sheet(path);
    if (!sheet) return {};
    // Its FILE names the image itself, whatever it says; a second FILE would restart the places.
    if (sheet->files.size() > 1)
        throw cli_error(sheet_message(*sheet, sheet->files[1].line,
                                      "a second FILE; a sheet in a file's own tags plays that file alone"));
    for (cue_file& named : sheet->files) named.name = std::filesystem::path(path).filename().string();
    return tracks_over(*sheet, path, {open(path)});
}
