// A file that cannot be decoded is refused in one line that says, in words, what is wrong with it:
// not a library's error code ("invalid argument") nor its own log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cli_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string random_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

void write_cut(const std::string& path, const std::string& whole, double fraction) {
    fs::copy_file(whole, path);
    fs::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(whole)) * fraction));
}

struct words_case {
    const char* name;
    const char* file;
    std::function<void(const temp_folder&, const std::string& path)> make;
    const char* message;  // what follows "merivane-render: PATH: "
};

class undecodable : public ::testing::TestWithParam<words_case> {};

TEST_P(undecodable, says_what_is_wrong_with_the_file) {
    temp_folder dir;
    write_audio(dir.path("good.wav"), loud_signal(44100), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string path = dir.path(GetParam().file);
    GetParam().make(dir, path);
    const run_result run = render({"-q", dir.path("good.wav"), path, "-o", dir.path("mix.wav")});
    EXPECT_EQ(run.status, 1);
    const std::string expected = "merivane-render: " + path + ": " + GetParam().message;
    EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find(" @ 0x"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    cli, undecodable,
    ::testing::Values(
        words_case{"random_bytes_as_mp3", "noise.mp3",
                   [](const temp_folder&, const std::string& p) { write_text(p, random_bytes(50000)); },
                   "cannot decode: "
                   "not audio that FFmpeg reads: its first bytes are no container or codec it knows\n"},
        words_case{"random_bytes_as_wma", "noise.wma",
                   [](const temp_folder&, const std::string& p) { write_text(p, random_bytes(50000)); },
                   "cannot decode: "
                   "not audio that FFmpeg reads"},
        words_case{"id3_tag_alone", "tag.mp3",
                   [](const temp_folder&, const std::string& p) {
                       write_text(p, std::string("ID3\x04\x00\x00\x00\x00\x00\x0a", 10) + std::string(10, '\0'));
                   },
                   "cannot decode: "
                   "an ID3 tag with no audio that FFmpeg reads after it\n"},
        words_case{"m4a_cut_before_its_index", "cut.m4a",
                   [](const temp_folder& d, const std::string& p) {
                       ASSERT_EQ(render({"-q", d.path("good.wav"), "-o", d.path("whole.m4a")}).status, 0);
                       write_cut(p, d.path("whole.m4a"), 0.5);
                       fs::remove(d.path("whole.m4a"));
                   },
                   "cannot decode: "
                   "its QuickTime / MOV header is damaged or incomplete"},
        words_case{"wav_header_alone", "header.wav",
                   [](const temp_folder&, const std::string& p) {
                       // RIFF, its size, WAVE, and a 16-byte fmt chunk of 44.1 kHz 16-bit stereo: no data chunk.
                       write_text(p, std::string("RIFF\x1c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0"
                                                 "\x10\xb1\x02\0\x04\0\x10\0",
                                                 36));
                   },
                   "cannot decode: "
                   "the WAV file holds only a header: it has no audio chunk"},
        words_case{"aiff_header_alone", "header.aiff",
                   [](const temp_folder&, const std::string& p) {
                       // FORM, its size, AIFF, and a COMM chunk of 16-bit stereo at 44.1 kHz: no SSND chunk.
                       write_text(p, std::string("FORM\0\0\0\x1e"
                                                 "AIFFCOMM\0\0\0\x12\0\x02\0\0\0\0\0\x10"
                                                 "\x40\x0e\xac\x44\0\0\0\0\0\0",
                                                 38));
                   },
                   "cannot decode: the AIFF file holds only a header: it has no audio chunk\n"},
        words_case{"flac_cut_inside_its_header", "cut.flac",
                   [](const temp_folder& d, const std::string& p) {
                       write_audio(d.path("whole.flac"), loud_signal(44100), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
                       write_cut(p, d.path("whole.flac"),
                                 60.0 / static_cast<double>(fs::file_size(d.path("whole.flac"))));
                       fs::remove(d.path("whole.flac"));
                   },
                   "cannot decode: its FLAC stream is damaged or cut short before its first audio frame\n"},
        words_case{"flac_cut_at_one_percent_of_ten_seconds", "cut.flac",
                   [](const temp_folder& d, const std::string& p) {
                       write_audio(d.path("whole.flac"), loud_signal(441000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
                       write_cut(p, d.path("whole.flac"), 0.01);
                       fs::remove(d.path("whole.flac"));
                   },
                   "decode error at 0:00.\0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A track is read more than once (its tags, its length, its audio): a pipe is refused saying so, where
// FFmpeg, given what was left of it, would not have known the format.
TEST(cli, flac_from_a_pipe_is_refused_in_words) {
    temp_folder dir;
    write_audio(dir.path("a.flac"), loud_signal(44100), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(command_output("cat '" + dir.path("a.flac") + "' | '" MERIVANE_RENDER_PATH "' -q /dev/stdin -o '" +
                             dir.path("mix.wav") + "' 2>&1"),
              "merivane-render: /dev/stdin: is a pipe, not a file; save what it carries to a file and name that\n");
}

}  // namespace
