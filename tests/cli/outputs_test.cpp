// What the mix is written as: nothing at all for a null output, the summary's
// wording, the default depth of integer files and their dither.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>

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

int subtype_of_file(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return -1;
    sf_close(file);
    return info.format & SF_FORMAT_SUBMASK;
}

struct depth_case {
    const char* name;
    std::vector<int> input_subtypes;
    const char* format;  // --format, or "" for the default
    int expected_subtype;
};

class integer_depth : public ::testing::TestWithParam<depth_case> {};

// A FLAC mix is as deep as its deepest integer input unless --format says otherwise.
TEST_P(integer_depth, follows_the_inputs) {
    temp_folder dir;
    std::vector<std::string> args{"-q", "-o", dir.path("mix.flac")};
    if (GetParam().format[0]) args.insert(args.end(), {"--format", GetParam().format});
    for (std::size_t i = 0; i < GetParam().input_subtypes.size(); ++i) {
        const int subtype = GetParam().input_subtypes[i];
        const std::string path = dir.path(indexed_name("t", i, subtype == SF_FORMAT_FLOAT ? ".wav" : ".flac"));
        write_audio(path, loud_signal(5000, 2, 44100, static_cast<std::uint32_t>(i + 1)),
                    (subtype == SF_FORMAT_FLOAT ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | subtype);
        args.push_back(path);
    }
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(subtype_of_file(dir.path("mix.flac")), GetParam().expected_subtype);
}

INSTANTIATE_TEST_SUITE_P(
    cli, integer_depth,
    ::testing::Values(depth_case{"all_16", {SF_FORMAT_PCM_16, SF_FORMAT_PCM_16}, "", SF_FORMAT_PCM_16},
                      depth_case{"all_24", {SF_FORMAT_PCM_24, SF_FORMAT_PCM_24}, "", SF_FORMAT_PCM_24},
                      depth_case{"mixed_takes_the_largest", {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}, "", SF_FORMAT_PCM_24},
                      depth_case{"float_inputs_give_16", {SF_FORMAT_FLOAT}, "", SF_FORMAT_PCM_16},
                      depth_case{"format_wins", {SF_FORMAT_PCM_24}, "s16", SF_FORMAT_PCM_16}),
    [](const auto& info) { return std::string(info.param.name); });

// Power of the component at `hz` in channel 0, over a whole number of its periods.
double power_at(const audio& a, double hz) {
    const std::int64_t n = a.frames();
    double re = 0.0, im = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / a.rate;
        re += a.samples[static_cast<std::size_t>(i * a.channels)] * std::cos(phase);
        im += a.samples[static_cast<std::size_t>(i * a.channels)] * std::sin(phase);
    }
    return (re * re + im * im) / (static_cast<double>(n) * n);
}

// A sine at -60 dBFS, the level a fade-out passes on its way down, is about 33 steps of a 16-bit word high.
// Plain rounding turns the error into harmonics of the tone; TPDF dither spreads it into a flat hiss, so the
// harmonics drop into the noise floor, and the tone itself comes through at its level.
TEST(cli, low_level_audio_written_at_16_bits_carries_no_truncation_distortion) {
    temp_folder dir;
    constexpr double tone = 441.0;  // a period of exactly 100 frames at 44.1 kHz
    audio a = silence(44100, 1);
    for (std::int64_t i = 0; i < a.frames(); ++i)
        a.samples[static_cast<std::size_t>(i)] =
            static_cast<float>(0.001 * std::sin(2.0 * std::numbers::pi * tone * static_cast<double>(i) / 44100 + 0.3));
    write_audio(dir.path("quiet.wav"), a, wav_f32);
    auto harmonics_db = [&](const std::vector<std::string>& extra, double& tone_db) {
        std::vector<std::string> args{"--set", "enabled=0", "-q", dir.path("quiet.wav"), "-o", dir.path("mix.flac")};
        args.insert(args.end(), extra.begin(), extra.end());
        const run_result run = render(args);
        EXPECT_EQ(run.status, 0) << run.err;
        const audio got = read_audio(dir.path("mix.flac"));
        double harmonics = 0.0;
        for (int k = 2; k <= 30; ++k) harmonics += power_at(got, k * tone);
        tone_db = 10.0 * std::log10(power_at(got, tone));
        return 10.0 * std::log10(harmonics);
    };
    double tone_dithered = 0.0, tone_rounded = 0.0;
    const double dithered = harmonics_db({}, tone_dithered);
    const double rounded = harmonics_db({"--no-dither"}, tone_rounded);
    const double expected_tone = 10.0 * std::log10(0.001 * 0.001 / 4.0);
    EXPECT_NEAR(tone_dithered, expected_tone, 0.2);
    EXPECT_NEAR(tone_rounded, expected_tone, 0.2);
    EXPECT_LT(dithered, rounded - 15.0) << "harmonics with dither " << dithered << " dB, rounded " << rounded << " dB";
}

// Audio that already lies on the 16-bit grid, digital silence included, passes exactly: there is
// nothing to reduce, so nothing is added.
TEST(cli, audio_on_the_integer_grid_is_written_undithered) {
    temp_folder dir;
    audio a = concat({loud_signal(10000, 2), silence(10000)});
    for (float& s : a.samples) s = std::round(s * 32768.0f) / 32768.0f;
    write_audio(dir.path("a.flac"), a, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    for (const char* format : {"s16", "s24"}) {
        const run_result run =
            render({"--set", "enabled=0", "-q", "--format", format, dir.path("a.flac"), "-o", dir.path("mix.wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        const audio got = read_audio(dir.path("mix.wav"));
        ASSERT_EQ(got.samples.size(), a.samples.size());
        for (std::size_t i = 0; i < a.samples.size(); ++i)
            ASSERT_EQ(got.samples[i], a.samples[i]) << format << " " << i;
    }
}

// The duration of an MP4 file's first edit, in the movie's time scale, read from its boxes.
std::int64_t mp4_edit_duration(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find("elst");
    if (at == std::string::npos || at + 28 > bytes.size()) return -1;
    auto big_endian = [&](std::size_t from, int n) {
        std::int64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(bytes[from + static_cast<std::size_t>(i)]);
        return v;
    };
    return bytes[at + 4] == 0 ? big_endian(at + 12, 4) : big_endian(at + 12, 8);
}

struct lossy_case {
    const char* extension;
    std::vector<std::string> options;
    // The mix's length as a decoder that honours the file's delay and padding finds it, in frames.
    std::int64_t (*decoded_frames)(const std::string& path, int channels);
};

std::int64_t ffmpeg_frames(const std::string& path, int) {
    return static_cast<std::int64_t>(command_output("ffmpeg -v error -i '" + path + "' -ac 1 -f s16le -").size()) / 2;
}
std::int64_t oggdec_frames(const std::string& path, int channels) {
    // FFmpeg 5.1's Vorbis decoder drops the first packet's audio; the reference decoder reads the granules.
    return static_cast<std::int64_t>(command_output("oggdec -Q -R -o - '" + path + "'").size()) / (2 * channels);
}
std::int64_t edit_list_frames(const std::string& path, int) { return mp4_edit_duration(path); }

class lossy_output : public ::testing::TestWithParam<lossy_case> {};

// A lossy mix signals its encoder's delay and padding, so it decodes to exactly the mix's length, and it is
// written under a temporary name like the others. Lengths no codec frame divides.
TEST_P(lossy_output, decodes_to_the_mix_length) {
    temp_folder dir;
    const std::string mix = dir.path(std::string("mix") + GetParam().extension);
    const audio a = loud_signal(48000 + 123, 2, 48000, 1), b = loud_signal(30001, 2, 48000, 2);
    write_audio(dir.path("a.wav"), a, wav_f32);
    write_audio(dir.path("b.wav"), b, wav_f32);
    std::vector<std::string> args{"--set", "enabled=0", "-q", dir.path("a.wav"), dir.path("b.wav"), "-o", mix};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "b.wav", std::string("mix") + GetParam().extension}));
    EXPECT_EQ(GetParam().decoded_frames(mix, 2), a.frames() + b.frames());
}

INSTANTIATE_TEST_SUITE_P(cli, lossy_output,
                         ::testing::Values(lossy_case{".ogg", {}, oggdec_frames},
                                           lossy_case{".ogg", {"--quality", "-1"}, oggdec_frames},
                                           lossy_case{".ogg", {"--bitrate", "45"}, oggdec_frames},
                                           lossy_case{".ogg", {"--bitrate", "500"}, oggdec_frames},
                                           lossy_case{".opus", {"--bitrate", "64"}, ffmpeg_frames},
                                           lossy_case{".mp3", {}, ffmpeg_frames},
                                           lossy_case{".mp3", {"--bitrate", "320"}, ffmpeg_frames},
                                           lossy_case{".m4a", {}, edit_list_frames}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.extension + 1);
                             for (const std::string& o : info.param.options)
                                 for (char c : o)
                                     if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// The bit rate reaches the encoder.
TEST(cli, lossy_bitrate_sets_the_size) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(96000, 2, 48000), wav_f32);
    for (const char* rate : {"64", "256"})
        ASSERT_EQ(render({"--set", "enabled=0", "-q", "--bitrate", rate, dir.path("a.wav"), "-o",
                          dir.path(std::string(rate) + ".mp3")})
                      .status,
                  0);
    const std::int64_t low = static_cast<std::int64_t>(read_text(dir.path("64.mp3")).size());
    const std::int64_t high = static_cast<std::int64_t>(read_text(dir.path("256.mp3")).size());
    EXPECT_GT(high, 3 * low);
}

std::int64_t mpg123_frames(const std::string& path) {
    return static_cast<std::int64_t>(command_output("mpg123 -q -m -s '" + path + "' 2>/dev/null").size()) / 2;
}

// An MP3 mix of any length decodes back to exactly that length, wherever it ends in the encoder's frame
// of 1152 and granule of 576 samples: the lengths on both sides of every boundary, and of the frame less
// the decoder's delay of 1105 (47), where the last frame holds the audio's end and no more. The lengths
// are encoded and decoded four at a time.
TEST(cli, mp3_mix_of_every_length_decodes_to_that_length) {
    temp_folder dir;
    const bool mpg123 = have_tool("mpg123");
    struct decoded {
        int status = -1;
        std::string err;
        std::int64_t ffmpeg = -1, mpg123 = -1, own = -1;
    };
    const std::vector<std::int64_t> lengths{1,    2,    46,   47,   48,   575,  576,  577,  623,  624,  1151, 1152,
                                            1153, 1198, 1199, 1200, 1727, 1728, 1729, 2303, 2304, 2305, 2350, 2351};
    std::vector<decoded> results(lengths.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < lengths.size(); i = next++) {
            decoded& got = results[i];
            const std::string stem = dir.path(std::to_string(lengths[i]));
            write_audio(stem + ".wav", loud_signal(lengths[i]), wav_f32);
            const run_result encoded = render({"--set", "enabled=0", "-q", stem + ".wav", "-o", stem + ".mp3"});
            got.status = encoded.status;
            got.err = encoded.err;
            if (encoded.status != 0) continue;
            got.ffmpeg = ffmpeg_frames(stem + ".mp3", 2);
            if (mpg123) got.mpg123 = mpg123_frames(stem + ".mp3");
            const run_result own = render({"--set", "enabled=0", "-q", stem + ".mp3", "-n", "--report", "-"});
            if (own.status == 0) got.own = json_int(own.out, "frames", "\"converted\"");
        }
    };
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t) workers.emplace_back(work);
    }
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        SCOPED_TRACE(lengths[i]);
        const decoded& got = results[i];
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.ffmpeg, lengths[i]) << "FFmpeg";
        if (mpg123) {
            EXPECT_EQ(got.mpg123, lengths[i]) << "mpg123";
        }
        EXPECT_EQ(got.own, lengths[i]) << "merivane-render";
    }
}

// One track needs another rate and another more channels than MP3 holds: the one refusal names both
// options, and following it the mix is made.
TEST(cli, format_refusal_names_what_every_track_needs) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(9600, 2, 96000), wav_f32);
    write_audio(dir.path("b.wav"), loud_signal(4410, 6, 44100), wav_f32);
    const run_result refused = render({"-q", dir.path("a.wav"), dir.path("b.wav"), "-o", dir.path("m.mp3")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("; use --rate 48000 --channels 2\n"), std::string::npos) << refused.err;
    const run_result followed = render(
        {"-q", "--rate", "48000", "--channels", "2", dir.path("a.wav"), dir.path("b.wav"), "-o", dir.path("m.mp3")});
    EXPECT_EQ(followed.status, 0) << followed.err;
}

struct refused_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
};

class encoding_refused : public ::testing::TestWithParam<refused_case> {};

// Options a format cannot take are refused before anything is written, with what to write instead.
TEST_P(encoding_refused, with_what_to_write_instead) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(4410, 2, 44100), wav_f32);
    std::vector<std::string> args{dir.path("a.wav")};
    for (const std::string& arg : GetParam().args) args.push_back(arg[0] == '@' ? dir.path(arg.substr(1)) : arg);
    const run_result run = render(args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.wav"});
}

INSTANTIATE_TEST_SUITE_P(
    cli, encoding_refused,
    ::testing::Values(
        refused_case{"quality_for_opus", {"-o", "@m.opus", "--quality", "5"}, 2, "takes --bitrate"},
        refused_case{
            "quality_and_bitrate", {"-o", "@m.mp3", "--quality", "2", "--bitrate", "128"}, 2, "give one of them"},
        refused_case{"quality_out_of_range", {"-o", "@m.mp3", "--quality", "10"}, 2, "takes 0 to 9"},
        refused_case{"sample_format_for_mp3", {"-o", "@m.mp3", "--format", "s16"}, 2, "--format"},
        refused_case{"bitrate_for_flac", {"-o", "@m.flac", "--bitrate", "128"}, 2, "lossless"},
        refused_case{
            "rate_mp3_cannot_hold", {"-o", "@m.mp3", "--rate", "96000"}, 1, "32000, 44100, 48000 Hz; use --rate 48000"},
        refused_case{"channels_mp3_cannot_hold", {"-o", "@m.mp3", "--channels", "6"}, 1, "use --channels 2"},
        refused_case{"rate_and_channels_at_once",
                     {"-o", "@m.mp3", "--rate", "96000", "--channels", "6"},
                     1,
                     "cannot write 96000 Hz, 6 channels: MP3 holds 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
                     "44100, 48000 Hz and 1 or 2 channels; use --rate 48000 --channels 2"},
        refused_case{"vorbis_bitrate_below",
                     {"-o", "@m.ogg", "--bitrate", "8"},
                     2,
                     "--bitrate 8: Vorbis at 44100 Hz, 2 channels takes 45 to 500 kbit/s"},
        refused_case{"vorbis_bitrate_above", {"-o", "@m.ogg", "--bitrate", "512"}, 2, "takes 45 to 500 kbit/s"},
        refused_case{"vorbis_mono_range",
                     {"-o", "@m.ogg", "--channels", "1", "--bitrate", "6"},
                     2,
                     "Vorbis at 44100 Hz, 1 channel takes 32 to 240 kbit/s"},
        refused_case{"mp3_bitrate_above",
                     {"-o", "@m.mp3", "--bitrate", "512"},
                     2,
                     "MP3 at 44100 Hz, 2 channels takes 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320"},
        refused_case{"mp3_bitrate_below", {"-o", "@m.mp3", "--bitrate", "8"}, 2, "takes 32, 40"},
        refused_case{"mp3_bitrate_between_steps", {"-o", "@m.mp3", "--bitrate", "100"}, 2, "96, 112"},
        refused_case{"mp3_low_rate_steps",
                     {"-o", "@m.mp3", "--rate", "22050", "--bitrate", "192"},
                     2,
                     "MP3 at 22050 Hz, 2 channels takes 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160"},
        refused_case{"aac_bitrate_above",
                     {"-o", "@m.m4a", "--bitrate", "512"},
                     2,
                     "AAC at 44100 Hz, 2 channels takes 36 to 198 kbit/s"},
        refused_case{"opus_bitrate_above",
                     {"-o", "@m.opus", "--bitrate", "512"},
                     2,
                     "Opus at 48000 Hz, 2 channels takes 6 to 510 kbit/s"},
        refused_case{"unknown_extension", {"-o", "@m.xyz"}, 2, ".opus, .mp3 or .m4a"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
