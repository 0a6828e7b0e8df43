// What the mix is written as: nothing at all for a null output, the summary's
// wording, the default depth of integer files and their dither.
#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace {

constexpr int wav_f32 = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

struct null_case {
    const char* name;
    std::vector<std::string> output_args;
    std::vector<std::int64_t> track_frames;
    const char* summary;  // the line stderr must carry
};

class null_output : public ::testing::TestWithParam<null_case> {};

// A null output renders every track through the processor for the report and leaves no file behind;
// the summary counts in English, whatever the counts are.
TEST_P(null_output, renders_for_the_report_alone) {
    temp_folder dir;
    std::vector<std::string> args{"--set", "enabled=0", "--report", dir.path("report.json")};
    std::int64_t total = 0;
    for (std::size_t i = 0; i < GetParam().track_frames.size(); ++i) {
        const std::string path = dir.path(indexed_name("t", i, ".wav"));
        write_audio(path, loud_signal(GetParam().track_frames[i], 2, 44100, static_cast<std::uint32_t>(i + 1)),
                    wav_f32);
        args.push_back(path);
        total += GetParam().track_frames[i];
    }
    args.insert(args.end(), GetParam().output_args.begin(), GetParam().output_args.end());
    const std::vector<std::string> before = dir.entries();
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(GetParam().summary), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("wrote"), std::string::npos) << run.err;
    const std::string report = read_text(dir.path("report.json"));
    EXPECT_EQ(json_int(report, "output_frames"), total);
    std::vector<std::string> after = dir.entries();
    std::erase(after, "report.json");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    cli, null_output,
    ::testing::Values(null_case{"dev_null_one_track", {"-o", "/dev/null"}, {20000}, ": 1 track, 0 transitions, "},
                      null_case{"flag_two_tracks", {"-n"}, {20000, 3000}, ": 2 tracks, 1 transition, "},
                      null_case{"flag_three_tracks", {"--null"}, {1000, 2000, 3000}, ": 3 tracks, 2 transitions, "}),
    [](const auto& info) { return std::string(info.param.name); });

// A null output takes any change of format without starting numbered files.
TEST(cli, null_output_takes_format_changes) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(20000, 2, 44100, 1), wav_f32);
    write_audio(dir.path("b.wav"), loud_signal(15000, 1, 48000, 2), wav_f32);
    const run_result run = render({"--set", "enabled=0", dir.path("a.wav"), dir.path("b.wav"), "-n"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("continuing"), std::string::npos) << run.err;
    EXPECT_EQ(dir.entries().size(), 2u);
}

}  // namespace
