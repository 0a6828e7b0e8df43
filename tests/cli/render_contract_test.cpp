// The joined output: frame counts and samples through the real processor, numbered files
// at a format change, and standard output.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "cli_test_support.h"

namespace {

constexpr int wav_f32 = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

void expect_same_audio(const audio& got, const audio& want) {
    ASSERT_EQ(got.rate, want.rate);
    ASSERT_EQ(got.channels, want.channels);
    ASSERT_EQ(got.frames(), want.frames());
    for (std::size_t i = 0; i < want.samples.size(); ++i)
        ASSERT_EQ(got.samples[i], want.samples[i]) << "sample " << i << " (frame " << i / want.channels << ")";
}

struct passthrough_case {
    const char* name;
    std::vector<std::int64_t> track_frames;
    std::string block_frames;
};

class passthrough : public ::testing::TestWithParam<passthrough_case> {};

// With the processor off every block still goes through its delay, and the output must be the
// tracks one after the other, sample for sample, whatever the block size and however the tracks end.
TEST_P(passthrough, output_is_the_inputs_in_order) {
    temp_folder dir;
    std::vector<std::string> args{"--set", "enabled=0", "--block-frames", GetParam().block_frames, "-q"};
    std::vector<audio> parts;
    for (std::size_t i = 0; i < GetParam().track_frames.size(); ++i) {
        parts.push_back(loud_signal(GetParam().track_frames[i], 2, 44100, static_cast<std::uint32_t>(i + 1)));
        const std::string path = dir.path(indexed_name("t", i, ".wav"));
        write_audio(path, parts.back(), wav_f32);
        args.push_back(path);
    }
    args.insert(args.end(), {"-o", dir.path("mix.wav")});
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    expect_same_audio(read_audio(dir.path("mix.wav")), concat(parts));
}

INSTANTIATE_TEST_SUITE_P(cli, passthrough,
                         ::testing::Values(passthrough_case{"default_blocks", {10000, 0, 4096, 1, 50000}, "4096"},
                                           passthrough_case{"odd_blocks", {10000, 2999, 1000, 7}, "1000"},
                                           passthrough_case{"one_frame_blocks", {3000, 0, 1500}, "1"},
                                           passthrough_case{"blocks_longer_than_tracks", {30000, 70000}, "100000"},
                                           passthrough_case{"only_empty_tracks_but_one", {0, 0, 1234, 0}, "4096"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct output_case {
    const char* name;      // the output file's name: its extension picks the container
    const char* format;    // --format, or "" for the container's default
    int expected_subtype;  // what the file must hold
};

class output_kinds : public ::testing::TestWithParam<output_case> {};

// Every container and sample format keeps 16-bit samples exactly (FLAC input decodes to such samples).
TEST_P(output_kinds, hold_the_samples_in_the_chosen_format) {
    temp_folder dir;
    audio a = loud_signal(30000);
    for (float& s : a.samples) s = static_cast<float>(static_cast<int>(s * 32768.0f)) / 32768.0f;
    write_audio(dir.path("a.flac"), a, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::vector<std::string> args{"--set", "enabled=0", "-q", dir.path("a.flac"), "-o", dir.path(GetParam().name)};
    if (GetParam().format[0]) args.insert(args.end(), {"--format", GetParam().format});
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    expect_same_audio(read_audio(dir.path(GetParam().name)), a);
    SF_INFO info{};
    SNDFILE* file = sf_open(dir.path(GetParam().name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, GetParam().expected_subtype);
}

INSTANTIATE_TEST_SUITE_P(
    cli, output_kinds,
    ::testing::Values(output_case{"mix.flac", "", SF_FORMAT_PCM_16}, output_case{"mix.flac", "s24", SF_FORMAT_PCM_24},
                      output_case{"mix.wav", "", SF_FORMAT_FLOAT}, output_case{"mix.WAV", "s16", SF_FORMAT_PCM_16},
                      output_case{"mix.aiff", "", SF_FORMAT_FLOAT}, output_case{"mix.aif", "s24", SF_FORMAT_PCM_24}),
    [](const auto& info) {
        std::string name = std::string(info.param.name) + "_" + info.param.format;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// A crossfade of 500 ms between a track with 1 s of silent tail and one with 0.5 s of silent lead:
// the tail is trimmed, the lead dropped, the last 500 ms of the old track overlap the new one.
// Away from the fades the samples are the inputs' own.
TEST(cli, crossfade_join_has_the_expected_length_and_untouched_ends) {
    temp_folder dir;
    const audio a_loud = loud_signal(176400, 2, 44100, 1);  // 4 s
    const audio b_loud = loud_signal(132300, 2, 44100, 2);  // 3 s
    write_audio(dir.path("a.wav"), concat({a_loud, silence(44100)}), wav_f32);
    write_audio(dir.path("b.wav"), concat({silence(22050), b_loud}), wav_f32);
    const run_result run = render({"--set", "mode=crossfade", "--set", "crossfade_ms=500", "--set", "cd_align=0",
                                   "--set", "no_overlap_seamless=0", "-q", dir.path("a.wav"), dir.path("b.wav"), "-o",
                                   dir.path("mix.wav"), "--report", dir.path("report.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    const audio mix = read_audio(dir.path("mix.wav"));
    const std::int64_t overlap = 22050, played_before_overlap = 176400 - overlap;
    ASSERT_EQ(mix.frames(), 176400 + 132300 - overlap);
    // Before the 1 s fade-out the old track is untouched.
    expect_same_audio(slice(mix, 0, 176400 - 44100), slice(a_loud, 0, 176400 - 44100));
    // The fade-in (1000 ms, 50 steps of 882 frames, the first held for two) ends at 51 steps; from there
    // the new track is untouched.
    const std::int64_t faded_in = 51 * 882;
    expect_same_audio(slice(mix, played_before_overlap + faded_in, 132300 - faded_in),
                      slice(b_loud, faded_in, 132300 - faded_in));
    // Inside the overlap both tracks sound: the mix is neither track alone.
    const audio middle = slice(mix, played_before_overlap + 11025, 1);
    EXPECT_NE(middle.samples[0], a_loud.samples[(played_before_overlap + 11025) * 2]);

    const std::string report = read_text(dir.path("report.json"));
    EXPECT_EQ(json_int(report, "frames", "\"trimmed_trailing_silence\""), 44100);
    EXPECT_EQ(json_int(report, "frames", "\"dropped_leading_silence\""), 22050);
    EXPECT_EQ(json_int(report, "frames", "\"overlap\""), overlap);
    EXPECT_NE(report.find("\"mode\": \"crossfade\""), std::string::npos);
}

// A second sample rate and channel count go on in mix.2.wav; each file holds its own tracks.
TEST(cli, format_change_continues_in_a_numbered_file) {
    temp_folder dir;
    const audio a = loud_signal(20000, 2, 44100, 1);
    const audio b = loud_signal(15000, 1, 48000, 2);
    const audio c = loud_signal(9000, 1, 48000, 3);
    write_audio(dir.path("a.wav"), a, wav_f32);
    write_audio(dir.path("b.wav"), b, wav_f32);
    write_audio(dir.path("c.wav"), c, wav_f32);
    const run_result run = render(
        {"--set", "enabled=0", dir.path("a.wav"), dir.path("b.wav"), dir.path("c.wav"), "-o", dir.path("mix.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("mix.2.wav"), std::string::npos) << run.err;
    expect_same_audio(read_audio(dir.path("mix.wav")), a);
    expect_same_audio(read_audio(dir.path("mix.2.wav")), concat({b, c}));
    EXPECT_FALSE(exists(dir.path("mix.3.wav")));
}

// With the processor on, the held end of the first track comes out in its own format and file.
TEST(cli, format_change_with_the_processor_on_splits_the_held_audio_correctly) {
    temp_folder dir;
    const audio a = loud_signal(100000, 2, 44100, 1);
    const audio b = loud_signal(60000, 1, 22050, 2);
    write_audio(dir.path("a.wav"), a, wav_f32);
    write_audio(dir.path("b.wav"), b, wav_f32);
    const run_result run = render({"-q", dir.path("a.wav"), dir.path("b.wav"), "-o", dir.path("mix.flac")});
    ASSERT_EQ(run.status, 0) << run.err;
    const audio first = read_audio(dir.path("mix.flac"));
    const audio second = read_audio(dir.path("mix.2.flac"));
    EXPECT_EQ(first.rate, 44100);
    EXPECT_EQ(first.channels, 2);
    EXPECT_EQ(second.rate, 22050);
    EXPECT_EQ(second.channels, 1);
    EXPECT_GT(first.frames(), 0);
    EXPECT_GT(second.frames(), 0);
}

// Standard output as a pipe: a WAV stream whose sizes say "to the end", with the samples in order.
TEST(cli, standard_output_pipe_carries_a_wav_stream) {
    temp_folder dir;
    const audio a = loud_signal(30000, 2, 44100, 1), b = loud_signal(12345, 2, 44100, 2);
    write_audio(dir.path("a.wav"), a, wav_f32);
    write_audio(dir.path("b.flac"), b, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    const run_result run =
        render({"--set", "enabled=0", "--format", "f32", dir.path("a.wav"), dir.path("b.flac"), "-o", "-"}, true);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_GT(run.out.size(), 44u);
    EXPECT_EQ(run.out.substr(0, 4), "RIFF");
    write_text(dir.path("stream.wav"), run.out);
    const audio got = read_audio(dir.path("stream.wav"));
    const audio b_read = read_audio(dir.path("b.flac"));
    expect_same_audio(got, concat({a, b_read}));

    // A saved stream is no damaged file: it plays as an input.
    const run_result again = render({"--set", "enabled=0", "-q", dir.path("stream.wav"), "-o", dir.path("again.wav")});
    ASSERT_EQ(again.status, 0) << again.err;
    expect_same_audio(read_audio(dir.path("again.wav")), got);
}

// Standard output redirected to a file gets a proper header with the real sizes.
TEST(cli, standard_output_file_gets_exact_sizes) {
    temp_folder dir;
    const audio a = loud_signal(5000);
    write_audio(dir.path("a.wav"), a, wav_f32);
    const run_result run = render({"--set", "enabled=0", "--format", "s16", dir.path("a.wav"), "-o", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_GT(run.out.size(), 8u);
    const auto riff_size = static_cast<std::uint32_t>(static_cast<unsigned char>(run.out[4])) |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(run.out[5])) << 8 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(run.out[6])) << 16 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(run.out[7])) << 24;
    EXPECT_EQ(riff_size, run.out.size() - 8);
    write_text(dir.path("out.wav"), run.out);
    EXPECT_EQ(read_audio(dir.path("out.wav")).frames(), 5000);
}

// A mix without any audio is still a file of its kind, which plays as empty.
TEST(cli, empty_mix_is_a_valid_file) {
    temp_folder dir;
    write_audio(dir.path("empty.wav"), silence(0), wav_f32);
    for (const char* name : {"mix.flac", "mix.wav", "mix.aiff"}) {
        const run_result run = render({"-q", dir.path("empty.wav"), dir.path("empty.wav"), "-o", dir.path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_audio(dir.path(name)).frames(), 0) << name;
        EXPECT_EQ(render({"-q", dir.path(name), "-o", dir.path("again.wav")}).status, 0) << name;
    }
}

// Samples beyond full scale saturate in integer output instead of wrapping round.
TEST(cli, integer_output_clips_instead_of_wrapping) {
    temp_folder dir;
    audio a = silence(4, 1);
    a.samples = {1.5f, -1.7f, 0.5f, 2.0f};
    write_audio(dir.path("a.wav"), a, wav_f32);
    const run_result run = render({"--set", "enabled=0", "-q", dir.path("a.wav"), "-o", dir.path("mix.flac")});
    ASSERT_EQ(run.status, 0) << run.err;
    const audio got = read_audio(dir.path("mix.flac"));
    ASSERT_EQ(got.frames(), 4);
    EXPECT_NEAR(got.samples[0], 1.0f, 1e-4);
    EXPECT_NEAR(got.samples[1], -1.0f, 1e-4);
    EXPECT_NEAR(got.samples[2], 0.5f, 1e-4);
    EXPECT_NEAR(got.samples[3], 1.0f, 1e-4);
}

// Playlists: entries relative to the playlist's folder, comments and blank lines ignored, nesting.
TEST(cli, playlist_entries_play_in_order) {
    temp_folder dir;
    std::filesystem::create_directories(dir.path("album"));
    const audio a = loud_signal(1000, 2, 44100, 1), b = loud_signal(2000, 2, 44100, 2),
                c = loud_signal(3000, 2, 44100, 3);
    write_audio(dir.path("album/a.wav"), a, wav_f32);
    write_audio(dir.path("album/b b.wav"), b, wav_f32);
    write_audio(dir.path("c.wav"), c, wav_f32);
    write_text(dir.path("album/list.m3u8"), "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,a\r\na.wav\r\n\r\n  b b.wav\r\n");
    write_text(dir.path("all.m3u"), "album/list.m3u8\n" + dir.path("c.wav") + "\n");
    const run_result run = render({"--set", "enabled=0", "-q", dir.path("all.m3u"), "-o", dir.path("mix.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    expect_same_audio(read_audio(dir.path("mix.wav")), concat({a, b, c}));
}

}  // namespace
