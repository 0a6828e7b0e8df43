// Construction, flush, latency, emitting held audio and the end of playback.
#include <cstdint>
#include <limits>

#include "tests/engine_core/support.h"

namespace core_test {
namespace {

TEST(Lifecycle, ConstructionTakesLookAheadAndThresholdAndStartsEmpty) {
    settings_guard settings;
    cfg_buffer_ms = 2500;
    cfg_threshold = 175;
    auto p = make_processor();
    EXPECT_EQ(p->buffer_ms, 2500);
    EXPECT_DOUBLE_EQ(p->threshold_db, 17.5);
    EXPECT_EQ(p->ring_capacity, 0);
    EXPECT_EQ(p->max_chunk, 8192);
    EXPECT_EQ(p->sample_rate, 0u);
    EXPECT_EQ(p->channels, 0u);
    EXPECT_FLOAT_EQ(p->fadein_gain, 1.0f);
    EXPECT_DOUBLE_EQ(p->prev_end_level, -100.0);
    EXPECT_TRUE(p->ring.empty());
    EXPECT_EQ(p->latency_seconds(), 0.0);
    EXPECT_TRUE(p->wants_track_end());

    // The look-ahead is fixed for the processor's life; a new processor takes the new value.
    cfg_buffer_ms = 400;
    EXPECT_EQ(p->buffer_ms, 2500);
    EXPECT_EQ(make_processor()->buffer_ms, 400);
}

TEST(Lifecycle, BufferFramesIsNeverNegativeAndNeverOverflows) {
    struct row {
        std::int64_t buffer_ms;
        std::uint32_t rate;
        std::int64_t frames;
    };
    const row rows[] = {
        {10000, 44100, 441000},
        {10, 44100, 441},  // truncated
        {1, 999, 0},       // truncated to nothing
        {0, 48000, 0},
        {-50, 48000, 0},  // only a stored blob can bring a negative length
        {std::numeric_limits<std::int32_t>::min(), 384000, 0},
        {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::uint32_t>::max(),
         std::int64_t{std::numeric_limits<std::int32_t>::max()} * std::numeric_limits<std::uint32_t>::max() / 1000},
        {std::numeric_limits<std::int64_t>::max() / 2, 384000, std::numeric_limits<std::int64_t>::max() / 1000},
        {5000, 0, 0},
    };
    for (const row& r : rows) {
        auto p = make_processor();
        p->buffer_ms = r.buffer_ms;
        p->sample_rate = r.rate;
        EXPECT_EQ(p->buffer_frames(), r.frames) << r.buffer_ms << " ms at " << r.rate << " Hz";
    }
}

TEST(Lifecycle, LatencyCountsHeldFramesButNotAPendingOverlap) {
    auto p = make_processor();
    EXPECT_EQ(p->latency_seconds(), 0.0);
    set_ring(*p, 48000, 2, 0, 100, 24000, 0);
    EXPECT_DOUBLE_EQ(p->latency_seconds(), 0.5);
    p->buffered = 12000;
    p->write_pos = 12100;
    p->overlap_left = 12000;
    EXPECT_DOUBLE_EQ(p->latency_seconds(), 0.25);
}

// 40000 held frames, wrapping past the ring's end, come out in three blocks in the held
// format, in write order; the read position ends up 40000 frames further on.
TEST(Lifecycle, EmitBufferedSplitsIntoBlocksOfAtMost16384FramesInTheHeldFormat) {
    struct row {
        std::uint32_t rate;
        std::uint32_t channels;
        std::uint32_t mask;
    };
    for (const row& r : {row{48000, 2, 0x3}, row{44100, 1, 0x4}, row{96000, 6, 0x3F}, row{22050, 8, 0xFF}}) {
        auto p = make_processor<emit_probe>();
        set_ring(*p, r.rate, r.channels, 50000, 30000, 40000, 0);
        write_ring(*p, 30000, 40000, token);

        const auto out = process_batch(*p, {}, flag_track_end);

        ASSERT_EQ(out.size(), 3u);
        const std::int64_t sizes[] = {16384, 16384, 7232};
        token_sink sink;
        sink.expect_format(0, r.rate, r.channels);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(out[i].frames(), sizes[i]);
            EXPECT_EQ(out[i].mask, r.mask);
            EXPECT_TRUE(sink.take(out[i]));
        }
        EXPECT_EQ(p->buffered, 0);
        EXPECT_EQ(p->read_pos, (30000 + 40000) % 50000);
        EXPECT_TRUE(ring_invariants(*p));
    }
}

TEST(Lifecycle, EmitBufferedWithNothingHeldInsertsNoBlockAndKeepsThePendingRegion) {
    auto p = make_processor<emit_probe>();
    set_ring(*p, 48000, 2, 0, 700, 0, 300);
    EXPECT_TRUE(process_batch(*p, {}, flag_track_end).empty());
    EXPECT_EQ(p->overlap_left, 300);
    EXPECT_EQ(p->write_pos, 700);
}

// Held frames b and a pending region x: b + x frames come out, in ring order, and the state is flushed.
TEST(Lifecycle, PlaybackEndEmitsHeldFramesAndThePendingRegionThenFlushes) {
    struct row {
        std::int64_t capacity, read_pos, held, region;
    };
    const row rows[] = {
        {20000, 1000, 5000, 3000},   // all in one piece
        {20000, 15000, 3000, 4000},  // the region wraps past the end
        {20000, 17000, 0, 3000},     // the region ends exactly at the end: write_pos comes back to 0
        {20000, 12000, 8000, 0},     // nothing pending, held frames end at the end
    };
    for (const row& r : rows) {
        auto p = make_processor();
        set_ring(*p, 44100, 2, r.capacity, r.read_pos, r.held, r.region);
        write_ring(*p, r.read_pos, r.held + r.region, token);
        p->fadein_curve = {-6.0};
        p->compute_fadein_gains();
        p->fadein_gain = 0.5f;

        const auto out = process_batch(*p, {}, flag_playback_end);

        token_sink sink;
        sink.expect_format(0, 44100, 2);
        for (const block_data& b : out) EXPECT_TRUE(sink.take(b));
        EXPECT_EQ(sink.frames(), r.held + r.region);
        EXPECT_EQ(p->buffered, 0);
        EXPECT_EQ(p->overlap_left, 0);
        EXPECT_EQ(p->ring_capacity, 0);
        EXPECT_EQ(p->read_pos, 0);
        EXPECT_EQ(p->write_pos, 0);
        EXPECT_TRUE(ring_invariants(*p));
    }
}

TEST(Lifecycle, TakeBackOverlapKeepsWritePosInsideTheRing) {
    auto p = make_processor();
    set_ring(*p, 44100, 1, 1000, 900, 50, 50);  // the region ends exactly at the ring's end
    p->take_back_overlap();
    EXPECT_EQ(p->buffered, 100);
    EXPECT_EQ(p->overlap_left, 0);
    EXPECT_EQ(p->write_pos, 0);
    EXPECT_TRUE(ring_invariants(*p));
}

TEST(Lifecycle, FlushDropsHeldAudioAndAnalysisButKeepsFormatStorageAndFadeIn) {
    settings_guard settings;
    auto p = make_processor();
    token_source src;
    for (int i = 0; i < 6; ++i) process_batch(*p, {src.next(48000, 2, 4000)});
    ASSERT_GT(p->buffered, 0);
    ASSERT_FALSE(p->block_powers.empty());
    p->overlap_left = 100;
    p->lead_silence = 5;
    p->track_start = 1;
    p->track_frames = 1234;
    p->prev_end_level = -7.0;
    p->max_chunk = 20000;
    p->smoothed_levels = {1.0, 2.0};
    p->fadein_curve = {-20.0, -10.0, -3.0};
    p->compute_fadein_gains();
    p->fadein_pos = 1;
    p->fadein_block_pos = 17;
    p->fadein_gain = 0.1f;
    const std::size_t storage = p->ring.size();
    const float* data = p->ring.data();
    cfg_threshold = 33;

    p->flush();

    EXPECT_EQ(p->ring_capacity, 0);
    EXPECT_EQ(p->buffered, 0);
    EXPECT_EQ(p->read_pos, 0);
    EXPECT_EQ(p->write_pos, 0);
    EXPECT_EQ(p->overlap_left, 0);
    EXPECT_EQ(p->lead_silence, 0);
    EXPECT_EQ(p->hold, 0);
    EXPECT_EQ(p->track_start, 0);
    EXPECT_EQ(p->max_chunk, 8192);
    EXPECT_EQ(p->track_frames, 0);
    EXPECT_EQ(p->partial_frames, 0);
    EXPECT_EQ(p->partial_sumsq, 0.0);
    EXPECT_TRUE(p->block_powers.empty());
    EXPECT_TRUE(p->smoothed_levels.empty());
    EXPECT_DOUBLE_EQ(p->prev_end_level, -100.0);
    EXPECT_DOUBLE_EQ(p->threshold_db, 3.3);
    EXPECT_EQ(p->block_frames, 960);
    EXPECT_EQ(p->sample_rate, 48000u);
    EXPECT_EQ(p->channels, 2u);
    EXPECT_EQ(p->latency_seconds(), 0.0);
    EXPECT_EQ(p->ring.size(), storage);
    EXPECT_EQ(p->ring.data(), data);
    EXPECT_EQ(p->fadein_curve.size(), 3u);
    EXPECT_EQ(p->fadein_pos, 1u);
    EXPECT_EQ(p->fadein_block_pos, 17);
    EXPECT_FLOAT_EQ(p->fadein_gain, 0.1f);

    // The fade-in under way goes on with the next audio, which starts a new ring in the kept storage.
    const auto out = process_batch(*p, {constant_block(48000, 2, 100, 1.0f)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].samples[0], 0.1f);
    EXPECT_EQ(p->ring.data(), data);
    EXPECT_TRUE(ring_invariants(*p));
}

}  // namespace
}  // namespace core_test
