// Decoding on several threads, and in parts of a track at once, gives the stream of one
// thread reading each track from its start, step for step and bit for bit, whatever the
// number of threads, the length of the parts and however little may be held ahead; and
// the mix and report of a whole render do not depend on the number of decoding threads.
#include "cli/render/decode_threads.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "cli_test_support.h"

namespace {

// What the consumer sees of a step, with the samples as bits so that -0.0 and NaN count.
struct step_record {
    decoded_step::kind_t kind;
    std::size_t track;
    bool last;
    std::uint32_t frames = 0, channels = 0, rate = 0;
    std::vector<std::uint32_t> bits;
    std::string error;
    bool operator==(const step_record&) const = default;
};

void PrintTo(const step_record& r, std::ostream* out) {
    *out << "{kind " << r.kind << ", track " << r.track << (r.last ? ", last" : "") << ", " << r.frames << " frames of "
         << r.channels << " channels at " << r.rate << " Hz, '" << r.error << "'}";
}

std::unique_ptr<audio_decoder> open_unparked(const track_plan& track) { return open_planned(track, nullptr); }

std::vector<step_record> decode_all(const std::vector<track_plan>& tracks, std::uint32_t block_frames,
                                    decode_limits limits, const track_opener& open = open_unparked) {
    block_pool pool;
    decode_threads decoder(tracks, block_frames, pool, open, limits);
    std::vector<step_record> records;
    for (decoded_step step = decoder.next();; step = decoder.next()) {
        step_record r{step.kind, step.track, step.last, 0, 0, 0, {}, step.error};
        if (step.audio) {
            r.frames = step.audio->frame_count();
            r.channels = step.audio->channel_count();
            r.rate = step.audio->rate();
            r.bits.resize(std::size_t{r.frames} * r.channels);
            std::memcpy(r.bits.data(), step.audio->data(), r.bits.size() * sizeof(float));
            pool.give(std::move(step.audio));
        }
        records.push_back(std::move(r));
        if (step.kind == decoded_step::finished) return records;
    }
}

// 16-bit values throughout, but for one block with -0.0, one with full scale +1.0 and one with NaN:
// those three must come through as they are, not as the 16-bit value nearest to them.
audio nearly_16_bit(std::int64_t frames) {
    audio a = loud_signal(frames, 2, 44100, 7);
    for (float& s : a.samples) s = std::round(s * 32768.0f) / 32768.0f;
    a.samples[2 * 1000] = -0.0f;
    a.samples[2 * 3000 + 1] = 1.0f;
    a.samples[2 * 5000] = std::numeric_limits<float>::quiet_NaN();
    return a;
}

class decode_threads_test : public ::testing::Test {
protected:
    void SetUp() override {
        // Packable and unpackable audio, an empty track, a track that cannot be opened, and two cut short:
        // a WAV file whose decoder says it cannot seek and a FLAC file whose seeks past the cut fail.
        // Every track is planned as seekable, so each of them is cut into parts; so are two tracks of a cue
        // sheet, a range of one file and the end of one file joined to the start of another. Repeated, so
        // that every thread's slot is used again for later tracks.
        write_audio(dir.path("cd.flac"), loud_signal(9000, 2, 44100, 3), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        write_audio(dir.path("float.wav"), loud_signal(7000, 2, 44100, 4), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        write_audio(dir.path("nearly.wav"), nearly_16_bit(6000), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        write_audio(dir.path("empty.wav"), silence(0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        write_audio(dir.path("mono48k.wav"), loud_signal(5000, 1, 48000, 5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        write_audio(dir.path("cut.wav"), loud_signal(20000, 2, 44100, 6), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        std::filesystem::resize_file(dir.path("cut.wav"), std::filesystem::file_size(dir.path("cut.wav")) / 2);
        write_audio(dir.path("cut.flac"), loud_signal(40000, 2, 44100, 8), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        std::filesystem::resize_file(dir.path("cut.flac"), std::filesystem::file_size(dir.path("cut.flac")) / 2);
        const std::pair<const char*, std::int64_t> files[] = {
            {"cd.flac", 9000},    {"float.wav", 7000},   {"nearly.wav", 6000}, {"empty.wav", 0},
            {"missing.flac", -1}, {"mono48k.wav", 5000}, {"cut.wav", 20000},   {"cut.flac", 40000}};
        for (int round = 0; round < 3; ++round)
            for (const auto& [name, frames] : files) {
                track_plan plan;
                plan.source = {dir.path(name), ""};
                plan.format = {44100, 2};
                plan.frames = frames;
                plan.seekable = true;
                tracks.push_back(plan);
                if (frames != 7000) continue;
                const probed_stream cd{16, 9000, 0}, floats{0, 7000, 0};
                plan.source = {dir.path("cd.flac"), ""};
                plan.ranges = {{dir.path("cd.flac"), 1234, 7777, cd}};
                plan.frames = ranges_frames(plan.ranges);
                tracks.push_back(plan);
                plan.ranges = {{dir.path("cd.flac"), 6001, -1, cd}, {dir.path("float.wav"), 0, 3333, floats}};
                plan.frames = ranges_frames(plan.ranges);
                tracks.push_back(plan);
                // A range to the end of a file whose length is not known: it reads on until the file ends.
                plan.ranges = {{dir.path("cd.flac"), 500, -1, {16, -1, 0}}};
                plan.frames = ranges_frames(plan.ranges);
                tracks.push_back(plan);
            }
    }

    temp_folder dir;
    std::vector<track_plan> tracks;
};

TEST_F(decode_threads_test, give_the_stream_of_one_thread_whatever_the_threads_and_budget) {
    constexpr double whole = 1e9;  // seconds: every track one part, read from its start
    const std::vector<step_record> expected = decode_all(tracks, 1000, {1, 0, whole});
    // The stream itself: every kind of step in playing order, and the odd samples kept as they are.
    ASSERT_EQ(expected.back().kind, decoded_step::finished);
    std::vector<decoded_step::kind_t> track_ends;
    for (const step_record& r : expected)
        if (r.kind != decoded_step::block || r.last) track_ends.push_back(r.kind);
    EXPECT_EQ(track_ends.size(), tracks.size() + 1);
    EXPECT_EQ(std::count(track_ends.begin(), track_ends.end(), decoded_step::unopened), 3);
    EXPECT_GE(std::count(track_ends.begin(), track_ends.end(), decoded_step::cut), 3);
    EXPECT_EQ(std::count(track_ends.begin(), track_ends.end(), decoded_step::empty_track), 3);
    // A sheet's tracks are their ranges, cut to the sample.
    auto samples_of = [&](std::size_t track) {
        std::vector<float> out;
        for (const step_record& r : expected)
            if (r.track == track && r.kind == decoded_step::block)
                for (const std::uint32_t bits : r.bits) out.push_back(std::bit_cast<float>(bits));
        return out;
    };
    const audio cd = read_audio(dir.path("cd.flac")), floats = read_audio(dir.path("float.wav"));
    EXPECT_TRUE(samples_of(2) == slice(cd, 1234, 7777 - 1234).samples);
    EXPECT_TRUE(samples_of(3) == concat({slice(cd, 6001, 9000 - 6001), slice(floats, 0, 3333)}).samples);
    EXPECT_TRUE(samples_of(4) == slice(cd, 500, 9000 - 500).samples);

    // No budget at all (threads ahead wait for their turn), a few blocks' worth, and plenty; parts of
    // 3000 frames (three blocks), of one block, and whole tracks; and parts that start where packets of
    // 700, 1300, 441, 999 or 2500 frames do, inside a block, so that pieces of blocks meet.
    struct threads_case {
        decode_limits limits;
        std::int64_t packet_frames = 0;
    };
    const threads_case cases[] = {{{1, 0, 0.05}},
                                  {{2, 0, 0.05}},
                                  {{3, 20000, 0.05}},
                                  {{4, 100000, 0.05}},
                                  {{8, 64 << 20, 0.01}},
                                  {{2, 1 << 20, whole}},
                                  {{4, 0, whole}},
                                  {{8, 64 << 20, whole}},
                                  {{3, 20000, 0.05}, 700},
                                  {{2, 0, 0.05}, 1300},
                                  {{4, 100000, 0.01}, 441},
                                  {{8, 64 << 20, 0.05}, 999},
                                  {{4, 1 << 20, 0.01}, 2500}};
    for (const threads_case& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.limits.threads) + ", ahead bytes " +
                     std::to_string(c.limits.ahead_bytes) + ", parts of " + std::to_string(c.limits.part_seconds) +
                     " s, packets of " + std::to_string(c.packet_frames) + " frames");
        std::vector<track_plan> planned = tracks;
        for (track_plan& plan : planned) plan.packet_frames = c.packet_frames;
        const std::vector<step_record> got = decode_all(planned, 1000, c.limits);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "step " << i;
    }
}

TEST_F(decode_threads_test, stop_cleanly_when_the_consumer_gives_up_early) {
    for (unsigned threads : {1u, 4u}) {
        block_pool pool;
        decode_threads decoder(tracks, 500, pool, open_unparked, {threads, 50000, 0.05});
        for (int i = 0; i < 5; ++i) {
            decoded_step step = decoder.next();
            if (step.audio) pool.give(std::move(step.audio));
        }
    }
}

// A cue sheet over an MP3 image, whose decoder cannot seek to the sample: each track reads on from the
// decoder the track before left at its end, so the image is decoded once, front to back, at any number of
// threads, and the stream is that of tracks each decoded from the image's start.
TEST(decode_threads_sheet, decode_an_image_that_cannot_seek_once_front_to_back) {
    if (!have_tool("lame")) GTEST_SKIP() << "lame is not installed";
    temp_folder dir;
    write_audio(dir.path("image.wav"), loud_signal(8 * 44100, 2, 44100, 9), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(run_encoder("lame --quiet {in} {out}", dir.path("image.wav"), dir.path("image.mp3")));
    std::string sheet = "FILE \"image.mp3\" MP3\n";
    for (int t = 1; t <= 8; ++t)
        sheet += "  TRACK 0" + std::to_string(t) + " AUDIO\n    INDEX 01 00:0" + std::to_string(t - 1) + ":17\n";
    write_text(dir.path("image.cue"), sheet);
    const std::vector<track_plan> tracks = check_tracks({{dir.path("image.cue"), ""}}, nullptr);
    ASSERT_EQ(tracks.size(), 8u);
    ASSERT_FALSE(tracks[1].seekable);
    const std::vector<step_record> apart = decode_all(tracks, 4096, {1, 1 << 20, 5.0});
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        parked_decoders parked;
        const std::vector<step_record> once = decode_all(tracks, 4096, {threads, 1 << 20, 5.0},
                                                         [&](const track_plan& t) { return open_planned(t, &parked); });
        EXPECT_EQ(parked.handed_on(), 7u) << "a track decoded the image from its start";
        EXPECT_TRUE(once == apart);
    }
}

TEST(decode_threads_cli, mix_and_report_do_not_depend_on_the_decoding_threads) {
    temp_folder dir;
    std::string playlist;
    // Three of them long enough to be decoded in parts, which one thread reads from the start; the
    // WavPack one in FFmpeg's packets of 22050 frames, so its parts start inside blocks.
    for (std::size_t i = 0; i < 7; ++i) {
        const bool wavpack = i == 6;
        const std::string name = indexed_name("t", i, wavpack ? ".wv" : i % 2 ? ".flac" : ".wav");
        const std::int64_t frames = i == 1 || i == 2 || wavpack ? 1100000 : 30000 + 7000 * static_cast<std::int64_t>(i);
        const audio track = concat({loud_signal(frames, 2, 44100, static_cast<std::uint32_t>(i)), silence(3000)});
        if (wavpack) {
            write_audio(dir.path("source.wav"), track, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
            ASSERT_TRUE(
                run_encoder("ffmpeg -v error -y -i {in} -c:a wavpack {out}", dir.path("source.wav"), dir.path(name)));
        } else {
            write_audio(dir.path(name), track,
                        i % 2 ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        }
        playlist += name + "\n";
    }
    write_text(dir.path("list.m3u"), playlist);
    // The same output and report names both times, since the report names the output.
    std::vector<std::string> mixes, reports;
    for (const char* threads : {"1", "4"}) {
        const run_result r = render({"-q", "--set", "mode=crossfade", "--set", "crossfade_ms=300", "--block-frames",
                                     "1024", "--decode-threads", threads, dir.path("list.m3u"), "-o",
                                     dir.path("mix.flac"), "--report", dir.path("report.json")});
        ASSERT_EQ(r.status, 0) << r.err;

        mixes.push_back(read_text(dir.path("mix.flac")));
        reports.push_back(read_text(dir.path("report.json")));
    }
    EXPECT_GT(mixes[0].size(), 100000u);
    EXPECT_TRUE(mixes[0] == mixes[1]);
    EXPECT_NE(reports[0].find("\"transitions\""), std::string::npos);
    EXPECT_EQ(reports[0], reports[1]);
}

TEST(decode_threads_cli, refuses_a_thread_count_out_of_range) {
    for (const char* threads : {"0", "65", "two"}) {
        const run_result r = render({"--decode-threads", threads, "x.wav", "-o", "y.wav"});
        EXPECT_EQ(r.status, 2) << threads;
        EXPECT_NE(r.err.find("--decode-threads"), std::string::npos) << r.err;
    }
}

}  // namespace
