// Cue sheets: what a sheet's text says, each fault of a bad sheet on one line with its line, the
// ranges of files each track plays, and an image cut at its INDEX 01 places that comes back bit for
// bit when the processor only delays it, whether the sheet is a .cue beside it or in its own tags,
// at one and at several decoding threads.
#include "cli/input/cue_sheet.h"

#include <gtest/gtest.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavpackfile.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "cli/common/cli_error.h"
#include "cli/common/warnings.h"
#include "cli_test_support.h"

namespace {

// A sheet in a line of text: the disc, then each file and track with its indexes (number@position/file).
std::string summary(const cue_sheet& sheet) {
    std::ostringstream out;
    out << "'" << sheet.title << "' by '" << sheet.performer << "', date '" << sheet.date << "', disc '"
        << sheet.disc_number << "';";
    for (const cue_file& file : sheet.files) out << " FILE '" << file.name << "'@" << file.line;
    for (const cue_track& track : sheet.tracks) {
        out << "; " << track.number << " '" << track.title << "' '" << track.performer << "'@" << track.line;
        for (const cue_index& index : track.indexes)
            out << " " << index.number << "@" << index.position << "/" << index.file;
    }
    return out.str();
}

struct sheet_case {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const sheet_case& c, std::ostream* os) { *os << c.name; }

const sheet_case sheet_cases[] = {
    {"one_image_with_a_pregap",
     "REM GENRE Ambient\nREM DATE 1999\nREM DISCNUMBER 2\nPERFORMER \"The Band\"\nTITLE \"Blue Hours\"\n"
     "FILE \"image.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
     "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    PERFORMER \"Guest\"\n    INDEX 00 03:10:20\n    INDEX 01 03:12:40\n"
     "  TRACK 03 AUDIO\n    INDEX 01 07:00:74\n",
     "'Blue Hours' by 'The Band', date '1999', disc '2'; FILE 'image.flac'@6; 1 'One' ''@7 1@0/0; "
     "2 'Two' 'Guest'@10 0@14270/0 1@14440/0; 3 '' ''@15 1@31574/0"},
    {"a_file_per_track_whose_next_file_opens_with_the_pregap",
     "TITLE \"A\"\nFILE \"1.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
     "FILE \"2.flac\" WAVE\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
     "'A' by '', date '', disc ''; FILE '1.flac'@2 FILE '2.flac'@5; 1 '' ''@3 1@0/0; 2 '' ''@6 0@0/1 1@150/1"},
    {"a_pregap_at_the_end_of_the_file_before",
     "FILE \"1.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 04:00:00\n"
     "FILE \"2.wav\" WAVE\n    INDEX 01 00:00:00\n",
     "'' by '', date '', disc ''; FILE '1.wav'@1 FILE '2.wav'@6; 1 '' ''@2 1@0/0; 2 '' ''@4 0@18000/0 1@0/1"},
    {"a_byte_order_mark_crlf_lower_case_and_commands_it_passes_over",
     "\xEF\xBB\xBF"
     "catalog 0000000000000\r\ntitle \"\xC3\x89t\xC3\xA9\"\r\nrem comment \"ExactAudioCopy\"\r\n"
     "file my image.wav wave\r\n  track 1 audio\r\n    flags DCP\r\n    isrc ABCDE1234567\r\n"
     "    songwriter \"S\"\r\n    pregap 00:02:00\r\n    index 1 00:00:01\r\n",
     "'\xC3\x89t\xC3\xA9' by '', date '', disc ''; FILE 'my image.wav'@4; 1 '' ''@5 1@1/0"},
    // A classic Mac wrote CR alone; one sheet may mix all three ends.
    {"cr_only_line_ends",
     "TITLE \"A\"\rFILE \"a.wav\" WAVE\r  TRACK 01 AUDIO\r    INDEX 01 00:00:00\r  TRACK 02 AUDIO\r"
     "    INDEX 01 00:01:00\r",
     "'A' by '', date '', disc ''; FILE 'a.wav'@2; 1 '' ''@3 1@0/0; 2 '' ''@5 1@75/0"},
    {"cr_lf_and_crlf_in_one_sheet", "TITLE \"A\"\r\nFILE \"a.wav\" WAVE\r  TRACK 01 AUDIO\n\n    INDEX 01 00:00:00\r\r",
     "'A' by '', date '', disc ''; FILE 'a.wav'@2; 1 '' ''@3 1@0/0"},
};

class cue_sheet_reads : public ::testing::TestWithParam<sheet_case> {};

TEST_P(cue_sheet_reads, as_written) {
    EXPECT_EQ(summary(parse_cue_sheet(GetParam().text, "a.cue")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(cli, cue_sheet_reads, ::testing::ValuesIn(sheet_cases),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr const char* head = "TITLE \"A\"\nFILE \"a.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";

const sheet_case bad_sheet_cases[] = {
    {"text_that_is_not_utf8", std::string(head) + "  TRACK 02 AUDIO\n    TITLE \"Caf\xE9\"\n",
     "a.cue:6: the text is not UTF-8 (byte 0xE9 at column 15)"},
    {"indexes_out_of_order_across_tracks",
     std::string(head) + "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n"
                         "  TRACK 03 AUDIO\n    INDEX 01 00:09:74\n",
     "a.cue:8: INDEX 01 at 00:09:74 is not after INDEX 01 at 00:10:00 (line 6): indexes out of order"},
    {"a_track_starting_where_the_one_before_does", std::string(head) + "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
     "a.cue:6: INDEX 01 at 00:00:00 is not after INDEX 01 at 00:00:00 (line 4): indexes out of order"},
    {"a_pregap_after_the_start", std::string(head) + "    INDEX 00 00:00:00\n",
     "a.cue:5: INDEX 00 after INDEX 01: indexes out of order"},
    {"a_time_of_61_seconds", std::string(head) + "  TRACK 02 AUDIO\n    INDEX 01 00:61:00\n",
     "a.cue:6: INDEX 01: \"00:61:00\" is no time (mm:ss:ff, seconds below 60, frames below 75)"},
    {"a_time_of_75_frames", std::string(head) + "  TRACK 02 AUDIO\n    INDEX 01 00:10:75\n",
     "a.cue:6: INDEX 01: \"00:10:75\" is no time"},
    {"a_track_before_any_file", "TITLE \"A\"\nTRACK 01 AUDIO\n", "a.cue:2: TRACK before any FILE"},
    {"a_track_without_its_start", std::string(head) + "  TRACK 02 AUDIO\n    INDEX 00 00:05:00\n  TRACK 03 AUDIO\n",
     "a.cue:5: TRACK 02 has no INDEX 01"},
    {"a_last_track_without_its_start", std::string(head) + "  TRACK 02 AUDIO\n", "a.cue:5: TRACK 02 has no INDEX 01"},
    {"a_data_track", std::string(head) + "  TRACK 02 MODE1/2352\n",
     "a.cue:5: TRACK 02 is MODE1/2352; only AUDIO tracks play"},
    {"track_numbers_out_of_order", std::string(head) + "  TRACK 01 AUDIO\n",
     "a.cue:5: TRACK 01 after TRACK 01: track numbers out of order"},
    {"no_track", "TITLE \"A\"\nFILE \"a.flac\" WAVE\n", "a.cue: holds no TRACK"},
    {"a_file_name_with_a_control_character", std::string("FILE \"a.flac\0x\" WAVE\n", 21),
     "a.cue:1: FILE names a file with a control character in its name"},
};

class bad_cue_sheet : public ::testing::TestWithParam<sheet_case> {};

TEST_P(bad_cue_sheet, is_refused_naming_the_line_and_the_fault) {
    try {
        parse_cue_sheet(GetParam().text, "a.cue");
        ADD_FAILURE() << "read without a fault";
    } catch (const cli_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind(GetParam().expected, 0), 0u) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(cli, bad_cue_sheet, ::testing::ValuesIn(bad_sheet_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct text_case {
    const char* name;
    std::string bytes;
    std::string text;  // as UTF-8
    bool warned;       // one warning naming the sheet
};

void PrintTo(const text_case& c, std::ostream* os) { *os << c.name; }

const text_case text_cases[] = {
    {"utf8_as_it_is", "TITLE \"Caf\xC3\xA9\"\n", "TITLE \"Caf\xC3\xA9\"\n", false},
    {"utf8_with_its_mark", "\xEF\xBB\xBFTITLE \"A\"", "\xEF\xBB\xBFTITLE \"A\"", false},
    {"utf16_little_endian", std::string("\xFF\xFET\0\xE9\0\xAC\x20\n\0", 10), "T\xC3\xA9\xE2\x82\xAC\n", false},
    {"utf16_big_endian", std::string("\xFE\xFF\0T\0\xE9\x20\xAC\0\n", 10), "T\xC3\xA9\xE2\x82\xAC\n", false},
    {"utf16_surrogate_pair", std::string("\xFF\xFE\x3D\xD8\x35\xDE", 6), "\xF0\x9F\x98\xB5", false},
    // é, the euro sign and curly quotes (0x93, 0x94) as the Windows code page has them; 0x81 has no character there.
    {"windows_1252",
     "TITLE \x93"
     "Caf\xE9 \x80\x94\x81\"\n",
     "TITLE \xE2\x80\x9C"
     "Caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x9D\xC2\x81\"\n",
     true},
};

class cue_sheet_text : public ::testing::TestWithParam<text_case> {};

TEST_P(cue_sheet_text, becomes_utf8) {
    std::vector<std::string> warnings;
    set_warning_handler([&](const std::string& text) { warnings.push_back(text); });
    EXPECT_EQ(sheet_text(GetParam().bytes, "a.cue"), GetParam().text);
    set_warning_handler(nullptr);
    if (GetParam().warned) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "a.cue: is not UTF-8; read as Windows-1252");
    } else {
        EXPECT_TRUE(warnings.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(cli, cue_sheet_text, ::testing::ValuesIn(text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(cue_sheet_text, refuses_utf16_cut_inside_a_character) {
    try {
        sheet_text(std::string("\xFF\xFET\0\xE9", 5), "a.cue");
        ADD_FAILURE() << "no fault";
    } catch (const cli_error& error) {
        EXPECT_STREQ(error.what(), "a.cue: the text is not UTF-16 (it ends inside a character at byte 4)");
    }
}

// Where each track's audio lies, over files of 10 minutes at 44.1 kHz unless a case says otherwise.
std::string ranges_text(const cue_sheet& sheet, const std::vector<cue_file_facts>& files) {
    std::string text;
    for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
        text += t ? " |" : "";
        for (const file_range& r : track_ranges(sheet, t, files))
            text += " " + r.path + "[" + std::to_string(r.first) + "," + std::to_string(r.end) + ")";
    }
    return text;
}

cue_file_facts file_of(const std::string& path, std::uint32_t rate = 44100, std::uint32_t channels = 2) {
    return {path, rate, channels, {16, 600 * std::int64_t{rate}, 0}};
}

TEST(cue_sheet_ranges, run_from_each_index_01_to_the_next_and_take_the_pregap_to_the_track_before) {
    // An image: audio before track 1's INDEX 01 is not played; track 2's pregap ends track 1.
    EXPECT_EQ(ranges_text(parse_cue_sheet(std::string("FILE \"i.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:33\n"
                                                      "  TRACK 02 AUDIO\n    INDEX 00 00:08:10\n    INDEX 01 "
                                                      "00:09:47\n"),
                                          "a.cue"),
                          {file_of("i.flac")}),
              " i.flac[19404,424536) | i.flac[424536,-1)");
    // A file per track: the pregap that opens the next file joins the track before; then that file's format
    // differs (48 kHz), and its pregap plays at the start of its own track instead.
    const cue_sheet per_file = parse_cue_sheet(
        "FILE \"1.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nFILE \"2.flac\" WAVE\n  TRACK 02 AUDIO\n"
        "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\nFILE \"3.flac\" WAVE\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n"
        "    INDEX 01 00:01:00\n",
        "a.cue");
    EXPECT_EQ(ranges_text(per_file, {file_of("1.flac"), file_of("2.flac"), file_of("3.flac", 48000)}),
              " 1.flac[0,-1) 2.flac[0,88200) | 2.flac[88200,-1) | 3.flac[0,-1)");
    // The pregap at the end of the file before belongs to track 1, which runs to that file's end.
    EXPECT_EQ(ranges_text(parse_cue_sheet(sheet_cases[2].text, "a.cue"), {file_of("1.wav"), file_of("2.wav")}),
              " 1.wav[0,-1) | 2.wav[0,-1)");
}

TEST(cue_sheet_ranges, turn_cd_frames_into_samples_of_any_rate) {
    const cue_sheet sheet = parse_cue_sheet(head, "a.cue");
    // 588 samples a frame at 44.1 kHz, 640 at 48 kHz; at 8 kHz a frame is 106 2/3 samples, rounded.
    EXPECT_EQ(sheet_samples(sheet, 75, 44100), 44100);
    EXPECT_EQ(sheet_samples(sheet, 33, 44100), 33 * 588);
    EXPECT_EQ(sheet_samples(sheet, 33, 48000), 33 * 640);
    EXPECT_EQ(sheet_samples(sheet, 1, 8000), 107);
    EXPECT_EQ(sheet_samples(sheet, 2, 8000), 213);
    EXPECT_EQ(sheet_samples(sheet, 3, 8000), 320);
}

TEST(cue_sheet_ranges, refuse_an_index_past_the_end_of_its_file) {
    const cue_sheet sheet = parse_cue_sheet(std::string(head) + "  TRACK 02 AUDIO\n    INDEX 01 10:00:01\n", "a.cue");
    try {
        track_ranges(sheet, 1, {file_of("a.flac")});
        ADD_FAILURE() << "no fault";
    } catch (const cli_error& error) {
        EXPECT_STREQ(error.what(), "a.cue:6: INDEX 01 at 10:00:01 is past the end of a.flac (10:00.000)");
    }
}

// The image of the round trips: 26 s of 16-bit noise, whose tracks start at CD frames that are no
// multiple of a FLAC block or of a decoding block (track 1 after a pregap from 00:00:00, which is not
// played), and tracks made from it as a sheet says.
constexpr std::int64_t frame_samples = 588;
constexpr std::int64_t image_cd_frames = 1950;
constexpr std::int64_t first_start = 33;  // track 1's INDEX 01, 00:00:33

audio cd_image(int rate = 44100) {
    audio image = loud_signal(image_cd_frames * rate / 75, 2, rate, 11);
    for (float& s : image.samples) s = std::round(s * 32768.0f) / 32768.0f;
    return image;
}

constexpr const char* image_sheet =
    "REM DATE 2004\nREM DISCNUMBER 1\nPERFORMER \"The Band\"\nTITLE \"Blue Hours\"\nFILE \"{image}\" WAVE\n"
    "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 00 00:00:00\n    INDEX 01 00:00:33\n"
    "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 00:08:10\n    INDEX 01 00:09:47\n"
    "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:17:71\n";

std::string with_image(std::string sheet, const std::string& image) {
    for (std::size_t at; (at = sheet.find("{image}")) != std::string::npos;) sheet.replace(at, 7, image);
    return sheet;
}

// How the image reaches merivane-render: the input to name, made in `dir` from the image.
using image_layout = std::function<std::string(const temp_folder& dir, const audio& image)>;

std::string image_and_sheet(const temp_folder& dir, const audio& image) {
    write_audio(dir.path("image.flac"), image, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_text(dir.path("image.cue"), with_image(image_sheet, "image.flac"));
    return dir.path("image.cue");
}

// The image as t1.flac, t2.flac and t3.flac, cut at CD frames `second` and `third`.
void write_cut(const temp_folder& dir, const audio& image, std::int64_t second, std::int64_t third) {
    const std::int64_t cuts[] = {0, second, third, image_cd_frames};
    for (int f = 0; f < 3; ++f)
        write_audio(dir.path(indexed_name("t", f + 1, ".flac")),
                    slice(image, cuts[f] * frame_samples, (cuts[f + 1] - cuts[f]) * frame_samples),
                    SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

// The image cut into a file per track at the pregaps, each next file opening with its track's pregap.
std::string file_per_track_pregap_first(const temp_folder& dir, const audio& image) {
    write_cut(dir, image, 610, 1346);
    write_text(dir.path("tracks.cue"),
               "TITLE \"Blue Hours\"\nFILE \"t1.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:33\n"
               "FILE \"t2.flac\" WAVE\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:37\n"
               "FILE \"t3.flac\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    return dir.path("tracks.cue");
}

// The same cut at each INDEX 01, the pregap at the end of the file before, in a playlist beside them.
std::string file_per_track_pregap_last(const temp_folder& dir, const audio& image) {
    write_cut(dir, image, 722, 1346);
    std::filesystem::create_directory(dir.path("sheets"));
    write_text(dir.path("sheets/tracks.cue"),
               "FILE \"../t1.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:33\n  TRACK 02 AUDIO\n"
               "    INDEX 00 00:08:10\nFILE \"../t2.flac\" WAVE\n    INDEX 01 00:00:00\n"
               "FILE \"../t3.flac\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    write_text(dir.path("list.m3u8"), "sheets/tracks.cue\n");
    return dir.path("list.m3u8");
}

// The sheet in the image's own tags: a FLAC CUESHEET comment or cue sheet block, a WavPack APE item.
// The image as image.flac with the sheet (its FILE naming `named`) put in by metaflac's `command`.
std::string flac_with_sheet(const temp_folder& dir, const audio& image, const char* command, const char* named) {
    write_audio(dir.path("image.flac"), image, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_text(dir.path("sheet.txt"), with_image(image_sheet, named));
    EXPECT_TRUE(run_encoder(command, dir.path("sheet.txt"), dir.path("image.flac"))) << command;
    std::filesystem::remove(dir.path("sheet.txt"));
    return dir.path("image.flac");
}

std::string flac_cuesheet_comment(const temp_folder& dir, const audio& image) {
    return flac_with_sheet(dir, image, "metaflac --set-tag-from-file=CUESHEET={in} {out}", "whatever it says.wav");
}

// metaflac keeps only the places of a sheet: the tracks have no titles.
std::string flac_cue_sheet_block(const temp_folder& dir, const audio& image) {
    return flac_with_sheet(dir, image, "metaflac --import-cuesheet-from={in} {out}", "image.flac");
}

std::string wavpack_ape_cuesheet(const temp_folder& dir, const audio& image) {
    write_audio(dir.path("image.wav"), image, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_TRUE(run_encoder("wavpack -q -y {in} -o {out}", dir.path("image.wav"), dir.path("image.wv")));
    std::filesystem::remove(dir.path("image.wav"));
    TagLib::WavPack::File file(dir.path("image.wv").c_str());
    file.APETag(true)->addValue("Cuesheet", TagLib::String(with_image(image_sheet, "image.wav"), TagLib::String::UTF8));
    EXPECT_TRUE(file.save());
    return dir.path("image.wv");
}

// The image beside a sheet of `text`, its "{image}" standing for image.flac: sheets that say nothing of one
// album, whose tracks only the sheet makes one recording.
image_layout image_with_sheet(std::string text) {
    return [text](const temp_folder& dir, const audio& image) {
        write_audio(dir.path("image.flac"), image, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        write_text(dir.path("image.cue"), with_image(text, "image.flac"));
        return dir.path("image.cue");
    };
}

constexpr const char* untitled_sheet =
    "FILE \"{image}\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:33\n"
    "  TRACK 02 AUDIO\n    INDEX 00 00:08:10\n    INDEX 01 00:09:47\n  TRACK 03 AUDIO\n    INDEX 01 00:17:71\n";

constexpr const char* compilation_sheet =
    "FILE \"{image}\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    PERFORMER \"Ann\"\n    INDEX 01 00:00:33\n"
    "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    PERFORMER \"Bob\"\n    INDEX 01 00:09:47\n"
    "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    PERFORMER \"Cleo\"\n    INDEX 01 00:17:71\n";

constexpr const char* skipping_sheet =
    "TITLE \"Blue Hours\"\nPERFORMER \"The Band\"\nFILE \"{image}\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:33\n"
    "  TRACK 03 AUDIO\n    INDEX 01 00:09:47\n  TRACK 04 AUDIO\n    INDEX 01 00:17:71\n";

struct round_trip_case {
    const char* name;
    image_layout layout;
    std::vector<std::string> settings;  // --set arguments
    const char* threads;
    const char* tool = nullptr;  // what making the input needs
    std::vector<std::string> names{"1. One", "2. Two", "3. Three"};
    int rate = 44100;                  // of the image
    const char* first_join = nullptr;  // why the report says the first join was left alone
};

void PrintTo(const round_trip_case& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> delay_only{"--set", "enabled=0"};
const std::vector<std::string> album_rule_on{"--set", "album_gapless=1"};

const round_trip_case round_trip_cases[] = {
    {"image_one_thread", image_and_sheet, delay_only, "1"},
    {"image_four_threads", image_and_sheet, delay_only, "4"},
    {"file_per_track_pregap_opens_the_next_file",
     file_per_track_pregap_first,
     delay_only,
     "1",
     nullptr,
     {"Track 1", "Track 2", "Track 3"}},
    {"file_per_track_pregap_opens_the_next_file_four_threads",
     file_per_track_pregap_first,
     delay_only,
     "4",
     nullptr,
     {"Track 1", "Track 2", "Track 3"}},
    {"file_per_track_pregap_ends_the_file_before_from_a_playlist",
     file_per_track_pregap_last,
     delay_only,
     "4",
     nullptr,
     {"Track 1", "Track 2", "Track 3"}},
    {"flac_cuesheet_comment", flac_cuesheet_comment, delay_only, "4", "metaflac"},
    {"flac_cue_sheet_block", flac_cue_sheet_block, delay_only, "4", "metaflac", {"Track 1", "Track 2", "Track 3"}},
    {"wavpack_ape_cuesheet", wavpack_ape_cuesheet, delay_only, "4", "wavpack"},
    // 640 samples a CD frame at 48 kHz.
    {"image_at_48_khz_four_threads",
     image_and_sheet,
     delay_only,
     "4",
     nullptr,
     {"1. One", "2. Two", "3. Three"},
     48000},
    {"image_album_rule_one_thread", image_and_sheet, album_rule_on, "1"},
    {"image_album_rule_four_threads", image_and_sheet, album_rule_on, "4"},
    // With the album rule on, a sheet's neighbours are one recording whatever the sheet says.
    {"album_rule_sheet_without_title",
     image_with_sheet(untitled_sheet),
     album_rule_on,
     "4",
     nullptr,
     {"Track 1", "Track 2", "Track 3"},
     44100,
     "one cue sheet: image.cue, track 1 \u2192 2"},
    {"album_rule_compilation_without_disc_title_or_performer",
     image_with_sheet(compilation_sheet),
     album_rule_on,
     "1",
     nullptr,
     {"1. One", "2. Two", "3. Three"},
     44100,
     "one cue sheet: image.cue, track 1 \u2192 2"},
    {"album_rule_track_numbers_that_skip",
     image_with_sheet(skipping_sheet),
     album_rule_on,
     "4",
     nullptr,
     {"Track 1", "Track 3", "Track 4"},
     44100,
     "one cue sheet: image.cue, track 1 \u2192 3"},
    {"album_rule_flac_cue_sheet_block_without_album_tag",
     flac_cue_sheet_block,
     album_rule_on,
     "4",
     "metaflac",
     {"Track 1", "Track 2", "Track 3"},
     44100,
     "one cue sheet: image.flac:cue sheet block, track 1 \u2192 2"},
    {"album_rule_file_per_track",
     file_per_track_pregap_first,
     album_rule_on,
     "4",
     nullptr,
     {"Track 1", "Track 2", "Track 3"},
     44100,
     "one cue sheet: tracks.cue, track 1 \u2192 2"},
    {"album_rule_file_per_track_from_a_playlist",
     file_per_track_pregap_last,
     album_rule_on,
     "1",
     nullptr,
     {"Track 1", "Track 2", "Track 3"},
     44100,
     "one cue sheet: tracks.cue, track 1 \u2192 2"},
};

class cue_round_trip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(cue_round_trip, gives_back_the_image_from_track_1_on) {
    const round_trip_case& c = GetParam();
    if (c.tool && !have_tool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    temp_folder dir;
    const audio image = cd_image(c.rate);
    const std::string input = c.layout(dir, image);
    std::vector<std::string> args{"-q", "--decode-threads", c.threads};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    for (const char* a : {"-o", "mix.wav", "--report", "report.json"}) args.push_back(a[0] == '-' ? a : dir.path(a));
    args.push_back(input);
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const audio mix = read_audio(dir.path("mix.wav"));
    const std::int64_t start = first_start * c.rate / 75;
    const audio expected = slice(image, start, image.frames() - start);
    ASSERT_EQ(mix.frames(), expected.frames());
    EXPECT_TRUE(mix.samples == expected.samples) << "the mix is not the image from track 1's INDEX 01 on";
    const std::string report = read_text(dir.path("report.json"));
    EXPECT_EQ(json_int(report, "tracks", "\"totals\""), 3);
    for (const std::string& name : c.names)
        EXPECT_NE(report.find("\"name\": \"" + name + "\""), std::string::npos) << name << " not in " << report;
    if (c.first_join) {
        EXPECT_NE(report.find("\"album_rule\": \"" + std::string(c.first_join) + "\""), std::string::npos) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(cli, cue_round_trip, ::testing::ValuesIn(round_trip_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tracks of a sheet reach the processor as one album: the sheet's TITLE and PERFORMER, the track's
// number; the report and the review page name them by number and title beside the image's name.
TEST(cue_sheet_cli, names_each_track_by_number_and_title_and_hands_it_the_album) {
    temp_folder dir;
    const std::string sheet = image_and_sheet(dir, cd_image());
    const run_result run =
        render({"-q", sheet, "-n", "--report", dir.path("report.json"), "--review", dir.path("review")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report = read_text(dir.path("report.json"));
    for (const char* part :
         {"\"name\": \"2. Two\"", "\"sheet_track\": 2", "\"from_name\": \"1. One\"", "\"to_name\": \"3. Three\"",
          "\"ALBUM\": \"Blue Hours\"", "\"ALBUMARTIST\": \"The Band\"", "\"TRACKNUMBER\": \"3\"",
          "\"DISCNUMBER\": \"1\"", "\"DATE\": \"2004\"", "\"TITLE\": \"Three\""})
        EXPECT_NE(report.find(part), std::string::npos) << part << " not in " << report;
    EXPECT_NE(report.find("\"path\": \"" + dir.path("image.flac") + "\""), std::string::npos);
    const std::string page = read_text(dir.path("review/index.html"));
    EXPECT_NE(page.find("<span class=\"name\">2. Two</span> <span class=\"file\">image.flac</span>"),
              std::string::npos);
}

// Why a sheet's join was left alone, in the report, the plot and the review card alike.
TEST(cue_sheet_cli, says_the_join_is_one_cue_sheets) {
    temp_folder dir;
    const std::string sheet = image_with_sheet(skipping_sheet)(dir, cd_image());
    const run_result run = render({"-q", sheet, "-n", "--report", dir.path("report.json"), "--plot", dir.path("plots"),
                                   "--review", dir.path("review")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string reason = "one cue sheet: image.cue, track 3 \u2192 4";
    EXPECT_NE(read_text(dir.path("report.json")).find("\"album_rule\": \"" + reason + "\""), std::string::npos);
    EXPECT_NE(read_text(dir.path("plots/transition-002.svg")).find(reason), std::string::npos);
    EXPECT_NE(read_text(dir.path("review/index.html")).find(reason), std::string::npos);
}

// A sheet's neighbours in two formats are joined as any tracks, and the report says why.
TEST(cue_sheet_cli, says_why_neighbours_of_two_formats_are_joined) {
    temp_folder dir;
    write_audio(dir.path("1.flac"), cd_image(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_audio(dir.path("2.flac"), cd_image(48000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_text(dir.path("a.cue"),
               "FILE \"1.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
               "FILE \"2.flac\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    const run_result run = render({"-q", dir.path("a.cue"), "-n", "--report", dir.path("report.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report = read_text(dir.path("report.json"));
    EXPECT_NE(report.find("\"album_rule\": \"the sample rate changes\""), std::string::npos) << report;
    EXPECT_EQ(json_bool(report, "left_alone", "\"transitions\""), false);
}

// A bad sheet fails the run on one line naming the sheet, its line and the fault, and leaves nothing.
struct sheet_error_case {
    const char* name;
    std::string sheet;    // "{image}" stands for image.flac
    std::string input;    // the file named on the command line
    std::string message;  // standard error holds it; "@x" for the folder's file x
};

void PrintTo(const sheet_error_case& c, std::ostream* os) { *os << c.name; }

const sheet_error_case sheet_error_cases[] = {
    {"a_missing_file", "FILE \"gone.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "a.cue",
     "@a.cue:1: FILE \"gone.flac\": no such file\n"},
    {"a_file_that_is_not_audio", "FILE \"a.cue\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "a.cue",
     "@a.cue:1: FILE \"a.cue\": cannot decode"},
    {"a_folder_as_file", "FILE \".\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "a.cue",
     "@a.cue:1: FILE \".\": is not a regular file\n"},
    {"an_index_past_the_end",
     "FILE \"{image}\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
     "    INDEX 01 00:26:01\n",
     "a.cue", "@a.cue:5: INDEX 01 at 00:26:01 is past the end of image.flac (0:26.000)\n"},
    {"indexes_out_of_order",
     "FILE \"{image}\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:05:00\n  TRACK 02 AUDIO\n"
     "    INDEX 00 00:04:00\n",
     "a.cue", "@a.cue:5: INDEX 00 at 00:04:00 is not after INDEX 01 at 00:05:00 (line 3): indexes out of order\n"},
    {"a_missing_file_with_two_of_its_name_beside_it",
     "FILE \"image.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "a.cue",
     "@a.cue:1: FILE \"image.wav\": no such file\n"},
    {"a_missing_file_with_only_other_files_of_its_name",
     "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "a.cue",
     "@a.cue:1: FILE \"a.wav\": no such file\n"},
    {"a_sheet_marked_utf8_that_is_not", "\xEF\xBB\xBFTITLE \"Caf\xE9\"\nFILE \"{image}\" WAVE\n", "a.cue",
     "@a.cue:1: the text is not UTF-8 (byte 0xE9 at column 11)\n"},
    {"a_sheet_named_in_a_playlist", "FILE \"gone.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "list.m3u",
     "@list.m3u:1: @a.cue:1: FILE \"gone.flac\": no such file\n"},
    {"an_embedded_sheet_past_the_end", "FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:30:00\n", "image.flac",
     "@image.flac:CUESHEET:3: INDEX 01 at 00:30:00 is past the end of image.flac (0:26.000)\n"},
    {"an_embedded_sheet_of_two_files",
     "FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nFILE \"y.wav\" WAVE\n  TRACK 02 AUDIO\n"
     "    INDEX 01 00:00:00\n",
     "image.flac", "@image.flac:CUESHEET:4: a second FILE; a sheet in a file's own tags plays that file alone\n"},
};

class bad_sheet_fails : public ::testing::TestWithParam<sheet_error_case> {};

TEST_P(bad_sheet_fails, on_one_line_and_writes_nothing) {
    const sheet_error_case& c = GetParam();
    temp_folder dir;
    write_audio(dir.path("image.flac"), cd_image(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string sheet = with_image(c.sheet, "image.flac");
    if (c.input == "image.flac") {
        TagLib::FileRef file(dir.path("image.flac").c_str());
        auto properties = file.file()->properties();
        properties.replace("CUESHEET", TagLib::StringList(TagLib::String(sheet, TagLib::String::UTF8)));
        file.file()->setProperties(properties);
        ASSERT_TRUE(file.save());
    } else {
        write_text(dir.path("a.cue"), sheet);
        write_text(dir.path("list.m3u"), "a.cue\n");
        // Two candidates for a missing image.wav; a.cue is the one file named like a.wav, and no audio.
        write_audio(dir.path("image.wv"), cd_image(), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    }
    const std::vector<std::string> before = dir.entries();
    const run_result run = render({dir.path(c.input), "-o", dir.path("mix.flac"), "--report", dir.path("r.json")});
    EXPECT_EQ(run.status, 1);
    std::string message = c.message;
    for (std::size_t at; (at = message.find('@')) != std::string::npos;) {
        const std::size_t end = message.find(':', at);
        message.replace(at, end - at, dir.path(message.substr(at + 1, end - at - 1)));
    }
    EXPECT_EQ(run.err.rfind("merivane-render: " + message, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(dir.entries(), before) << "the run left files behind";
}

INSTANTIATE_TEST_SUITE_P(cli, bad_sheet_fails, ::testing::ValuesIn(sheet_error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sheets as rippers left them play, each with the one warning that says what was made of it.
struct kept_sheet_case {
    const char* name;
    std::string sheet;    // bytes of a.cue beside image.flac
    std::string warning;  // standard error's one line; "@x" for the folder's file x, "" for none
};

void PrintTo(const kept_sheet_case& c, std::ostream* os) { *os << c.name; }

std::string utf16_le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) out += {c, '\0'};
    return out;
}

constexpr const char* kept_sheet =
    "TITLE \"Blue\"\nFILE \"image.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:33\n  TRACK 02 AUDIO\n"
    "    INDEX 01 00:09:47\n";

const kept_sheet_case kept_sheet_cases[] = {
    {"written_for_the_wav_the_flac_was_made_from",
     "TITLE \"Blue\"\nFILE \"image.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:33\n  TRACK 02 AUDIO\n"
     "    INDEX 01 00:09:47\n",
     "@a.cue:2: FILE \"image.wav\": no such file; playing image.flac beside it instead\n"},
    {"windows_1252", "TITLE \"Caf\xE9\"\nFILE \"image.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:33\n",
     "@a.cue: is not UTF-8; read as Windows-1252\n"},
    {"utf16_with_its_mark", utf16_le(kept_sheet), ""},
    {"cr_only_line_ends",
     [] {
         std::string text = kept_sheet;
         std::replace(text.begin(), text.end(), '\n', '\r');
         return text;
     }(),
     ""},
};

class kept_sheet_plays : public ::testing::TestWithParam<kept_sheet_case> {};

TEST_P(kept_sheet_plays, from_track_1_on_with_one_warning) {
    const kept_sheet_case& c = GetParam();
    temp_folder dir;
    const audio image = cd_image();
    write_audio(dir.path("image.flac"), image, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_text(dir.path("a.cue"), c.sheet);
    const run_result run = render({dir.path("a.cue"), "--set", "enabled=0", "-o", dir.path("mix.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    const audio mix = read_audio(dir.path("mix.wav"));
    EXPECT_EQ(mix.frames(), image.frames() - first_start * frame_samples);
    std::string warning = c.warning;
    if (const std::size_t at = warning.find('@'); at != std::string::npos) warning.replace(at, 6, dir.path("a.cue"));
    const std::string warnings = run.err.substr(0, run.err.find("merivane-render: wrote"));
    EXPECT_EQ(warnings.find("warning"), warning.empty() ? std::string::npos : warnings.find("warning")) << run.err;
    if (!warning.empty()) {
        EXPECT_NE(run.err.find("merivane-render: warning: " + warning), std::string::npos) << run.err;
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(cli, kept_sheet_plays, ::testing::ValuesIn(kept_sheet_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
