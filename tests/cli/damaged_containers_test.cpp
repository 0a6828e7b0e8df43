// Damaged files of every container FFmpeg reads for merivane-render, between two good tracks:
// the run either fails with one line that names the file and gives the decoder's reason, leaving
// no output, or plays what it can; with --skip-bad it always plays the good tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "cli_test_support.h"

namespace {

// Builds damaged or truncated audio files with real encoders and checks how merivane-render reacts
// to them. Two tables of containers feed two parameterised tests: one crosses each container with
// several kinds of damage, the other only halves files whose header states a length. Each test
// writes WAV sources into a temporary folder, encodes one, rewrites its bytes, then runs the
// program strictly and again with --skip-bad. Exit status, stderr and the output or report are
// judged after each run, so the encoding must succeed first; a case whose encoder is not installed
// is skipped.
struct container {
    const char* name;
    const char* tool;
    const char* command;
    const char* extension;
    /// For a cut file: what the refusal says after the file's name, up to the frames that decode.
    const char* cut_reason = "the file is cut short: its header states 88200 frames (0:02.000), and ";
};

// These rows leave cut_reason at its default, since only the cut_container test reads that field.
// Test parameters keep pointers to the rows, so the table must outlive the tests.
const container containers[] = {
    {"aac_m4a", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a aac -b:a 96k {out}", ".m4a"},
    {"alac_m4a", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a alac {out}", ".m4a"},
    {"wavpack", "wavpack", "wavpack -q -y {in} -o {out}", ".wv"},
    {"wma", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a wmav2 {out}", ".wma"},
    {"musepack", "mpcenc", "mpcenc --silent --overwrite {in} {out}", ".mpc"},
    {"tta", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a tta {out}", ".tta"},
    {"opus", "opusenc", "opusenc --quiet {in} {out}", ".opus"},
    {"mp3", "lame", "lame --quiet {in} {out}", ".mp3"},
    {"flac", "flac", "flac -s -f -o {out} {in}", ".flac"},
};

struct damage {
    const char* name;
    std::function<void(std::string&)> apply;
};

// Each entry edits the encoded bytes in place and has to cope with a file of any length, hence the
// std::min bounds.
const damage damages[] = {
    {"cut_at_100", [](std::string& b) { b.resize(std::min<std::size_t>(b.size(), 100)); }},
    {"cut_in_half", [](std::string& b) { b.resize(b.size() / 2); }},
    {"header_bits",
     [](std::string& b) {
         // Starts at 4 so the first four bytes survive. For a file of 200 bytes or more, the step
         // of 13 touches offsets 4, 17, up to 199, 16 bytes in all, and the XOR flips four bits in
         // each.
         for (std::size_t at = 4; at < std::min<std::size_t>(b.size(), 200); at += 13)
             b[at] = static_cast<char>(b[at] ^ 0x5A);
     }},
    {"garbage_body",
     [](std::string& b) {
         // A fixed seed makes the garbage identical on every run, so a failure can be repeated.
         // The unsigned product wraps harmlessly and the cast keeps the low byte: 7 gives 483484,
         // stored as 0x9C. The first third of the file stays intact.
         std::uint32_t x = 7;
         for (std::size_t i = b.size() / 3; i < b.size(); ++i) b[i] = static_cast<char>(x = x * 69069u + 1);
     }},
};

struct damaged_case {
    const container* format;
    const damage* how;
    std::string name;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const damaged_case& c, std::ostream* os) { *os << c.name; }

std::vector<damaged_case> damaged_cases() {
    std::vector<damaged_case> cases;
    // Both loops must bind by reference: the addresses stored in a case would dangle if they
    // pointed at loop copies. The joined name, such as wavpack_cut_in_half, becomes the test name,
    // so it must be unique and hold only letters, digits and underscores.
    for (const container& c : containers)
        for (const damage& d : damages) cases.push_back({&c, &d, std::string(c.name) + "_" + d.name});
    return cases;
}

class damaged_container : public ::testing::TestWithParam<damaged_case> {};

TEST_P(damaged_container, is_named_with_its_reason_or_played_and_skip_bad_plays_past_it) {
    const damaged_case& c = GetParam();
    if (!have_tool(c.format->tool)) GTEST_SKIP() << c.format->tool << " is not installed";
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(44100, 2, 44100, 1), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    write_audio(dir.path("c.wav"), loud_signal(44100, 2, 44100, 3), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    write_audio(dir.path("b.wav"), loud_signal(44100, 2, 44100, 2), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string damaged = dir.path(std::string("b") + c.format->extension);
    ASSERT_TRUE(run_encoder(c.format->command, dir.path("b.wav"), damaged)) << c.format->command;
    std::string bytes = read_text(damaged);
    c.how->apply(bytes);
    write_text(damaged, bytes);

    for (const bool skip_bad : {false, true}) {
        SCOPED_TRACE(skip_bad ? "--skip-bad" : "strict");
        std::vector<std::string> args{dir.path("a.wav"), damaged, dir.path("c.wav"), "-q", "-o", dir.path("mix.wav")};
        if (skip_bad) args.push_back("--skip-bad");
        const run_result run = render(args);
        // A status of 128 or more is read as death by signal, so 139 means signal 11. Neither
        // refusal nor playback may end that way.
        ASSERT_LT(run.status, 128) << "died of signal " << run.status - 128 << "\n" << run.err;
        if (run.status != 0) {
            EXPECT_FALSE(skip_bad) << "--skip-bad plays the good tracks:\n" << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.err.find("merivane-render: " + damaged + ": "), 0u) << "names the file:\n" << run.err;
            // The compared string already counts the prefix and the newline, so the reason itself
            // must be at least 9 characters long.
            EXPECT_GT(run.err.size(), std::string("merivane-render: " + damaged + ": \n").size() + 8)
                << "gives a reason:\n"
                << run.err;
            EXPECT_FALSE(exists(dir.path("mix.wav")));
        } else {
            const audio mix = read_audio(dir.path("mix.wav"));
            EXPECT_GE(mix.frames(), 44100) << "the good tracks play";
            // Garbage can decode to NaN or infinity, which must not reach the mix.
            for (const float s : mix.samples) ASSERT_TRUE(std::isfinite(s));
            // Some damage decodes without complaint, so a skip line is demanded only when stderr
            // mentions the file at all.
            if (skip_bad && run.err.find(damaged) != std::string::npos) {
                EXPECT_NE(run.err.find("skipping " + damaged + ": "), std::string::npos) << run.err;
            }
        }
        // Without this, a mix left by the strict run would still be there when the --skip-bad run
        // is checked.
        std::remove(dir.path("mix.wav").c_str());
    }
}

// Containers that state their length exactly, in a header the cut leaves.
const container stating_containers[] = {
    {"wav", "sox", "sox {in} {out}", ".wav"},
    {"wave64", "sox", "sox {in} {out}", ".w64"},
    {"aiff", "sox", "sox {in} {out}", ".aiff"},
    {"mp3_lame", "lame", "lame --quiet {in} {out}", ".mp3"},
    {"musepack", "mpcenc", "mpcenc --silent --overwrite {in} {out}", ".mpc"},
    {"wavpack", "wavpack", "wavpack -q -y {in} -o {out}", ".wv"},
    // libFLAC cannot tell a cut from damage inside the stream: the refusal says where decoding stopped.
    {"flac", "flac", "flac -s -f {in} -o {out}", ".flac",
     "its FLAC stream is damaged or cut short here; its header states 88200 frames (0:02.000), and "},
};

class cut_container : public ::testing::TestWithParam<container> {};

// One rule for every container: a file that states its length and decodes to less is cut short, refused
// naming the frames stated and found; --skip-bad plays what decoded and the report counts just that.
TEST_P(cut_container, is_refused_naming_the_frames_stated_and_found) {
    const container& c = GetParam();
    if (!have_tool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    temp_folder dir;
    // Two seconds at 44100 Hz. The cut_reason texts spell out this number and duration, so they
    // must change with it.
    constexpr std::int64_t stated = 88200;
    write_audio(dir.path("a.wav"), loud_signal(44100, 2, 44100, 1), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    write_audio(dir.path("b.wav"), loud_signal(stated, 2, 44100, 2), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string cut = dir.path(std::string("cut") + c.extension);
    ASSERT_TRUE(run_encoder(c.command, dir.path("b.wav"), cut)) << c.command;
    std::string bytes = read_text(cut);
    bytes.resize(bytes.size() / 2);
    write_text(cut, bytes);

    const run_result strict = render({"-q", dir.path("a.wav"), cut, "-o", dir.path("mix.wav")});
    EXPECT_EQ(strict.status, 1) << strict.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(strict.err.rfind("merivane-render: " + cut + ": ", 0), 0u) << strict.err;
    EXPECT_NE(strict.err.find(c.cut_reason), std::string::npos) << strict.err;
    EXPECT_EQ(std::count(strict.err.begin(), strict.err.end(), '\n'), 1) << strict.err;
    EXPECT_FALSE(exists(dir.path("mix.wav")));

    const run_result skipping =
        render({"--skip-bad", "--set", "enabled=0", "-q", dir.path("a.wav"), cut, "-n", "--report", "-"});
    ASSERT_EQ(skipping.status, 0) << skipping.err;
    EXPECT_NE(skipping.err.find("skipping " + cut + ": "), std::string::npos) << skipping.err;
    EXPECT_NE(skipping.err.find(c.cut_reason), std::string::npos) << skipping.err;
    // Index 2 is the cut file, the second track given; its frame count comes from the report on
    // stdout.
    const std::int64_t played = json_int(skipping.out, "frames", "\"index\": 2");
    // Half the bytes should hold roughly half the frames, but headers and varying frame sizes
    // shift that, so anything between 29400 and 58800 passes.
    EXPECT_GT(played, stated / 3);
    EXPECT_LT(played, stated * 2 / 3);
    // The message and the report must agree on the count; cut_reason ends in "and ", which this
    // number follows.
    EXPECT_NE(skipping.err.find("and " + std::to_string(played) + " frames"), std::string::npos) << skipping.err;
    // The good track's 44100 frames plus what decoded, with nothing padded up to the stated
    // length: 44000 played would total 88100.
    EXPECT_EQ(json_int(skipping.out, "output_frames", "\"totals\""), 44100 + played);
}

INSTANTIATE_TEST_SUITE_P(decode, cut_container, ::testing::ValuesIn(stating_containers),
                         [](const ::testing::TestParamInfo<container>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(decode, damaged_container, ::testing::ValuesIn(damaged_cases()),
                         [](const ::testing::TestParamInfo<damaged_case>& info) { return info.param.name; });

}  // namespace
