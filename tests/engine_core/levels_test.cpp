// The 20 ms level history, short-run levels, the audibility scan, leading silence and the seamless test.
#include <cmath>
#include <cstdint>

#include "tests/engine_core/support.h"

namespace core_test {
namespace {

double db(double amplitude) { return 20.0 * std::log10(amplitude); }
float amplitude_of(double level_db) { return static_cast<float>(std::pow(10.0, level_db / 20.0)); }

// Feeds one block through `store_block`, which measures what it stores, the way `on_block` does.
void record(dsp_vorlend& p, const block_data& b, std::int64_t skip = 0) {
    owning_audio_block block(b.samples.data(), static_cast<std::uint32_t>(b.frames()), b.channels, b.rate);
    p.store_block(block, skip);
}

// Levels of 882-frame blocks at 44.1 kHz, fed 1000 frames at a time: each level covers
// exactly its own 882 frames, which are given amplitudes of their own here.
TEST(Levels, BlocksOf882FramesRunOnAcrossHostBlocks) {
    auto p = make_processor();
    set_ring(*p, 44100, 2, 0, 0, 0, 0);
    ASSERT_EQ(p->block_frames, 882);
    auto level_at = [](std::int64_t frame) { return frame < 882 ? 0.5f : frame < 1764 ? 0.125f : 0.9f; };
    for (std::int64_t first : {0, 1000}) {
        record(*p, make_block(44100, 2, 1000, [&](std::int64_t f, std::uint32_t) { return level_at(first + f); }));
        ASSERT_EQ(p->block_powers.size(), first == 0 ? 1u : 2u);
    }
    EXPECT_NEAR(p->power_to_db(p->block_powers[0]), db(0.5), 1e-9);
    EXPECT_NEAR(p->power_to_db(p->block_powers[1]), db(0.125), 1e-9);
    EXPECT_EQ(p->partial_frames, 2000 - 1764);
    EXPECT_NEAR(p->partial_sumsq, 236 * 2 * 0.81, 1e-3);
}

TEST(Levels, SkippedFramesAreNotMeasuredAndSilenceIsTheFloor) {
    auto p = make_processor();
    set_ring(*p, 48000, 1, 0, 0, 0, 0);  // 960-frame blocks
    // The first 100 frames (loud) are skipped; the rest is digital silence.
    record(*p, make_block(48000, 1, 100 + 3 * 960, [](std::int64_t f, std::uint32_t) { return f < 100 ? 1.0f : 0.0f; }),
           100);
    ASSERT_EQ(p->block_powers.size(), 3u);
    for (double power : p->block_powers) EXPECT_EQ(p->power_to_db(power), -100.0);
    EXPECT_EQ(p->partial_frames, 0);
}

TEST(Levels, BlockRms) {
    auto p = make_processor();
    p->channels = 2;
    const block_data half_left =
        make_block(48000, 2, 64, [](std::int64_t, std::uint32_t c) { return c == 0 ? 0.5f : 0.0f; });
    EXPECT_DOUBLE_EQ(p->block_rms(half_left.samples.data(), 64), 0.25);
    const block_data quiet = constant_block(48000, 2, 64, 0.000009f);
    EXPECT_EQ(p->block_rms(quiet.samples.data(), 64), 0.0);
    EXPECT_EQ(p->block_rms(half_left.samples.data(), 0), 0.0);
    p->channels = 0;
    EXPECT_EQ(p->block_rms(half_left.samples.data(), 64), 0.0);
}

TEST(Levels, FirstAudibleFrame) {
    auto p = make_processor();
    p->channels = 2;
    struct row {
        const char* name;
        std::int64_t frame;
        std::uint32_t channel;
        float value;
        std::int64_t step;
        std::int64_t expected;
    };
    const row rows[] = {
        {"forwards, second channel of frame 5", 5, 1, 0.0002f, 1, 5},
        {"exactly the limit is not audible", 5, 1, 0.0001f, 1, 10},
        {"negative samples count by magnitude", 3, 0, -0.0002f, 1, 3},
        {"backwards from the last sample", 7, 0, 0.5f, -1, 2},  // 5 samples passed, 2 frames
        {"backwards, last sample audible", 9, 1, 0.5f, -1, 0},
    };
    for (const row& r : rows) {
        block_data b = constant_block(48000, 2, 10, 0.0f);
        b.samples[static_cast<std::size_t>(r.frame) * 2 + r.channel] = r.value;
        const float* first = r.step > 0 ? b.samples.data() : b.samples.data() + b.samples.size() - 1;
        EXPECT_EQ(p->first_audible_frame(first, r.step, 10), r.expected) << r.name;
    }
}

struct lead_fixture : testing::Test {
    settings_guard settings;
    processor_ref<> p = make_processor();
    std::int64_t skip(const block_data& b, std::int64_t limit) {
        owning_audio_block block(b.samples.data(), static_cast<std::uint32_t>(b.frames()), b.channels, b.rate);
        return p->skip_lead_silence(block, limit);
    }
};

TEST_F(lead_fixture, SilentBlocksAreDroppedUpToTheLimitAndTheRestIsKept) {
    p->channels = 2;
    p->track_start = 1;
    const block_data silent = constant_block(48000, 2, 400, 0.0f);
    EXPECT_EQ(skip(silent, 1000), 400);
    EXPECT_EQ(p->lead_silence, 400);
    EXPECT_EQ(skip(silent, 1000), 400);
    EXPECT_EQ(skip(silent, 1000), 200);
    EXPECT_EQ(p->lead_silence, 0);
}

TEST_F(lead_fixture, AnAudibleBlockLosesEverythingBeforeItsFirstAudibleFrame) {
    p->channels = 2;
    const block_data b =
        make_block(48000, 2, 1000, [](std::int64_t f, std::uint32_t) { return f >= 300 ? 0.3f : 0.0f; });
    for (std::int64_t limit : {0, 100, 1000, 100000}) {
        p->track_start = 1;
        p->lead_silence = 50;
        EXPECT_EQ(skip(b, limit), 300) << "limit " << limit;
        EXPECT_EQ(p->lead_silence, 0);
    }
}

TEST_F(lead_fixture, NothingIsDroppedOutsideATrackStartOrWithANegativeLimit) {
    p->channels = 1;
    const block_data silent = constant_block(48000, 1, 400, 0.0f);
    EXPECT_EQ(skip(silent, 1000), 0);
    p->track_start = 1;
    EXPECT_EQ(skip(silent, -5000), 0);
    EXPECT_EQ(p->lead_silence, 0);
}

// Through the per-block path: with a look-ahead of 1000 frames the three silent blocks lose
// 1000 frames in all, the start is recorded, and the track starts with the third block's rest.
TEST_F(lead_fixture, OnBlockDropsLeadSilenceAndRecordsIt) {
    cfg_buffer_ms = 10;
    p = make_processor();
    process_batch(*p, {constant_block(100000, 2, 400, 0.25f)});
    p->track_start = 1;
    for (int i = 0; i < 3; ++i) process_batch(*p, {constant_block(100000, 2, 400, 0.0f)});
    EXPECT_EQ(p->total_lead_dropped(), 1000);
    EXPECT_EQ(p->last_transition().lead_silence_frames, 1000);
    EXPECT_EQ(p->track_start, 0);
    EXPECT_EQ(p->track_frames, 400 + 200);
    EXPECT_EQ(p->buffered, 200);
    EXPECT_TRUE(ring_invariants(*p));
}

TEST_F(lead_fixture, ADroppedBlockIsStillRefilledFromTheRing) {
    cfg_buffer_ms = 10;  // 1000 frames at 100 kHz
    p = make_processor();
    token_source src;
    for (int i = 0; i < 4; ++i) process_batch(*p, {src.next(100000, 1, 500)});
    ASSERT_EQ(p->buffered, 1000);
    ASSERT_EQ(p->hold, 1000);
    p->hold = 500;  // as if the delay were still being rebuilt after a track end
    p->track_start = 1;
    const auto out = process_batch(*p, {constant_block(100000, 1, 500, 0.0f)});
    ASSERT_EQ(out.size(), 1u);
    token_sink sink;
    sink.expect_format(0, 100000, 1);
    sink.skip(1000);  // frames 0 to 999 went out with blocks 1 and 3
    EXPECT_TRUE(sink.take(out[0]));
    EXPECT_EQ(p->buffered, 500);
    EXPECT_EQ(p->track_start, 1);
}

TEST_F(lead_fixture, DisabledProcessorDropsNoSilenceButKeepsTheDelay) {
    cfg_buffer_ms = 40;  // 4000 frames at 100 kHz
    cfg_enabled = false;
    p = make_processor();
    p->track_start = 1;
    std::vector<bool> passed;
    for (int i = 0; i < 10; ++i) passed.push_back(!process_batch(*p, {constant_block(100000, 1, 1000, 0.0f)}).empty());
    EXPECT_EQ(passed, (std::vector<bool>{true, false, true, false, true, false, true, false, true, true}));
    EXPECT_EQ(p->total_lead_dropped(), 0);
    EXPECT_EQ(p->buffered, 4000);
}

struct seamless_row {
    double prev_end_db;
    double start_db;
    bool option;
    bool cancelled;
};

class seamless_test : public testing::TestWithParam<seamless_row> {};

TEST_P(seamless_test, CancelsTheOverlapOnlyWhenTheNextTrackStartsAtTheOldEndLevel) {
    settings_guard settings;
    const seamless_row r = GetParam();
    cfg_no_overlap_seamless = r.option;
    auto p = make_processor();
    set_ring(*p, 48000, 2, 20000, 19000, 600, 900);
    p->track_start = 1;
    p->prev_end_level = r.prev_end_db;
    p->fadein_curve = {-30.0, -20.0};
    p->compute_fadein_gains();
    p->fadein_pos = 1;
    p->fadein_gain = 0.03f;
    // 100 frames of leading silence are skipped; the probe starts behind them.
    block_data b = make_block(48000, 2, 400, [&](std::int64_t f, std::uint32_t) {
        return f < 100 ? 0.0f : (f % 2 ? -1.0f : 1.0f) * amplitude_of(r.start_db);
    });
    owning_audio_block block(b.samples.data(), 400, 2, 48000);
    p->check_seamless(block, 100);

    if (r.cancelled) {
        EXPECT_EQ(p->overlap_left, 0);
        EXPECT_EQ(p->buffered, 1500);
        EXPECT_EQ(p->write_pos, (19000 + 1500) % 20000);
        EXPECT_TRUE(p->fadein_curve.empty());
        EXPECT_EQ(p->fadein_pos, 0u);
        EXPECT_EQ(p->fadein_gain, 1.0f);
    } else {
        EXPECT_EQ(p->overlap_left, 900);
        EXPECT_EQ(p->buffered, 600);
        EXPECT_EQ(p->fadein_curve.size(), 2u);
        EXPECT_EQ(p->fadein_gain, 0.03f);
    }
    EXPECT_EQ(p->last_transition().seamless_cancelled, r.cancelled);
    if (r.option) {
        EXPECT_NEAR(p->last_transition().next_start_level_db, r.start_db, 1e-4);
    }
    EXPECT_TRUE(ring_invariants(*p));
}

INSTANTIATE_TEST_SUITE_P(Levels, seamless_test,
                         testing::Values(seamless_row{-20.0, -21.5, true, true},   // within 3 dB
                                         seamless_row{-20.0, -24.0, true, false},  // a step of 4 dB
                                         seamless_row{-55.0, -55.0, true, false},  // too quiet to be a join
                                         seamless_row{-20.0, -20.0, false, false}  // rule switched off
                                         ));

// Below 50 Hz a 20 ms step holds no frame: audio passes with its delay, nothing is measured,
// a fade-in that was set up still runs out, and nothing stalls.
TEST(Levels, SampleRatesBelow50HzPassThroughAndMeasureNothing) {
    settings_guard settings;
    cfg_buffer_ms = 1000;
    for (std::uint32_t rate : {1u, 40u, 49u}) {
        auto p = make_processor();
        p->fadein_curve = {-6.0, 0.0};
        p->compute_fadein_gains();
        p->fadein_gain = 0.25f;
        token_source src;
        token_sink sink;
        sink.expect_format(0, rate, 2);
        for (int i = 0; i < 50; ++i)
            for (const block_data& b : process_batch(*p, {src.next(rate, 2, 7)})) {
                if (sink.frames() >= 2) {
                    EXPECT_TRUE(sink.take(b));
                } else {
                    sink.skip(b.frames());  // the first two frames went in faded
                }
            }
        for (const block_data& b : process_batch(*p, {}, flag_playback_end)) EXPECT_TRUE(sink.take(b));
        EXPECT_EQ(sink.frames(), src.frames()) << rate << " Hz";
        EXPECT_EQ(p->block_frames, 0);
        EXPECT_TRUE(p->block_powers.empty());
        EXPECT_EQ(p->fadein_pos, 2u);
    }
}

}  // namespace
}  // namespace core_test
