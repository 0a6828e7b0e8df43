// Every failure is one line naming the file and the reason, a non-zero exit, and no output
// (not even a partly written one); --skip-bad plays on past bad inputs as a player would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "cli_test_support.h"

namespace {

constexpr int wav_f32 = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// A file cut off in the middle: its header still announces the whole length.
void write_truncated(const std::string& path, std::int64_t frames, int format) {
    write_audio(path, loud_signal(frames), format);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 6 / 10);
}

void write_truncated_flac(const std::string& path, std::int64_t frames) {
    write_truncated(path, frames, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

struct error_case {
    const char* name;
    std::function<void(temp_folder&)> prepare;  // makes the bad input next to good.wav
    std::vector<std::string> args;              // "@x" stands for the folder's file x
    int status;
    std::vector<std::string> message_parts;  // each must appear in standard error; "@x" as above
};

std::string expand(const temp_folder& dir, const std::string& arg) {
    return arg[0] == '@' ? dir.path(arg.substr(1)) : arg;
}

class render_fails : public ::testing::TestWithParam<error_case> {};

TEST_P(render_fails, with_one_line_naming_the_file_and_no_output) {
    temp_folder dir;
    write_audio(dir.path("good.wav"), loud_signal(50000), wav_f32);
    GetParam().prepare(dir);
    const std::vector<std::string> before = dir.entries();
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(expand(dir, a));
    const run_result run = render(args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    for (const std::string& part : GetParam().message_parts)
        EXPECT_NE(run.err.find(expand(dir, part)), std::string::npos) << "'" << part << "' not in: " << run.err;
    EXPECT_EQ(dir.entries(), before) << "the run left files behind";
    EXPECT_TRUE(run.out.empty());
}

const auto nothing = [](temp_folder&) {};

INSTANTIATE_TEST_SUITE_P(
    cli, render_fails,
    ::testing::Values(
        error_case{"missing_input",
                   nothing,
                   {"@good.wav", "@missing.wav", "-o", "@mix.wav"},
                   1,
                   {"@missing.wav: no such file"}},
        error_case{"folder_as_input",
                   [](temp_folder& d) { std::filesystem::create_directory(d.path("album")); },
                   {"@album", "@good.wav", "-o", "@mix.wav"},
                   1,
                   {"@album: is a directory"}},
        error_case{"not_audio",
                   [](temp_folder& d) { write_text(d.path("notes.wav"), "these are not samples at all"); },
                   {"@good.wav", "@notes.wav", "-o", "@mix.wav"},
                   1,
                   {"@notes.wav: cannot decode"}},
        error_case{"empty_file",
                   [](temp_folder& d) { write_text(d.path("empty.flac"), ""); },
                   {"@empty.flac", "-o", "@mix.flac"},
                   1,
                   {"@empty.flac: cannot decode"}},
        error_case{"playlist_entry_missing",
                   [](temp_folder& d) { write_text(d.path("list.m3u"), "good.wav\ngone.flac\n"); },
                   {"@list.m3u", "-o", "@mix.wav"},
                   1,
                   {"@list.m3u:2: ", "@gone.flac: no such file"}},
        error_case{"playlist_missing", nothing, {"@good.wav", "@list.m3u8", "-o", "@mix.wav"}, 1, {"@list.m3u8: "}},
        error_case{
            "output_folder_missing", nothing, {"@good.wav", "-o", "@out/mix.wav"}, 1, {"@out/mix.wav: cannot write"}},
        error_case{"output_folder_is_a_file",
                   nothing,
                   {"@good.wav", "-o", "@good.wav/mix.wav"},
                   1,
                   {"@good.wav/mix.wav: cannot write"}},
        error_case{"decode_error_in_the_middle",
                   [](temp_folder& d) { write_truncated_flac(d.path("cut.flac"), 200000); },
                   {"@good.wav", "@cut.flac", "@good.wav", "-o", "@mix.wav"},
                   1,
                   {"@cut.flac: decode error at "}},
        error_case{"cut_wav",
                   [](temp_folder& d) { write_truncated(d.path("cut.wav"), 100000, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
                   {"@good.wav", "@cut.wav", "-o", "@mix.wav"},
                   1,
                   {"@cut.wav: the file is cut short: its header states 100000 frames"}},
        error_case{
            "cut_aiff",
            [](temp_folder& d) { write_truncated(d.path("cut.aiff"), 100000, SF_FORMAT_AIFF | SF_FORMAT_PCM_24); },
            {"@cut.aiff", "@good.wav", "-o", "@mix.wav"},
            1,
            {"@cut.aiff: the file is cut short: its header states 100000 frames"}},
        error_case{"absurd_sample_rate",
                   [](temp_folder& d) {
                       write_audio(d.path("odd.wav"), loud_signal(1000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                       std::string bytes = read_text(d.path("odd.wav"));
                       bytes[27] = static_cast<char>(bytes[27] ^ 0x08);  // 44100 Hz becomes 134261828 Hz
                       write_text(d.path("odd.wav"), bytes);
                   },
                   {"@good.wav", "@odd.wav", "-o", "@mix.wav"},
                   1,
                   {"@odd.wav: cannot decode: the header says 134261828 Hz"}},
        error_case{"output_is_an_input", nothing, {"@good.wav", "-o", "@good.wav"}, 1, {"@good.wav: is also an input"}},
        error_case{"report_folder_missing",
                   nothing,
                   {"@good.wav", "-o", "@mix.wav", "--report", "@no/r.json"},
                   1,
                   {"@no/r.json: cannot write"}},
        error_case{
            "unknown_output_kind", nothing, {"@good.wav", "-o", "@mix.mp4"}, 2, {"@mix.mp4", ".wav, .flac, .aiff"}},
        error_case{
            "float_flac", nothing, {"@good.wav", "--format", "f32", "-o", "@mix.flac"}, 2, {"FLAC", "s16 or s24"}},
        error_case{"no_output", nothing, {"@good.wav"}, 2, {"-o OUTPUT"}},
        error_case{"no_input", nothing, {"-o", "@mix.wav"}, 2, {"no input"}},
        error_case{"bad_block_size",
                   nothing,
                   {"--block-frames", "0", "@good.wav", "-o", "@mix.wav"},
                   2,
                   {"--block-frames", "'0'"}},
        error_case{"unknown_option", nothing, {"--crossfade", "@good.wav", "-o", "@mix.wav"}, 2, {"'--crossfade'"}},
        error_case{"stdout_with_two_formats",
                   [](temp_folder& d) { write_audio(d.path("mono.wav"), loud_signal(1000, 1, 48000), wav_f32); },
                   {"@good.wav", "@mono.wav", "-o", "-"},
                   1,
                   {"@mono.wav", "standard output holds one format"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(cli, skip_bad_plays_the_good_inputs_and_names_the_bad_ones) {
    temp_folder dir;
    const audio good = loud_signal(30000, 2, 44100, 5);
    write_audio(dir.path("good.wav"), good, wav_f32);
    write_text(dir.path("notes.wav"), "not audio");
    write_text(dir.path("list.m3u"), "gone.wav\ngood.wav\n");
    const run_result run =
        render({"--skip-bad", "--set", "enabled=0", "-q", dir.path("missing.flac"), dir.path("notes.wav"),
                dir.path("list.m3u"), dir.path("nolist.m3u"), "-o", dir.path("mix.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"missing.flac", "notes.wav", "gone.wav", "nolist.m3u"})
        EXPECT_NE(run.err.find(std::string("skipping ") + dir.path("")), std::string::npos) << name;
    for (const char* name : {"missing.flac", "notes.wav", "gone.wav", "nolist.m3u"})
        EXPECT_NE(run.err.find(name), std::string::npos) << name << " not named in: " << run.err;
    const audio mix = read_audio(dir.path("mix.wav"));
    EXPECT_EQ(mix.samples, good.samples);
}

TEST(cli, skip_bad_keeps_what_decoded_of_a_damaged_track) {
    temp_folder dir;
    const audio good = loud_signal(30000, 2, 44100, 5);
    write_audio(dir.path("good.wav"), good, wav_f32);
    write_truncated_flac(dir.path("cut.flac"), 200000);
    const run_result run = render({"--skip-bad", "--set", "enabled=0", "-q", dir.path("cut.flac"), dir.path("good.wav"),
                                   "-o", dir.path("mix.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(dir.path("cut.flac") + ": decode error at "), std::string::npos) << run.err;
    const audio mix = read_audio(dir.path("mix.wav"));
    EXPECT_GT(mix.frames(), good.frames());
    EXPECT_LT(mix.frames(), good.frames() + 200000);
    EXPECT_EQ(slice(mix, mix.frames() - good.frames(), good.frames()).samples, good.samples);
}

TEST(cli, nothing_playable_is_an_error_even_with_skip_bad) {
    temp_folder dir;
    const run_result run = render({"--skip-bad", dir.path("a.wav"), dir.path("b.wav"), "-o", dir.path("mix.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no input could be read"), std::string::npos) << run.err;
    EXPECT_FALSE(exists(dir.path("mix.wav")));
}

// An interrupted run removes the file it was writing and the folders it made.
TEST(cli, interrupted_run_leaves_no_file) {
    temp_folder dir;
    write_audio(dir.path("long.wav"), loud_signal(44100 * 60), wav_f32);
    std::vector<std::string> args{"-q", "--set", "enabled=0"};
    for (int i = 0; i < 40; ++i) args.push_back(dir.path("long.wav"));
    // The plot folder is made at the start: it goes too.
    args.insert(args.end(), {"--plot", dir.path("plots/deep"), "-o", dir.path("mix.flac")});
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>(MERIVANE_RENDER_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(MERIVANE_RENDER_PATH, argv.data());
        ::_exit(127);
    }
    // Wait until the temporary output exists, then interrupt.
    bool started = false;
    for (int i = 0; i < 500 && !started; ++i) {
        ::usleep(10000);
        for (const std::string& name : dir.entries()) started = started || name.find("mix.flac.part-") == 0;
    }
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(started);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"long.wav"});
}

}  // namespace
