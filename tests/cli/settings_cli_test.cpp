// Settings from the command line: --set by number and by name, the errors that name what is
// wrong and list what is valid, and the stored settings file in both directions.
#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace {

// Runs the renderer with settings given on the command line or in a file, and judges it by exit
// status, printed text and the audio written. Two tables cover assignments that are accepted and
// refused. The single tests cover the starting values, saving and loading, the effect on a real
// rendering, and a missing file. Where a test needs several runs, the stored settings file is what
// carries values from one to the next.
struct set_case {
    const char* assignment;
    const char* name;
    // The value as --print-settings shows it, which is a number even when the assignment used a
    // word: "crossfade" prints as 1.
    const char* value;
};

class set_accepts : public ::testing::TestWithParam<set_case> {};

TEST_P(set_accepts, value_lands_in_the_setting) {
    const run_result run = render({"--set", GetParam().assignment, "--print-settings"});
    // Asserted before the value is looked up, so a refused assignment shows its own error message.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(printed_value(run.out, GetParam().name), GetParam().value) << run.out;
}

// Words match in any mix of capitals, as OVERLAP and TRUE show, and a number may carry a plus
// sign. "Const dB/s" holds a space but arrives as a single argument. 20000 is the top of the range
// for buffer_ms, so the limit itself is allowed.
INSTANTIATE_TEST_SUITE_P(
    cli, set_accepts,
    ::testing::Values(set_case{"mode=1", "mode", "1"}, set_case{"mode=crossfade", "mode", "1"},
                      set_case{"mode=OVERLAP", "mode", "0"}, set_case{"fadeout_curve=s-curve", "fadeout_curve", "2"},
                      set_case{"fadein_curve=Const dB/s", "fadein_curve", "1"},
                      set_case{"fadein_curve=0", "fadein_curve", "0"}, set_case{"enabled=off", "enabled", "0"},
                      set_case{"cd_align=false", "cd_align", "0"}, set_case{"tag_override=TRUE", "tag_override", "1"},
                      set_case{"empty_buffer=1", "empty_buffer", "1"}, set_case{"threshold=250", "threshold", "250"},
                      set_case{"buffer_ms=20000", "buffer_ms", "20000"},
                      set_case{"crossfade_ms=+3000", "crossfade_ms", "3000"},
                      set_case{"album_gapless=0", "album_gapless", "0"},
                      set_case{"seamless_test=spectrum", "seamless_test", "1"},
                      set_case{"seamless_test=Level", "seamless_test", "0"}));

struct set_error_case {
    // Passed on as it stands, so it may lack the "=" or the value.
    const char* assignment;
    const char* must_mention;  // the offending part and a hint of what is valid
    const char* valid_hint;
};

class set_rejects : public ::testing::TestWithParam<set_error_case> {};

TEST_P(set_rejects, error_names_it_and_lists_the_valid_ones) {
    const run_result run = render({"--set", GetParam().assignment, "--print-settings"});
    // Status 2 marks a bad command line; a settings file that cannot be found gives 1 instead.
    EXPECT_EQ(run.status, 2);
    // Although --print-settings is given too, a refused assignment must stop the run before any
    // settings are printed.
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find(GetParam().must_mention), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().valid_hint), std::string::npos) << run.err;
}

// The quotes are part of the match, so 'mode' is not found inside 'cfg_mode'. "fadeout" begins
// real names but must not be taken as short for one. 99999999999 does not fit in 32 bits and must
// be reported as out of range, not wrapped to a smaller number. An empty value is refused, not
// read as 0.
INSTANTIATE_TEST_SUITE_P(
    cli, set_rejects,
    ::testing::Values(set_error_case{"fadeout=3", "'fadeout'", "fadeout_ms"},
                      set_error_case{"cfg_mode=1", "'cfg_mode'", "enabled, mode, tag_override"},
                      set_error_case{"mode=fast", "'fast'", "Overlap, Crossfade"},
                      set_error_case{"fadein_curve=cosine", "'cosine'", "Linear, Const dB/s, S-curve"},
                      set_error_case{"seamless_test=tag", "'tag'", "Level, Spectrum"},
                      set_error_case{"seamless_test=2", "'2'", "out of range; use 0 to 1 (Level, Spectrum)"},
                      set_error_case{"enabled=yes", "'yes'", "on/off"},
                      set_error_case{"threshold=12.5", "'12.5'", "integer"},
                      set_error_case{"buffer_ms=99999999999", "'99999999999'", "out of range; use 10 to 20000 ms"},
                      set_error_case{"buffer_ms=", "''", "integer"}, set_error_case{"mode", "'mode'", "NAME=VALUE"}));

TEST(cli, unset_settings_keep_their_first_start_values) {
    const run_result run = render({"--print-settings"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::pair<std::string, std::string>> first_start{
        {"enabled", "1"},          {"mode", "0"},          {"tag_override", "0"},        {"buffer_ms", "10000"},
        {"threshold", "120"},      {"empty_buffer", "0"},  {"no_overlap_seamless", "1"}, {"cd_align", "1"},
        {"crossfade_ms", "10000"}, {"fadeout_curve", "1"}, {"fadeout_ms", "1000"},       {"fadeout_param", "0"},
        {"fadein_curve", "0"},     {"fadein_ms", "1000"},  {"fadein_param", "0"},        {"only_full_tail", "0"},
        {"album_gapless", "1"},    {"seamless_test", "0"}};
    // EXPECT keeps the loop going, so one run reports every setting that differs, each by name.
    for (const auto& [name, value] : first_start) EXPECT_EQ(printed_value(run.out, name), value) << name;
    EXPECT_NE(run.out.find("0.1 dB"), std::string::npos);
    // The threshold counts in steps of 0.1 dB, so the starting value 120 is shown as 12.0 dB.
    EXPECT_NE(run.out.find("(12.0 dB)"), std::string::npos);
}

TEST(cli, saved_settings_load_back_and_set_overrides_them) {
    temp_folder dir;
    const std::string stored = dir.path("settings.cfg");
    // Each value differs from its starting value, such as 333 against 120, so a setting lost in
    // saving or loading shows up below.
    run_result run =
        render({"--set", "mode=crossfade", "--set", "threshold=333", "--set", "cd_align=off", "--set", "fadein_param=7",
                "--set", "album_gapless=off", "--set", "seamless_test=spectrum", "--save-config", stored});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(exists(stored));

    // No --set here, so the changed values can come only from the file.
    run = render({"--config", stored, "--print-settings"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(printed_value(run.out, "mode"), "1");
    EXPECT_EQ(printed_value(run.out, "threshold"), "333");
    EXPECT_EQ(printed_value(run.out, "cd_align"), "0");
    EXPECT_EQ(printed_value(run.out, "fadein_param"), "7");
    EXPECT_EQ(printed_value(run.out, "album_gapless"), "0");
    EXPECT_EQ(printed_value(run.out, "seamless_test"), "1");
    // Not set in the saving run, so it must still have its starting value after loading.
    EXPECT_EQ(printed_value(run.out, "buffer_ms"), "10000");

    // --config comes first whatever the order on the command line, then every --set.
    run = render({"--set", "threshold=50", "--config", stored, "--print-settings"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The file holds 333, so 50 shows that --set won even though it stood before --config.
    EXPECT_EQ(printed_value(run.out, "threshold"), "50");
    // Still the file's value: --set replaces only the setting it names.
    EXPECT_EQ(printed_value(run.out, "mode"), "1");
}

TEST(cli, settings_from_the_file_change_the_rendering) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(20000), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The silence at the start gives the processor something it could drop when it is on.
    write_audio(dir.path("b.wav"), concat({silence(3000), loud_signal(20000)}), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Saving needs no input files; this run only makes the settings file for the next one.
    ASSERT_EQ(render({"--set", "enabled=0", "--save-config", dir.path("off.cfg")}).status, 0);
    const run_result run = render(
        {"--config", dir.path("off.cfg"), "-q", dir.path("a.wav"), dir.path("b.wav"), "-o", dir.path("mix.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    // 20000 + 3000 + 20000 = 43000 frames. Overlapping the tracks or cutting the silence would
    // give fewer.
    EXPECT_EQ(read_audio(dir.path("mix.wav")).frames(), 43000);  // nothing dropped with the processor off
}

TEST(cli, a_missing_settings_file_is_an_error) {
    temp_folder dir;
    const run_result run = render({"--config", dir.path("missing.cfg"), "--print-settings"});
    EXPECT_EQ(run.status, 1);
    // The message must hold the full path, so the user can tell which file was looked for.
    EXPECT_NE(run.err.find(dir.path("missing.cfg") + ": no such file"), std::string::npos) << run.err;
}

}  // namespace
