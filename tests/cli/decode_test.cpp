// The decoders behind merivane-render on files made by the real encoders at run time:
// lossless formats give back exactly the source samples, and every gapless-capable
// format gives back exactly the length its encoder was given.
#include <gtest/gtest.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/common/cli_error.h"
#include "cli/input/audio_decoder.h"
#include "cli_test_support.h"

namespace {

audio read_rest(audio_decoder& decoder) {
    audio a{static_cast<int>(decoder.rate()), static_cast<int>(decoder.channels()), {}};
    std::vector<float> block(4096 * std::size_t{decoder.channels()});
    for (std::int64_t got; (got = decoder.read(block.data(), 4096)) > 0;)
        a.samples.insert(a.samples.end(), block.begin(), block.begin() + got * decoder.channels());
    return a;
}

audio decode_all(const std::string& path, int* bits = nullptr) {
    const std::unique_ptr<audio_decoder> decoder = open_decoder(path);
    if (bits) *bits = decoder->bits_per_sample();
    return read_rest(*decoder);
}

struct encoder_case {
    const char* name;
    const char* tool;     // the program that must be installed
    const char* command;  // with {in} (a WAV file) and {out}
    const char* extension;
};

void PrintTo(const encoder_case& c, std::ostream* os) { *os << c.name; }

// ---- lossless: the source's samples, bit for bit, at 16 and 24 bits --------------------------------

const encoder_case lossless_encoders[] = {
    {"flac", "flac", "flac -s -f -o {out} {in}", ".flac"},
    {"alac_ffmpeg", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a alac {out}", ".m4a"},
    {"wavpack", "wavpack", "wavpack -q -y {in} -o {out}", ".wv"},
    // FFmpeg's WavPack encoder stores 24-bit audio as 32-bit unless told the depth.
    {"wavpack_ffmpeg", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a wavpack -bits_per_raw_sample {bits} {out}", ".wv"},
    {"tta_ffmpeg", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a tta {out}", ".tta"},
};

class lossless : public ::testing::TestWithParam<encoder_case> {};

TEST_P(lossless, decodes_to_exactly_the_source_samples_with_its_depth) {
    const encoder_case& c = GetParam();
    if (!have_tool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    for (const int bits : {16, 24}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        temp_folder dir;
        write_audio(dir.path("source.wav"), loud_signal(30011, 2, 44100, 7),
                    SF_FORMAT_WAV | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24));
        const audio source = read_audio(dir.path("source.wav"));
        const std::string encoded = dir.path(std::string("encoded") + c.extension);
        ASSERT_TRUE(run_encoder(c.command, dir.path("source.wav"), encoded, bits)) << c.command;
        int depth = 0;
        const audio decoded = decode_all(encoded, &depth);
        EXPECT_EQ(decoded.rate, 44100);
        EXPECT_EQ(decoded.channels, 2);
        EXPECT_EQ(depth, bits);
        ASSERT_EQ(decoded.frames(), source.frames());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < source.samples.size(); ++i) differing += decoded.samples[i] != source.samples[i];
        EXPECT_EQ(differing, 0u) << "samples differ from the source";

        // Opened again as a decoding thread opens a track to decode a part of it, without probing:
        // the same samples from a seek inside a packet.
        const std::unique_ptr<audio_decoder> first = open_decoder(encoded);
        if (!first->seeks_exactly()) continue;
        const std::unique_ptr<audio_decoder> again =
            reopen_decoder(encoded, {first->bits_per_sample(), first->frames(), first->packet_frames()});
        EXPECT_TRUE(again->seeks_exactly());
        EXPECT_EQ(again->bits_per_sample(), bits);
        constexpr std::int64_t from = 12345;
        again->seek(from);
        const audio rest = read_rest(*again);
        ASSERT_EQ(rest.frames(), source.frames() - from);
        EXPECT_TRUE(std::equal(rest.samples.begin(), rest.samples.end(), source.samples.begin() + from * 2))
            << "samples after a seek differ from the source";
    }
}

INSTANTIATE_TEST_SUITE_P(decode, lossless, ::testing::ValuesIn(lossless_encoders),
                         [](const ::testing::TestParamInfo<encoder_case>& info) { return info.param.name; });

TEST(decode, lossy_and_float_sources_have_no_integer_depth) {
    temp_folder dir;
    write_audio(dir.path("float.wav"), loud_signal(4000), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(open_decoder(dir.path("float.wav"))->bits_per_sample(), 0);
    write_audio(dir.path("pcm16.wav"), loud_signal(4000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(open_decoder(dir.path("pcm16.wav"))->bits_per_sample(), 16);
    if (!have_tool("oggenc")) GTEST_SKIP() << "oggenc is not installed";
    ASSERT_TRUE(run_encoder("oggenc -Q -o {out} {in}", dir.path("pcm16.wav"), dir.path("v.ogg")));
    EXPECT_EQ(open_decoder(dir.path("v.ogg"))->bits_per_sample(), 0);
}

// ---- gapless: one piece cut where no codec frame boundary falls, each cut at its own length ------------

const encoder_case gapless_encoders[] = {
    {"mp3_lame", "lame", "lame --quiet -V2 {in} {out}", ".mp3"},
    {"aac_ffmpeg", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a aac -b:a 160k {out}", ".m4a"},
    {"alac_ffmpeg", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a alac {out}", ".m4a"},
    {"wavpack_ffmpeg", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a wavpack {out}", ".wv"},
    {"wavpack", "wavpack", "wavpack -q -y {in} -o {out}", ".wv"},
    {"opus_opusenc", "opusenc", "opusenc --quiet {in} {out}", ".opus"},
    {"vorbis_oggenc", "oggenc", "oggenc -Q -o {out} {in}", ".ogg"},
    {"flac", "flac", "flac -s -f -o {out} {in}", ".flac"},
    {"musepack", "mpcenc", "mpcenc --silent --overwrite {in} {out}", ".mpc"},
};

class gapless : public ::testing::TestWithParam<encoder_case> {};

// The shift (in frames) at which the first channel of `decoded` matches `source` best, between -1500 and
// 1500: 0 when a decoder drops exactly its codec's delay. The sources are noise, so the match is sharp.
std::int64_t best_lag(const audio& source, const audio& decoded) {
    constexpr std::int64_t from = 8192, length = 4096, widest = 1500;
    std::int64_t best = 0;
    double best_sum = -1e300;
    for (std::int64_t lag = -widest; lag <= widest; ++lag) {
        double sum = 0.0;
        for (std::int64_t i = from; i < from + length; ++i)
            sum += double{source.samples[static_cast<std::size_t>(i * source.channels)]} *
                   decoded.samples[static_cast<std::size_t>((i + lag) * decoded.channels)];
        if (sum > best_sum) best_sum = sum, best = lag;
    }
    return best;
}

// 48 kHz, so that Opus, which always decodes at 48 kHz, is compared without resampling; the lengths are
// multiples of no frame size (576, 960, 1024, 1152, 4096).
TEST_P(gapless, every_cut_decodes_to_its_own_length) {
    const encoder_case& c = GetParam();
    if (!have_tool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    const std::int64_t lengths[] = {37013, 44927, 52001};
    const audio piece = loud_signal(37013 + 44927 + 52001, 2, 48000, 11);
    temp_folder dir;
    std::int64_t first = 0;
    std::string table = c.name;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        const std::string wav = dir.path(indexed_name("cut", i, ".wav"));
        write_audio(wav, slice(piece, first, lengths[i]), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        first += lengths[i];
        const std::string encoded = dir.path(indexed_name("cut", i, c.extension));
        ASSERT_TRUE(run_encoder(c.command, wav, encoded)) << c.command;
        const std::unique_ptr<audio_decoder> decoder = open_decoder(encoded);
        const audio out = read_rest(*decoder);
        const std::int64_t decoded = out.frames();
        EXPECT_EQ(decoder->rate(), 48000u);
        EXPECT_EQ(decoded, lengths[i]) << "cut " << i;
        // Not only as long as its cut but in step with it: the codec's delay dropped at the start.
        if (decoded == lengths[i]) {
            EXPECT_EQ(best_lag(slice(piece, first - lengths[i], lengths[i]), out), 0) << "cut " << i;
        }
        if (decoder->frames() >= 0) {
            EXPECT_EQ(decoder->frames(), lengths[i]) << "announced length of cut " << i;
        }
        table.append(" ").append(std::to_string(decoded)).append("/").append(std::to_string(lengths[i]));
    }
    std::printf("decoded/cut lengths: %s\n", table.c_str());
}

INSTANTIATE_TEST_SUITE_P(decode, gapless, ::testing::ValuesIn(gapless_encoders),
                         [](const ::testing::TestParamInfo<encoder_case>& info) { return info.param.name; });

// A tone that starts at full level makes oggenc open with a short block, which FFmpeg 5.1 alone decodes
// 128 frames short at the end.
TEST(decode, vorbis_that_starts_with_a_short_block_keeps_its_length) {
    if (!have_tool("oggenc")) GTEST_SKIP() << "oggenc is not installed";
    temp_folder dir;
    audio tone{48000, 1, {}};
    for (int i = 0; i < 48134; ++i) tone.samples.push_back(0.5f * static_cast<float>(std::sin(i * 0.0576)));
    write_audio(dir.path("tone.wav"), tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(run_encoder("oggenc -Q -o {out} {in}", dir.path("tone.wav"), dir.path("tone.ogg")));
    const audio decoded = decode_all(dir.path("tone.ogg"));
    EXPECT_EQ(decoded.frames(), 48134);
    EXPECT_EQ(open_decoder(dir.path("tone.ogg"))->frames(), 48134);
}

// iTunes marks its AAC files' priming and padding with an iTunSMPB tag instead of an edit list.
TEST(decode, aac_without_edit_list_plays_the_length_its_itunsmpb_tag_gives) {
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    temp_folder dir;
    const std::int64_t length = 44927;
    write_audio(dir.path("cut.wav"), loud_signal(length, 2, 48000, 5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string m4a = dir.path("cut.m4a");
    ASSERT_TRUE(run_encoder("ffmpeg -v error -y -i {in} -c:a aac -use_editlist 0 {out}", dir.path("cut.wav"), m4a));
    const auto decoded_length = [&] {
        const std::unique_ptr<audio_decoder> decoder = open_decoder(m4a);
        std::vector<float> block(4096 * 2);
        std::int64_t decoded = 0;
        for (std::int64_t got; (got = decoder->read(block.data(), 4096)) > 0;) decoded += got;
        return decoded;
    };
    const std::int64_t padded = decoded_length();
    EXPECT_GT(padded, length) << "without the tag, priming and padding play";
    {
        TagLib::MP4::File file(m4a.c_str());
        char smpb[80];
        std::snprintf(smpb, sizeof smpb, " 00000000 00000400 %08X %016llX",
                      static_cast<unsigned>(padded - 1024 - length), static_cast<unsigned long long>(length));
        file.tag()->setItem("----:com.apple.iTunes:iTunSMPB", TagLib::StringList(TagLib::String(smpb)));
        ASSERT_TRUE(file.save());
    }
    EXPECT_EQ(decoded_length(), length);
    EXPECT_EQ(open_decoder(m4a)->frames(), length);
}

// A fragmented MP4 states no duration in its movie box; its audio is in the fragments, all of it.
TEST(decode, fragmented_mp4_plays_all_its_fragments) {
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    temp_folder dir;
    const std::int64_t length = 44927;
    write_audio(dir.path("cut.wav"), loud_signal(length, 2, 48000, 5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const char* codec : {"aac", "alac"}) {
        SCOPED_TRACE(codec);
        const std::string m4a = dir.path(std::string(codec) + ".m4a");
        ASSERT_TRUE(run_encoder(
            std::string("ffmpeg -v error -y -i {in} -c:a ") + codec + " -movflags frag_keyframe+empty_moov {out}",
            dir.path("cut.wav"), m4a));
        const audio decoded = decode_all(m4a);
        EXPECT_GE(decoded.frames(), length);
        EXPECT_LE(decoded.frames(), length + 2 * 1024 + 1024) << "no more than priming and padding";
    }
}

}  // namespace
