// The per-block path: the gradual delay, ring growth, format changes, fade-in stepping and overlap-add.
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/engine_core/support.h"

namespace core_test {
namespace {

float gain_of(double level_db) { return static_cast<float>(std::pow(10.0, 0.05 * level_db)); }

// Compares two sample sequences and reports the first difference only.
testing::AssertionResult same_samples(const std::vector<float>& got, const std::vector<float>& expected,
                                      std::uint32_t channels) {
    if (got.size() != expected.size())
        return testing::AssertionFailure() << got.size() << " samples, expected " << expected.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i])
            return testing::AssertionFailure() << "frame " << i / channels << " channel " << i % channels << ": got "
                                               << got[i] << ", expected " << expected[i];
    return testing::AssertionSuccess();
}

// From an empty ring with blocks of n frames and a look-ahead of 4n: blocks 1, 3, 5 and 7 pass,
// 2, 4, 6 and 8 are absorbed, everything from block 9 passes, and the output lags by exactly 4n.
TEST(DelayRing, DelayBuildsUpGraduallyToTheLookAhead) {
    struct row {
        std::int64_t n;
        std::uint32_t rate;
        int buffer_ms;
    };
    for (const row& r : {row{1000, 50000, 80}, row{4096, 32000, 512}, row{441, 44100, 40}}) {
        settings_guard settings;
        cfg_buffer_ms = r.buffer_ms;
        auto p = make_processor();
        token_source src;
        token_sink sink;
        sink.expect_format(0, r.rate, 2);
        std::vector<bool> passed;
        for (int block = 1; block <= 16; ++block) {
            const auto out = process_batch(*p, {src.next(r.rate, 2, r.n)});
            passed.push_back(!out.empty());
            for (const block_data& b : out) {
                ASSERT_TRUE(sink.take(b));
            }
            if (block >= 8) {
                EXPECT_EQ(src.frames() - sink.frames(), 4 * r.n) << "after block " << block;
            }
            ASSERT_TRUE(ring_invariants(*p));
        }
        EXPECT_EQ(passed, (std::vector<bool>{true, false, true, false, true, false, true, false, true, true, true, true,
                                             true, true, true, true}))
            << "n = " << r.n;
        EXPECT_EQ(p->hold, 4 * r.n);
        EXPECT_EQ(p->buffered, 4 * r.n);
    }
}

// A block larger than `max_chunk` grows the ring. Held frames (and a pending overlap region,
// onto which the block's first frames are added) keep their order across the growth,
// wherever they lie in the old ring.
struct growth_row {
    const char* name;
    std::int64_t read_pos, held, region;
};

class growth_test : public testing::TestWithParam<growth_row> {};

TEST_P(growth_test, HeldAndPendingFramesKeepTheirOrder) {
    settings_guard settings;
    cfg_buffer_ms = 10;  // 1000 frames at 100 kHz: the ring is 1000 + 2 × 8192 = 17384 frames
    const growth_row r = GetParam();
    auto p = make_processor();
    set_ring(*p, 100000, 2, 0, r.read_pos, r.held, r.region);
    ASSERT_EQ(p->ring_capacity, 17384);
    write_ring(*p, 0, 17384, [](std::int64_t, std::uint32_t) { return 7777.0f; });
    write_ring(*p, r.read_pos, r.held, token);
    auto region_value = [](std::int64_t i, std::uint32_t c) { return -static_cast<float>(i * 2 + c + 1); };
    write_ring(*p, p->write_pos, r.region, region_value);

    token_source src;
    src.next(100000, 2, r.held);  // the held frames are the stream's first
    const std::int64_t n = 20000;
    const block_data block = src.next(100000, 2, n);
    std::vector<float> expected;
    for (std::int64_t k = 0; k < r.held; ++k)
        for (std::uint32_t c = 0; c < 2; ++c) expected.push_back(token(k, c));
    for (std::int64_t i = 0; i < n; ++i)
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float in = token(r.held + i, c);
            expected.push_back(i < r.region ? region_value(i, c) + in * 1.0f : in);
        }

    std::vector<block_data> out = process_batch(*p, {block});
    EXPECT_TRUE(ring_invariants(*p));
    EXPECT_EQ(p->max_chunk, n + 1024);
    EXPECT_GE(p->ring_capacity, 2 * 17384);
    for (block_data& b : process_batch(*p, {}, flag_playback_end)) out.push_back(std::move(b));
    EXPECT_TRUE(same_samples(concat(out), expected, 2));
}

INSTANTIATE_TEST_SUITE_P(DelayRing, growth_test,
                         testing::Values(growth_row{"read_pos_at_zero", 0, 5000, 0},
                                         growth_row{"held_frames_wrap", 15000, 5000, 0},
                                         growth_row{"held_frames_end_at_the_end", 12384, 5000, 0},
                                         growth_row{"nothing_held", 9000, 0, 0},
                                         growth_row{"held_and_wrapping_region", 10000, 3000, 6000},
                                         growth_row{"only_a_wrapping_region", 15000, 0, 4000},
                                         growth_row{"only_a_region_at_zero", 0, 0, 3000}),
                         [](const testing::TestParamInfo<growth_row>& info) { return info.param.name; });

// A block in another format: all held frames, a pending region included, leave first as new
// blocks in the old format; the block itself then starts a new ring and passes at once.
TEST(DelayRing, FormatChangeEmitsTheOldAudioFirstInItsOwnFormat) {
    struct row {
        std::uint32_t rate, channels;
        std::int64_t region;
    };
    for (const row& r : {row{48000, 2, 0}, row{44100, 1, 0}, row{48000, 6, 1500}, row{22050, 2, 3000}}) {
        settings_guard settings;
        cfg_buffer_ms = 500;  // 22050 frames at 44.1 kHz: the old audio leaves in two blocks
        auto p = make_processor();
        token_source src;
        token_sink sink;
        sink.expect_format(0, 44100, 2);
        for (int i = 0; i < 60; ++i)
            for (const block_data& b : process_batch(*p, {src.next(44100, 2, 1000)})) ASSERT_TRUE(sink.take(b));
        if (r.region > 0) {  // the track end left the tail as an overlap region
            p->buffered -= r.region;
            p->write_pos = (p->write_pos - r.region + p->ring_capacity) % p->ring_capacity;
            p->overlap_left = r.region;
        }
        const std::int64_t old_frames = p->buffered + p->overlap_left;
        sink.expect_format(src.frames(), r.rate, r.channels);

        const auto out = process_batch(*p, {src.next(r.rate, r.channels, 700)});

        ASSERT_EQ(out.size(), 3u) << r.rate << "/" << r.channels;
        EXPECT_EQ(out[0].frames() + out[1].frames(), old_frames);
        EXPECT_EQ(out[2].frames(), 700);
        for (const block_data& b : out) EXPECT_TRUE(sink.take(b));
        EXPECT_EQ(sink.frames(), src.frames());
        EXPECT_EQ(p->buffered, 0);
        EXPECT_EQ(p->overlap_left, 0);
        EXPECT_EQ(p->sample_rate, r.rate);
        EXPECT_EQ(p->channels, r.channels);
        EXPECT_EQ(p->ring_capacity, p->buffer_frames() + 2 * 8192);
        EXPECT_TRUE(ring_invariants(*p));
    }
}

// With the state a track end leaves (gain from e0, position at e0, counter 0) the curve
// e0, e1, e2 gives e0 for 2 steps, e1 for one step and e2 for the rest of the run under way;
// a later run with nothing pending is copied unscaled. Block boundaries do not move the steps.
TEST(DelayRing, FadeInStepsEvery20msAndEndsAtTheNextPlainRun) {
    const std::int64_t s = 960;  // 20 ms at 48 kHz
    const double e[] = {-20.0, -10.0, -3.0};
    struct row {
        const char* name;
        std::vector<std::int64_t> blocks;
    };
    const row rows[] = {
        {"one block", {5 * s, 100}},
        {"blocks of 333", std::vector<std::int64_t>(16, 333)},
        {"a block ends where the curve does", {3 * s, 500}},
        {"uneven", {s - 1, 1, 2 * s, 7, 1000, 3000}},
    };
    for (const row& r : rows) {
        settings_guard settings;
        cfg_buffer_ms = 0;  // every block comes straight back
        auto p = make_processor();
        p->fadein_curve.assign(std::begin(e), std::end(e));
        p->compute_fadein_gains();
        p->fadein_pos = 0;
        p->fadein_block_pos = 0;
        p->fadein_gain = gain_of(e[0]);

        std::vector<float> expected;
        std::vector<block_data> out;
        std::int64_t first = 0;
        for (std::int64_t n : r.blocks) {
            for (block_data& b : process_batch(*p, {constant_block(48000, 1, n, 1.0f)})) out.push_back(std::move(b));
            for (std::int64_t f = first; f < first + n; ++f)
                expected.push_back(f < 2 * s       ? gain_of(e[0])
                                   : f < 3 * s     ? gain_of(e[1])
                                   : first < 3 * s ? gain_of(e[2])
                                                   : 1.0f);
            first += n;
        }
        EXPECT_TRUE(same_samples(concat(out), expected, 1)) << r.name;
        EXPECT_EQ(p->fadein_pos, 3u);
    }
}

// A format change can leave the step counter beyond the new, smaller step: the gain steps at the
// next frame and then every new step, instead of holding the old gain for good.
TEST(DelayRing, FadeInStepsAfterAFormatChangeToAShorterStep) {
    settings_guard settings;
    cfg_buffer_ms = 0;
    auto p = make_processor();
    p->fadein_curve = {-20.0, -10.0};
    p->compute_fadein_gains();
    p->fadein_gain = gain_of(-30.0);
    process_batch(*p, {constant_block(96000, 1, 1500, 1.0f)});  // step 1920: no step yet
    ASSERT_EQ(p->fadein_block_pos, 1500);

    const auto out = process_batch(*p, {constant_block(48000, 1, 2000, 1.0f)});  // step 960

    ASSERT_EQ(out.size(), 1u);
    std::vector<float> expected(2000, gain_of(-10.0));
    expected[0] = gain_of(-30.0);
    for (int f = 1; f <= 960; ++f) expected[f] = gain_of(-20.0);
    EXPECT_TRUE(same_samples(out[0].samples, expected, 1));
}

// Incoming frames are added onto the pending region, across the ring's end and across blocks,
// scaled by the gain; the first frame after the region is stored (the stale 7777 there is not
// summed), and once nothing is pending a new block is copied unscaled.
TEST(DelayRing, OverlapAddsAcrossTheWrapAndAcrossBlocks) {
    settings_guard settings;
    cfg_buffer_ms = 10;  // 1000 frames at 100 kHz, ring of 17384
    auto p = make_processor();
    set_ring(*p, 100000, 2, 0, 16000, 1000, 2000);  // region from 17000, wrapping to 616
    p->hold = 1000;
    p->fadein_gain = 0.5f;
    write_ring(*p, 0, 17384, [](std::int64_t, std::uint32_t) { return 7777.0f; });
    write_ring(*p, 16000, 1000, token);
    auto region_value = [](std::int64_t i, std::uint32_t c) { return 0.25f * static_cast<float>(i * 2 + c + 1); };
    write_ring(*p, 17000, 2000, region_value);

    token_source src;
    src.next(100000, 2, 1000);
    std::vector<block_data> out;
    std::vector<float> expected;
    for (std::int64_t k = 0; k < 1000; ++k)
        for (std::uint32_t c = 0; c < 2; ++c) expected.push_back(token(k, c));
    for (int block = 0; block < 4; ++block) {
        for (block_data& b : process_batch(*p, {src.next(100000, 2, 900)})) out.push_back(std::move(b));
        EXPECT_TRUE(ring_invariants(*p));
    }
    for (std::int64_t i = 0; i < 3600; ++i)
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float in = token(1000 + i, c);
            expected.push_back(i < 2000 ? region_value(i, c) + in * 0.5f : i < 2700 ? in * 0.5f : in);
        }
    EXPECT_EQ(p->overlap_left, 0);
    for (block_data& b : process_batch(*p, {}, flag_playback_end)) out.push_back(std::move(b));
    EXPECT_TRUE(same_samples(concat(out), expected, 2));
}

TEST(DelayRing, AnEmptyBlockIsRefusedAndChangesNothing) {
    auto p = make_processor();
    owning_audio_block empty;
    empty.set_rate(44100);
    empty.set_channel_format(2, 3);
    abort_callback_dummy abort;
    EXPECT_FALSE(p->on_block(empty, abort));
    EXPECT_EQ(p->sample_rate, 0u);
    EXPECT_EQ(p->ring_capacity, 0);
}

// Only a stored blob can bring a negative look-ahead: it acts as none, every block comes straight back
// and no leading silence is dropped.
TEST(DelayRing, NegativeLookAheadMeansNoDelay) {
    settings_guard settings;
    cfg_buffer_ms = -300;
    auto p = make_processor();
    p->track_start = 1;
    EXPECT_EQ(process_batch(*p, {constant_block(44100, 2, 500, 0.0f)}).size(), 1u);
    EXPECT_EQ(p->total_lead_dropped(), 0);
    token_source src;
    token_sink sink;
    sink.expect_format(0, 44100, 2);
    for (int i = 0; i < 5; ++i) {
        const auto out = process_batch(*p, {src.next(44100, 2, 3000)});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(sink.take(out[0]));
        EXPECT_EQ(p->buffered, 0);
    }
    EXPECT_EQ(p->ring_capacity, 2 * 8192);
    EXPECT_TRUE(ring_invariants(*p));
}

}  // namespace
}  // namespace core_test
