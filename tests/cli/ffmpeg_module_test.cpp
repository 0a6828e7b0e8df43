// FFmpeg's libraries are loaded only by runs that read or write a format of theirs, through the FFmpeg
// module, which the program finds beside itself or where the install puts it.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <filesystem>

#include "cli/common/cli_error.h"
#include "cli/common/loadable_module.h"
#include "cli_test_support.h"

namespace {

namespace fs = std::filesystem;

// The dynamic loader's list of the files it maps, on stderr beside the run's own messages.
run_result render_listing_loads(const std::vector<std::string>& args) {
    ::setenv("LD_DEBUG", "files", 1);
    run_result run = render(args);
    ::unsetenv("LD_DEBUG");
    return run;
}

struct load_case {
    const char* name;
    std::vector<std::string> args;  // "@name" is a file of the test's folder
    bool loads_ffmpeg;
};

class ffmpeg_loading : public ::testing::TestWithParam<load_case> {};

TEST_P(ffmpeg_loading, only_for_a_format_of_ffmpegs) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(4410, 2, 44100), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_audio(dir.path("b.flac"), loud_signal(4410, 2, 44100, 2), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_audio(dir.path("c.aiff"), loud_signal(4410, 2, 44100, 3), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    ASSERT_EQ(render({"-q", dir.path("a.wav"), "-o", dir.path("d.opus")}).status, 0);
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) args.push_back(arg[0] == '@' ? dir.path(arg.substr(1)) : arg);
    const run_result run = render_listing_loads(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("libavcodec") != std::string::npos, GetParam().loads_ffmpeg) << run.err;
    EXPECT_EQ(run.err.find("merivane-ffmpeg.so") != std::string::npos, GetParam().loads_ffmpeg) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    cli, ffmpeg_loading,
    ::testing::Values(
        load_case{"version", {"--version"}, false}, load_case{"help", {"--help"}, false},
        load_case{"print_settings", {"--print-settings"}, false},
        load_case{"wav_flac_aiff_to_wav", {"-q", "@a.wav", "@b.flac", "@c.aiff", "-o", "@m.wav"}, false},
        load_case{"to_flac_with_a_report", {"-q", "@a.wav", "@b.flac", "-o", "@m.flac", "--report", "@r.json"}, false},
        load_case{"review_with_its_opus_clips", {"-q", "@a.wav", "@b.flac", "-n", "--review", "@review"}, false},
        load_case{"opus_input", {"-q", "@d.opus", "-o", "@m.wav"}, true},
        load_case{"mp3_output", {"-q", "@a.wav", "-o", "@m.mp3"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy of the program with no module where it looks says so in one line naming every place it looked
// in, in order: beside itself, then where `cmake --install` puts it relative to the program (a copy outside
// the build tree does not look there); put in the second, the module is found.
TEST(cli, ffmpeg_module_missing_then_installed) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(4410, 2, 44100), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    fs::create_directories(dir.path("prefix/bin"));
    const std::string program = dir.path("prefix/bin/merivane-render");
    fs::copy_file(MERIVANE_RENDER_PATH, program);
    const auto run = [&](const std::string& output) {
        return command_output("'" + program + "' -q '" + dir.path("a.wav") + "' -o '" + dir.path(output) +
                              "' 2>&1; echo \"exit $?\"");
    };
    const std::string module = fs::path(dir.path("prefix/bin/" MERIVANE_MODULE_DIR_FROM_PROGRAM "/merivane-ffmpeg.so"))
                                   .lexically_normal()
                                   .string();
    EXPECT_EQ(run("m.wav"), "exit 0\n");
    EXPECT_EQ(run("m.mp3"), "merivane-render: " + dir.path("m.mp3") +
                                ": cannot write: MP3 is written by FFmpeg, and the module merivane-ffmpeg.so is "
                                "missing (looked for at " +
                                dir.path("prefix/bin/merivane-ffmpeg.so") + " and " + module +
                                ", in that order)\nexit 1\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "m.wav", "prefix"}));

    ASSERT_EQ(command_output("'" MERIVANE_CMAKE "' --install '" MERIVANE_BUILD_DIR "' --prefix '" + dir.path("prefix") +
                             "' --component merivane-render >/dev/null 2>&1; echo $?"),
              "0\n");
    ASSERT_TRUE(exists(module));
    EXPECT_EQ(run("m.mp3"), "exit 0\n");
    EXPECT_TRUE(exists(dir.path("m.mp3")));
}

// A program of the build tree (this test) looks in the build's module folder last.
TEST(loadable_module, a_missing_module_names_the_three_places_in_order) {
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string expected =
        "the module merivane-absent.so is missing (looked for at " + (folder / "merivane-absent.so").string() + ", " +
        (folder / MERIVANE_MODULE_DIR_FROM_PROGRAM / "merivane-absent.so").lexically_normal().string() + " and " +
        MERIVANE_BUILD_DIR "/cli/merivane-absent.so, in that order)";
    try {
        module_entry("merivane-absent.so", "entry");
        ADD_FAILURE() << "no module, and no error";
    } catch (const cli_error& error) {
        EXPECT_EQ(error.what(), expected);
    }
}

}  // namespace
