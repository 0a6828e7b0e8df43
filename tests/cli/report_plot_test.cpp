// --report and --plot: one entry and one picture per transition, with totals.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_support.h"

namespace {

TEST(cli, report_and_plots_cover_every_transition) {
    temp_folder dir;
    std::vector<std::string> args{"-q", "--report", dir.path("report.json"), "--plot", dir.path("plots")};
    for (int i = 0; i < 3; ++i) {
        const std::string path = dir.path(indexed_name("t", i, ".wav"));
        write_audio(path, concat({loud_signal(150000, 2, 44100, i + 1), silence(10000)}),
                    SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        args.push_back(path);
    }
    args.insert(args.end(), {"-o", dir.path("mix.wav")});
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string report = read_text(dir.path("report.json"));
    EXPECT_EQ(json_int(report, "transitions", "\"totals\""), 2);
    EXPECT_EQ(json_int(report, "from", "\"transitions\""), 1);
    EXPECT_EQ(json_int(report, "to", "\"transitions\""), 2);
    // Each track's 10000 silent frames are trimmed, at both transitions.
    EXPECT_EQ(json_int(report, "frames", "\"trimmed_trailing_silence\""), 10000);
    EXPECT_EQ(json_int(report, "frames",
                       "\"totals\": {\n    \"tracks\": 3,\n    \"skipped\": 0,\n    \"transitions\": 2,\n    "
                       "\"trimmed_trailing_silence\""),
              20000);
    EXPECT_EQ(json_int(report, "output_frames", "\"totals\""), read_audio(dir.path("mix.wav")).frames());

    for (const char* name : {"transition-001.svg", "transition-002.svg"}) {
        const std::string svg = read_text(dir.path(std::string("plots/") + name));
        ASSERT_FALSE(svg.empty()) << name;
        EXPECT_EQ(svg.rfind("<svg", 0), 0u);
        EXPECT_NE(svg.find("cut level"), std::string::npos);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
    }
    EXPECT_FALSE(exists(dir.path("plots/transition-003.svg")));
}

}  // namespace
