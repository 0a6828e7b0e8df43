// Rate and channel conversion ahead of the processor: exact converted lengths,
// a tone that keeps its pitch and level, and the standard channel matrices.
#include "cli/input/format_converter.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

// A source that hands out `frames` frames of a sine in every channel, in reads no longer than `max_read`,
// so the converter's calls meet the source at odd places.
struct sine_source {
    std::int64_t frames;
    std::uint32_t channels;
    double cycles_per_frame;
    std::int64_t max_read;
    std::int64_t at = 0;

    std::int64_t operator()(float* out, std::int64_t want) {
        const std::int64_t n = std::min({want, frames - at, max_read});
        for (std::int64_t f = 0; f < n; ++f, ++at)
            for (std::uint32_t c = 0; c < channels; ++c)
                out[f * channels + c] = static_cast<float>(
                    0.5 * std::sin(2.0 * std::numbers::pi * cycles_per_frame * static_cast<double>(at)));
        return n;
    }
};

// Reads the whole converted track in reads of `read_frames`.
std::vector<float> convert_all(sine_source source, audio_format from, audio_format to, std::int64_t read_frames) {
    format_converter converter(from, to);
    std::vector<float> out, block(static_cast<std::size_t>(read_frames) * to.channels);
    const format_converter::source input = [&](float* b, std::int64_t n) { return source(b, n); };
    for (std::int64_t got; (got = converter.read(input, block.data(), read_frames)) > 0;)
        out.insert(out.end(), block.begin(), block.begin() + got * to.channels);
    return out;
}

struct length_case {
    const char* name;
    audio_format from;
    audio_format to;
    std::int64_t frames;
};

class converted_length : public ::testing::TestWithParam<length_case> {};

// The resampler's tail is flushed and cut so every track keeps round(frames × out / in) frames, whatever the
// lengths of the reads on either side; and a 1 kHz tone keeps its pitch and level through the conversion.
TEST_P(converted_length, is_exact_and_the_tone_survives) {
    const length_case& c = GetParam();
    const double tone = 1000.0;
    for (const std::int64_t read_frames : {1, 1000, 4096}) {
        const std::vector<float> out =
            convert_all({c.frames, c.from.channels, tone / c.from.rate, 3001}, c.from, c.to, read_frames);
        const std::int64_t expected =
            static_cast<std::int64_t>(std::floor(static_cast<double>(c.frames) * c.to.rate / c.from.rate + 0.5));
        ASSERT_EQ(static_cast<std::int64_t>(out.size()), expected * c.to.channels) << "reads of " << read_frames;
        EXPECT_EQ(format_converter::converted_frames(c.frames, c.from.rate, c.to.rate), expected);
        if (expected < 20000 || read_frames != 4096) continue;
        // Away from the ends, the converted tone is the tone at the new rate, within the filter's ripple.
        double worst = 0.0;
        for (std::int64_t f = 5000; f < expected - 5000; ++f) {
            const double ideal = 0.5 * std::sin(2.0 * std::numbers::pi * tone * static_cast<double>(f) / c.to.rate);
            worst = std::max(worst, std::fabs(out[static_cast<std::size_t>(f * c.to.channels)] - ideal));
        }
        EXPECT_LT(worst, 1e-3) << "largest error " << worst;
    }
}

INSTANTIATE_TEST_SUITE_P(cli, converted_length,
                         ::testing::Values(length_case{"up_44k1_to_48k", {44100, 2}, {48000, 2}, 44123},
                                           length_case{"down_48k_to_44k1", {48000, 2}, {44100, 2}, 48001},
                                           length_case{"down_by_two", {44100, 1}, {22050, 1}, 30001},
                                           length_case{"far_up_8k_to_96k", {8000, 1}, {96000, 1}, 4001},
                                           length_case{"mono_up_and_to_stereo", {22050, 1}, {48000, 2}, 25000},
                                           length_case{"stereo_down_and_to_mono", {96000, 2}, {44100, 1}, 97777},
                                           length_case{"one_frame", {44100, 2}, {48000, 2}, 1},
                                           length_case{"empty", {44100, 2}, {48000, 2}, 0},
                                           length_case{"channels_only", {44100, 1}, {44100, 2}, 10007}),
                         [](const auto& info) { return std::string(info.param.name); });

struct matrix_case {
    const char* name;
    std::uint32_t in;
    std::uint32_t out;
    std::vector<std::vector<float>> rows;  // expected gains, one row per output channel
};

class standard_matrix : public ::testing::TestWithParam<matrix_case> {};

TEST_P(standard_matrix, has_the_standard_gains) {
    const matrix_case& c = GetParam();
    const channel_matrix matrix(c.in, c.out);
    for (std::uint32_t r = 0; r < c.out; ++r)
        for (std::uint32_t i = 0; i < c.in; ++i)
            EXPECT_NEAR(matrix.gain(r, i), c.rows[r][i], 1e-4) << "output " << r << " input " << i;
}

// 5.1 to stereo by ITU-R BS.775 (centre and surrounds at -3 dB, no LFE), scaled by 1 / (1 + 2 × 0.7071) so
// a full-scale input cannot clip.
constexpr float k = 1.0f / 2.41421356f, k3 = 0.70710678f / 2.41421356f;

INSTANTIATE_TEST_SUITE_P(
    cli, standard_matrix,
    ::testing::Values(matrix_case{"mono_to_stereo_duplicates", 1, 2, {{1}, {1}}},
                      matrix_case{"stereo_to_mono_averages", 2, 1, {{0.5f, 0.5f}}},
                      matrix_case{"surround_to_stereo", 6, 2, {{k, 0, k3, 0, k3, 0}, {0, k, k3, 0, 0, k3}}},
                      matrix_case{"stereo_to_surround_fronts", 2, 6, {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
                      matrix_case{"mono_to_surround_centre", 1, 6, {{0}, {0}, {1}, {0}, {0}, {0}}},
                      matrix_case{"beyond_layouts_by_index",
                                  10,
                                  9,
                                  {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                   {0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
                                   {0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
                                   {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every downmix keeps full-scale input of every channel inside full scale.
TEST(cli, downmixes_never_clip_full_scale_input) {
    for (std::uint32_t in = 2; in <= 8; ++in)
        for (std::uint32_t out = 1; out < in; ++out) {
            const channel_matrix matrix(in, out);
            const std::vector<float> frame(in, 1.0f);
            std::vector<float> mixed(out);
            matrix.apply(frame.data(), 1, mixed.data());
            for (float s : mixed) EXPECT_LE(s, 1.0f + 1e-6f) << in << " to " << out;
        }
}

constexpr int wav_f32 = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

std::int64_t converted(std::int64_t frames, int from, int to) {
    return static_cast<std::int64_t>(std::floor(static_cast<double>(frames) * to / from + 0.5));
}

// With --rate and --channels every track is converted ahead of the processor: one file, as long as the
// converted tracks together, whatever mix of rates and channel counts came in.
TEST(cli, rate_and_channels_give_one_file) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(44100 + 7, 2, 44100, 1), wav_f32);
    write_audio(dir.path("b.wav"), loud_signal(30011, 1, 22050, 2), wav_f32);
    write_audio(dir.path("c.wav"), loud_signal(9001, 2, 48000, 3), wav_f32);
    const run_result run =
        render({"--set", "enabled=0", "--rate", "48000", "--channels", "2", dir.path("a.wav"), dir.path("b.wav"),
                dir.path("c.wav"), "-o", dir.path("mix.wav"), "--report", dir.path("report.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("continuing"), std::string::npos) << run.err;
    // The report tells each track as the file holds it and as the processor got it.
    const std::string report = read_text(dir.path("report.json"));
    const std::string b = report.substr(report.find(dir.path("b.wav")));
    EXPECT_EQ(json_int(b, "sample_rate"), 48000);
    EXPECT_EQ(json_int(b, "sample_rate", "\"source\""), 22050);
    EXPECT_EQ(json_int(b, "channels", "\"source\""), 1);
    EXPECT_NE(b.find("\"codec\": \"pcm_f32\""), std::string::npos);
    EXPECT_TRUE(json_bool(b, "converted"));
    EXPECT_FALSE(json_bool(report.substr(report.find(dir.path("c.wav"))), "converted"));
    const audio mix = read_audio(dir.path("mix.wav"));
    EXPECT_EQ(mix.rate, 48000);
    EXPECT_EQ(mix.channels, 2);
    EXPECT_EQ(mix.frames(), converted(44107, 44100, 48000) + converted(30011, 22050, 48000) + 9001);
    EXPECT_FALSE(exists(dir.path("mix.2.wav")));
    // The mono track is duplicated into both channels.
    const std::int64_t b_middle = converted(44107, 44100, 48000) + 30000;
    EXPECT_EQ(mix.samples[static_cast<std::size_t>(b_middle * 2)],
              mix.samples[static_cast<std::size_t>(b_middle * 2 + 1)]);
}

// A long track that would be decoded in parts side by side is read whole once converted, since a
// resampler cannot start afresh at a seek; it still keeps its exact converted length.
TEST(cli, long_converted_track_keeps_its_length_on_many_threads) {
    temp_folder dir;
    const std::int64_t frames = 25 * 44100 + 3;
    write_audio(dir.path("long.flac"), loud_signal(frames, 2, 44100, 1), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const run_result run = render({"--set", "enabled=0", "-q", "--decode-threads", "4", "--rate", "48000",
                                   dir.path("long.flac"), "-o", dir.path("mix.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_audio(dir.path("mix.wav")).frames(), converted(frames, 44100, 48000));
}

struct hint_case {
    const char* name;
    std::vector<std::pair<int, int>> later;  // rate and channels of the tracks after a 44.1 kHz stereo one
    const char* hint;
};

class format_change_hint : public ::testing::TestWithParam<hint_case> {};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Without the options a change of format still starts a numbered file, and stderr says, at every change
// (a return to a format seen before too), every option that gives one file.
TEST_P(format_change_hint, names_the_option_for_one_file) {
    temp_folder dir;
    std::vector<std::string> args{"--set", "enabled=0", dir.path("a.wav")};
    write_audio(dir.path("a.wav"), loud_signal(5000, 2, 44100, 1), wav_f32);
    for (std::size_t i = 0; i < GetParam().later.size(); ++i) {
        const auto [rate, channels] = GetParam().later[i];
        args.push_back(dir.path(indexed_name("t", i, ".wav")));
        write_audio(args.back(), loud_signal(5000, channels, rate, 2), wav_f32);
    }
    args.insert(args.end(), {"-o", dir.path("mix.wav")});
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists(dir.path(indexed_name("mix.", GetParam().later.size() + 1, ".wav"))));
    EXPECT_EQ(occurrences(run.err, "continuing in"), GetParam().later.size()) << run.err;
    EXPECT_EQ(occurrences(run.err, std::string("(use ") + GetParam().hint + " for one file)"), GetParam().later.size())
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    cli, format_change_hint,
    ::testing::Values(hint_case{"rate", {{48000, 2}}, "--rate 44100"},
                      hint_case{"channels", {{44100, 1}}, "--channels 2"},
                      hint_case{"both", {{96000, 6}}, "--rate 44100 --channels 2"},
                      hint_case{"back_to_the_first", {{48000, 2}, {44100, 2}}, "--rate 44100"},
                      hint_case{"one_change_each", {{48000, 2}, {44100, 1}}, "--rate 44100 --channels 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// An Opus mix is made at 48 kHz, so 44.1 kHz tracks give one file whose decoded length is the tracks'
// converted lengths.
TEST(cli, opus_output_converts_to_48k) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(44100 + 11, 2, 44100, 1), wav_f32);
    write_audio(dir.path("b.wav"), loud_signal(22051, 2, 44100, 2), wav_f32);
    const run_result run =
        render({"--set", "enabled=0", "-q", dir.path("a.wav"), dir.path("b.wav"), "-o", dir.path("mix.opus")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string pcm;
    if (std::FILE* pipe =
            ::popen(("ffmpeg -v error -i '" + dir.path("mix.opus") + "' -ac 1 -f s16le -").c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) pcm.append(buffer, n);
        ::pclose(pipe);
    }
    EXPECT_EQ(static_cast<std::int64_t>(pcm.size()) / 2,
              converted(44111, 44100, 48000) + converted(22051, 44100, 48000));
}

}  // namespace
