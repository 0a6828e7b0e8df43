// The steps of the track end on state set up directly: the trim, the smoothing, the final level,
// the overlap length from mode, tag and settings, the Audio-CD alignment and the fade-out region.
#include <climits>

#include "tests/transitions/transition_fixture.h"

namespace {

// At 1000 Hz a 20 ms step is 20 frames and the look-ahead in ms is the look-ahead in frames.
constexpr std::uint32_t rate = 1000;

class track_end : public ::testing::Test {
protected:
    track_end() {
        plain_settings();
        // Longer than any audio held in these tests, so the look-ahead does not limit a trim
        // unless a case lowers it.
        p.buffer_ms = 10000;
    }

    // `held` frames of a mono track at 0.5 (-6 dB), with a level history of `levels` blocks at -6 dB.
    void loud_track(std::int64_t held, std::size_t levels, std::int64_t capacity = 4096) {
        hold_audio(p, rate, 1, capacity, 0, constant(held, 1, 0.5f));
        // A level is kept as mean power, so samples at 0.5 are entered as 0.5 * 0.5 = 0.25. The
        // number of levels need not match `held`; several tests make the history shorter on
        // purpose.
        p.block_powers.assign(levels, 0.25);
        p.track_frames = held;
        p.partial_frames = 0;
        p.partial_sumsq = 0.0;
        p.track_start = 0;
    }
    // The track end and its join, with no track after it.
    void end() {
        // Two steps, in this order: the first works out the transition, the second completes it as
        // if nothing followed. The record is read after both.
        p.on_track_end(abort);
        p.settle_track_end(nullptr);
    }
    // The track end as the driver runs it, with `track` as the current track, and its join.
    void end_with(track_handle* track) {
        owning_block_list list;
        p.process(list, track, flag_track_end, abort);
        p.settle_track_end(nullptr);
    }
    const transition_record& record() const { return p.last_transition(); }

    settings_guard settings;
    processor p;
    abort_callback_dummy abort;
};

struct trim_case {
    const char* what;
    std::uint32_t channels;
    std::vector<float> tail;  // the last frames of the held audio, behind 20 loud frames
    std::int64_t buffer_ms;
    std::int64_t read_pos;
    std::int64_t trimmed;
};

// The limit itself, 0.0001, still counts as silent, and one audible channel keeps the whole frame.
// In the ring's-end case the silence starts at frame 4076 and runs on to frame 9. In the last case
// the held audio ends exactly at the ring's end, so write_pos is 0 and the search must step back
// to frame 4095.
TEST_F(track_end, trim_trailing_silence) {
    const trim_case cases[] = {
        {"audible to the end", 1, {0.3f}, 1000, 0, 0},
        {"five zeros", 1, {0, 0, 0, 0, 0}, 1000, 0, 5},
        {"exactly the limit is silent", 1, {0.0001f, 0}, 1000, 0, 2},
        {"just above the limit is audible", 1, {0.00011f, 0}, 1000, 0, 1},
        {"a negative sample counts by its magnitude", 1, {-0.0002f, 0, 0}, 1000, 0, 2},
        {"stereo, the left channel silent", 2, {0, 0.3f}, 1000, 0, 0},
        {"stereo, the right channel silent", 2, {0.3f, 0}, 1000, 0, 0},
        {"stereo, two silent frames", 2, {0.3f, 0, 0, 0, 0, 0}, 1000, 0, 2},
        {"no further back than the look-ahead", 1, std::vector<float>(30, 0.0f), 25, 0, 25},
        {"a run across the ring's end", 1, std::vector<float>(30, 0.0f), 1000, 4096 - 40, 30},
        {"a stereo run ending at frame 0", 2, std::vector<float>(2 * 26, 0.0f), 1000, 4096 - 46, 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> held = concat({constant(20, c.channels, 0.5f), c.tail});
        hold_audio(p, rate, c.channels, 4096, c.read_pos, held);
        p.buffer_ms = c.buffer_ms;
        p.track_frames = 1000;
        const std::int64_t before = p.buffered;
        const std::int64_t write_before = p.write_pos;

        EXPECT_EQ(p.trim_trailing_silence(), c.trimmed);
        EXPECT_EQ(p.buffered, before - c.trimmed);
        // Adding the capacity first keeps the left side of % from going negative: from write_pos 0
        // with 26 frames trimmed the result is 4070.
        EXPECT_EQ(p.write_pos, (write_before - c.trimmed + 4096) % 4096);
        EXPECT_EQ(p.track_frames, 1000 - c.trimmed);
    }
}

TEST_F(track_end, trim_of_an_empty_ring_does_nothing) {
    // First a processor that has had no audio, then a ring that is set up but holds nothing.
    EXPECT_EQ(p.trim_trailing_silence(), 0);
    hold_audio(p, rate, 1, 64, 10, {});
    EXPECT_EQ(p.trim_trailing_silence(), 0);
    EXPECT_EQ(p.write_pos, 10);
}

// The region a pending overlap keeps behind `write_pos` moves back with it, whole and in order.
TEST_F(track_end, trim_keeps_a_pending_region_behind_the_held_audio) {
    // With 15 frames held in a ring of 64, position 0 wraps nowhere. From 50 the region starts at
    // frame 1 and moves back to 60, so its new place wraps. From 57 only the held audio wraps.
    for (const std::int64_t read_pos : {0, 50, 57}) {
        SCOPED_TRACE(read_pos);
        hold_audio(p, rate, 2, 64, read_pos, concat({constant(10, 2, 0.5f), constant(5, 2, 0.0f)}));
        for (int f = 0; f < 8; ++f) {
            const auto at = static_cast<std::size_t>((p.write_pos + f) % 64) * 2;
            // Each frame has its own value and the channels differ in sign, so a lost, repeated or
            // swapped sample shows. The 8 frames move by only 5, so old and new place overlap and
            // a copy in the wrong order would overwrite frames not yet moved.
            p.ring[at] = 0.1f * (f + 1);
            p.ring[at + 1] = -0.1f * (f + 1);
        }
        p.overlap_left = 8;
        EXPECT_EQ(p.trim_trailing_silence(), 5);
        EXPECT_EQ(p.buffered, 10);
        EXPECT_EQ(p.overlap_left, 8);
        for (int f = 0; f < 8; ++f) {
            EXPECT_EQ(ring_sample(p, 10 + f, 0), 0.1f * (f + 1)) << f;
            EXPECT_EQ(ring_sample(p, 10 + f, 1), -0.1f * (f + 1)) << f;
        }
        for (int f = 0; f < 10; ++f) EXPECT_EQ(ring_sample(p, f), 0.5f) << f;
    }
}

// Entry for centre q is the mean of the levels within 12 of it, inside start … n − 1.
std::vector<double> centred_means(const std::vector<double>& src, std::int64_t start) {
    const auto n = static_cast<std::int64_t>(src.size());
    std::vector<double> out;
    // Starting one before `start` gives one entry more than there are levels. That first entry
    // covers only the 12 levels from `start` on.
    for (std::int64_t q = start - 1; q < n; ++q) {
        double sum = 0;
        int count = 0;
        // The window shrinks at the edges and the sum is divided by what is really in it. With 40
        // levels from 0, centre 0 averages 13 levels and centre 20 the full 25. With no levels at
        // all the count would be 0, so callers must pass some.
        for (std::int64_t r = std::max(q - 12, start); r <= std::min(q + 12, n - 1); ++r, ++count) sum += src[r];
        out.push_back(sum / count);
    }
    return out;
}

TEST_F(track_end, smooth_levels) {
    for (const std::int64_t start : {0, 3}) {
        // The counts lie around the two lengths that matter: 12, where smoothing begins, and 25,
        // the full window.
        for (const std::int64_t k : {0, 1, 11, 12, 13, 18, 24, 25, 26, 40, 300}) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", " << k << " levels");
            p.block_levels.clear();
            // The levels swing between -50 and -10 dB, so a window shifted by one entry gives a
            // different mean. Those before `start` must have no influence.
            for (std::int64_t i = 0; i < start + k; ++i) p.block_levels.push_back(-30 + 20 * std::sin(i * 0.37));
            p.smooth_levels(start);
            // Too short a history is passed on unsmoothed, with as many entries as levels. From 12
            // on there is one more, so 11 levels give 11 entries and 12 give 13.
            if (k < 12) {
                EXPECT_EQ(p.smoothed_levels, std::vector<double>(p.block_levels.begin() + start, p.block_levels.end()));
                continue;
            }
            const std::vector<double> expected = centred_means(p.block_levels, start);
            ASSERT_EQ(p.smoothed_levels.size(), static_cast<std::size_t>(k + 1));
            for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(p.smoothed_levels[i], expected[i], 1e-9) << i;
        }
    }
}

TEST_F(track_end, final_partial_block_and_trimmed_levels) {
    // The last, incomplete block of 10 frames at 0.1 adds a -20 dB level, which becomes the end level.
    loud_track(200, 5);
    for (int f = 0; f < 10; ++f) p.ring[static_cast<std::size_t>(190 + f)] = 0.1f;
    p.partial_frames = 10;
    // The sum of squares has to match the samples written above: 10 * 0.1 * 0.1, a mean of 0.01,
    // which is -20 dB.
    p.partial_sumsq = 10 * 0.01;
    end();
    EXPECT_NEAR(record().prev_end_level_db, -20.0, 1e-6);
    EXPECT_NEAR(p.prev_end_level, -20.0, 1e-6);
    // Five whole blocks and the partial one. Below 12 levels nothing is smoothed, so here and
    // below the size is the number of levels left.
    EXPECT_EQ(record().smoothed_levels.size(), 6u);

    // 50 trimmed frames: the partial block lies in the silence, and two whole levels go with it.
    loud_track(200, 5);
    // Of the 50 silent frames 10 belong to the partial block, and the other 40 are two blocks of
    // 20, leaving 5 - 2 = 3 levels.
    std::fill(p.ring.begin() + 150, p.ring.begin() + 200, 0.0f);
    p.partial_frames = 10;
    p.partial_sumsq = 0.0;
    end();
    EXPECT_EQ(record().trimmed_frames, 50);
    EXPECT_EQ(record().smoothed_levels.size(), 3u);

    // Never more levels are removed than the history holds.
    loud_track(200, 2);
    // 60 silent frames span three blocks, one more than the history holds; both levels are still
    // expected in the profile.
    std::fill(p.ring.begin() + 140, p.ring.begin() + 200, 0.0f);
    end();
    EXPECT_EQ(record().smoothed_levels.size(), 2u);
}

TEST_F(track_end, empty_history_sets_up_no_transition) {
    // Sets no block powers and no partial block, so there is no level to analyse. The 20 silent
    // frames are trimmed all the same.
    hold_audio(p, rate, 1, 256, 0, concat({constant(100, 1, 0.5f), constant(20, 1, 0.0f)}));
    p.prev_end_level = -12.0;
    // A fade-in already under way, at its second entry, which must survive this end untouched.
    p.fadein_curve = {-6.0, -3.0};
    p.compute_fadein_gains();
    p.fadein_pos = 1;
    end();
    EXPECT_EQ(p.buffered, 100);
    EXPECT_EQ(p.overlap_left, 0);
    EXPECT_EQ(p.hold, 0);
    EXPECT_EQ(p.track_start, 1);
    EXPECT_EQ(p.prev_end_level, -90.0);
    EXPECT_EQ(p.fadein_curve.size(), 2u);
    EXPECT_EQ(p.fadein_pos, 1u);
    EXPECT_EQ(record().overlap_frames, 0);
}

TEST_F(track_end, a_tagged_end_keeps_the_previous_end_level) {
    cfg_tag_override = true;
    loud_track(200, 5);
    // A value the audio could not produce: the track is at -6 dB, so an update would be noticed.
    p.prev_end_level = -33.0;
    player_track none(tag_fields{{"MERIVANE", "none"}});
    end_with(&none);
    EXPECT_TRUE(record().tag_found);
    EXPECT_FALSE(record().tag_acted);
    EXPECT_EQ(p.prev_end_level, -33.0);
}

TEST_F(track_end, a_disabled_processor_changes_nothing) {
    cfg_enabled = false;
    loud_track(200, 5);
    p.track_start = 0;
    p.hold = 150;
    end();
    // The second end shows that a repeated end is still counted in the serial but changes as
    // little as the first.
    end();
    EXPECT_EQ(record().serial, 2u);
    EXPECT_FALSE(record().acted);
    EXPECT_EQ(p.buffered, 200);
    EXPECT_TRUE(p.block_powers.empty()) << "the ended track's history does not run on while the power is off";
    EXPECT_EQ(p.hold, 150);
    EXPECT_EQ(p.track_start, 0);
}

struct length_case {
    const char* what;
    int mode;
    int crossfade_ms;
    const char* tag;  // null: no tag
    std::int64_t overlap;
};

// 2000 frames held, loud to the end, so an overlap-mode end overlaps only the partial block (7).
TEST_F(track_end, overlap_length_from_mode_setting_and_tag) {
    const length_case cases[] = {
        {"crossfade 500 ms", 1, 500, nullptr, 500 + 7},
        {"crossfade 510 ms: whole steps", 1, 510, nullptr, 500 + 7},
        {"crossfade longer than held", 1, 10000, nullptr, 2007},
        {"negative crossfade setting", 1, -5, nullptr, 7},
        {"largest crossfade setting", 1, INT_MAX, nullptr, 2007},
        {"smallest crossfade setting", 1, INT_MIN, nullptr, 7},
        {"any other mode is overlap", 7, 500, nullptr, 7},
        {"negative mode is overlap", -1, 500, nullptr, 7},
        {"tag crossfade,750", 0, 500, "crossfade,750", 740 + 7},
        {"tag crossfade without a length takes the setting", 0, 500, "crossfade", 500 + 7},
        {"tag crossfade,-500", 0, 500, "crossfade,-500", 7},
        {"tag crossfade beyond 64 bits", 0, 500, "crossfade,99999999999999999999", 2007},
        {"tag overlap in crossfade mode", 1, 500, "overlap", 7},
    };
    cfg_tag_override = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfg_mode = c.mode;
        cfg_crossfade_ms = c.crossfade_ms;
        // 100 blocks of 20 frames and a partial one of 7. Lengths are cut to whole steps before
        // the 7 are added: 750 ms is 37 steps, so 740 + 7. The ring is filled anew for each case
        // because an end takes the overlap out of the held audio.
        loud_track(2007, 100);
        p.partial_frames = 7;
        p.partial_sumsq = 7 * 0.25;
        // A std::string must not be built from a null pointer, so an untagged case fills in an
        // empty value here and then passes the other track.
        player_track tagged(tag_fields{{"MERIVANE", c.tag ? c.tag : ""}});
        player_track untagged;
        end_with(c.tag ? &tagged : &untagged);
        EXPECT_EQ(record().overlap_frames, c.overlap);
        EXPECT_EQ(p.overlap_left, c.overlap);
        // Overlapped frames leave the held audio but not the ring: write_pos steps back over them,
        // and they wait behind it as the pending region.
        EXPECT_EQ(p.buffered, 2007 - c.overlap);
        EXPECT_EQ(p.write_pos, 2007 - c.overlap);
    }
}

struct cd_case {
    const char* what;
    std::int64_t track_frames;
    std::int64_t partial;  // the overlap before alignment, on a track loud to its end
    std::int64_t held;
    std::int64_t overlap;
};

// The overlap is changed so that the track's frames minus the overlap are a multiple of 588. 900 -
// 100 = 800 comes down to 588, so the overlap grows to 312. If only 200 frames are held, 312 does
// not fit and the 100 stay. A negative count works the same way: -500 - 88 = -588.
TEST_F(track_end, audio_cd_alignment_stays_within_the_held_audio) {
    const cd_case cases[] = {
        {"900 frames, overlap 100: one block played", 900, 100, 1000, 312},
        {"already aligned", 688, 100, 1000, 100},
        {"the aligned point beyond the held audio", 900, 100, 200, 100},
        {"an overlap longer than the track", 50, 100, 1000, 50},
        {"a track shorter than its trimmed silence", -500, 100, 1000, 88},
        {"nothing aligned fits", -100, 0, 300, 0},
        {"nothing held", 0, 0, 0, 0},
    };
    cfg_cd_align = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        loud_track(c.held, 3);
        p.track_frames = c.track_frames;
        p.partial_frames = c.partial;
        p.partial_sumsq = static_cast<double>(c.partial) * 0.25;
        end();
        EXPECT_EQ(record().overlap_frames, c.overlap);
        EXPECT_GE(p.overlap_left, 0);
        EXPECT_LE(p.overlap_left, c.held);
    }
}

// The trim reaches back past the track's start into the previous track's held audio.
TEST_F(track_end, audio_cd_alignment_after_a_trim_longer_than_the_track) {
    cfg_cd_align = true;
    // The track has only 100 frames, so the 400 silent ones reach 300 frames into the audio before
    // it and its count drops to -300.
    hold_audio(p, rate, 1, 4096, 0, concat({constant(600, 1, 0.5f), constant(400, 1, 0.0f)}));
    p.block_powers.assign(5, 0.0);
    p.track_frames = 100;
    p.partial_frames = 0;
    end();
    EXPECT_EQ(record().trimmed_frames, 400);
    const std::int64_t x = record().overlap_frames;
    EXPECT_GE(x, 0);
    EXPECT_LE(x, 600);
    // The remainder is 0 for negative multiples too. Between 0 and 600 only an overlap of 288
    // fits: -300 - 288 = -588.
    EXPECT_EQ(((100 - 400) - x) % 588, 0) << x;
}

// Fade-out 1000 ms = 50 steps of 20 frames, with a profile of only 5 levels.
TEST_F(track_end, fadeout_longer_than_the_profile) {
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Const dB/s");
    cfg_fadeout_param = 60;
    loud_track(2000, 5);
    end();
    const auto& r = record();
    ASSERT_EQ(r.fadeout_curve.size(), 50u);
    EXPECT_TRUE(r.fadeout_applied);
    ASSERT_EQ(r.smoothed_levels.size(), 5u);
    // Curve and profile are lined up at their ends, so the five levels get the last five of the 50
    // entries, 45 to 49.
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(r.smoothed_levels[j], 20 * std::log10(0.5) + r.fadeout_curve[45 + j], 1e-9) << j;
    // Counts from read_pos over all 2000 frames, so it also sees frames that the end has moved
    // into the pending region. The first 1000 are untouched; after that each entry holds for 20
    // frames, frame 1000 using entry 0 and frame 1999 entry 49.
    for (std::int64_t f = 0; f < 2000; ++f) {
        const float gain = f < 1000 ? 1.0f : gain_of(r.fadeout_curve[static_cast<std::size_t>((f - 1000) / 20)]);
        ASSERT_EQ(ring_sample(p, f), 0.5f * gain) << f;
    }
}

TEST_F(track_end, odd_fade_lengths) {
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Linear");
    cfg_fadein_curve = index_of(fadein_curve_names, "Linear");

    cfg_fadeout_ms = -1000;
    cfg_fadein_ms = -1000;
    loud_track(2000, 100);
    end();
    // A negative length counts as no fade: no steps, an empty curve and a gain of exactly 1.
    EXPECT_EQ(record().fade_steps, 0);
    EXPECT_FALSE(record().fadeout_applied);
    EXPECT_TRUE(p.fadein_curve.empty());
    EXPECT_EQ(p.fadein_gain, 1.0f);
    for (std::int64_t f = 0; f < 2000; ++f) ASSERT_EQ(ring_sample(p, f), 0.5f) << f;

    // The largest setting fades all that is held.
    cfg_fadeout_ms = INT_MAX;
    cfg_fadein_ms = 100;
    loud_track(2000, 100);
    end();
    // Limited by the audio, not the setting: 2000 held frames are 100 steps of 20. The fade then
    // begins at the oldest frame, whose first step is still at full level.
    EXPECT_EQ(record().fade_steps, 100);
    EXPECT_EQ(ring_sample(p, 0), 0.5f);
    EXPECT_EQ(p.fadein_curve.size(), 5u);
    // The gain is already at the start of the curve, so the next track's first frames come in at
    // -200 dB.
    EXPECT_EQ(p.fadein_gain, gain_of(-200.0));
}

// Two transitions of the same shape: the profile, the curves and the record keep their storage.
TEST_F(track_end, analysis_reuses_its_storage) {
    cfg_fadeout_curve = index_of(fadeout_curve_names, "S-curve");
    cfg_fadein_curve = index_of(fadein_curve_names, "S-curve");
    loud_track(2000, 400);
    end();
    // Addresses are noted after the first end. If one differs after the second, its buffer was
    // allocated again.
    const double* const smoothed = p.smoothed_levels.data();
    const double* const fadeout = p.fadeout_curve.data();
    const double* const fadein = p.fadein_curve.data();
    const float* const gains = p.fadein_gains.data();
    const double* const kept = record().smoothed_levels.data();
    EXPECT_GE(p.smoothed_levels.capacity(), p.smoothed_levels.size()) << "reserved before it is filled";
    // Capacity equal to size means the buffer was sized once for the whole curve instead of
    // growing entry by entry.
    EXPECT_EQ(p.fadeout_curve.capacity(), p.fadeout_curve.size());
    EXPECT_EQ(p.fadein_curve.capacity(), p.fadein_curve.size());
    EXPECT_EQ(p.fadein_gains.capacity(), p.fadein_curve.size());
    // The same lengths as before, since a longer profile or curve could need new storage.
    loud_track(2000, 400);
    end();
    EXPECT_EQ(p.smoothed_levels.data(), smoothed);
    EXPECT_EQ(p.fadeout_curve.data(), fadeout);
    EXPECT_EQ(p.fadein_curve.data(), fadein);
    EXPECT_EQ(p.fadein_gains.data(), gains);
    EXPECT_EQ(record().smoothed_levels.data(), kept);
    EXPECT_EQ(record().serial, 2u);
}

}  // namespace
