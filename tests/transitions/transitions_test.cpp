// Whole transitions: tracks built here, played through `process` in host blocks, and the joined
// output checked frame by frame around the join.
#include <numbers>

#include "tests/transitions/transition_fixture.h"

namespace {

constexpr std::uint32_t cd_rate = 44100;
constexpr std::int64_t step = 882;  // 20 ms at 44.1 kHz
constexpr std::int64_t second = 44100;
constexpr std::int64_t lookahead = 88200;  // the 2 s look-ahead of these tests

class transitions : public ::testing::Test {
protected:
    transitions() {
        plain_settings();
        cfg_buffer_ms = 2000;
    }
    settings_guard settings;
};

// Every frame of `out` from `from` on, for `frames` frames, equals `expected(i)` (i counted from `from`).
template <typename F>
void expect_frames(const player& pl, std::int64_t from, std::int64_t frames, F expected, std::uint32_t c = 0) {
    for (std::int64_t i = 0; i < frames; ++i) {
        const float want = expected(i);
        if (!same_sample(pl.at(from + i, c), want)) {
            ADD_FAILURE() << "output frame " << from + i << " (" << i << " into the run): " << pl.at(from + i, c)
                          << ", expected " << want;
            return;
        }
    }
}

std::vector<float> tone(std::int64_t frames, std::uint32_t channels, float amplitude, double hz = 441.0) {
    std::vector<float> s;
    s.reserve(static_cast<std::size_t>(frames) * channels);
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            s.push_back(amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * f / cd_rate)));
    return s;
}

// A track's end is only remembered by its own call; its join is made by what comes next: the next
// track's first block, another track's end, or the end of playback. A flush forgets it.
TEST_F(transitions, the_join_waits_for_what_follows_the_end) {
    cfg_mode = 1;
    cfg_crossfade_ms = 500;
    const std::vector<float> a = concat({constant(3 * second, 1, 0.5f), constant(second / 2, 1, 0.0f)});
    const std::vector<float> b = constant(2 * second, 1, 0.25f);
    struct follow_case {
        const char* what;
        int kind;  // 0 next track, 1 a track without blocks, 2 end of playback, 3 flush then the next track
        std::uint64_t serial_after;
        std::int64_t frames_out;
    };
    const std::int64_t x = 25 * step;
    const follow_case cases[] = {
        {"the next track's first block", 0, 1, 3 * second + 2 * second - x},
        {"a track without blocks, then the next track", 1, 2, 3 * second + 2 * second - x},
        {"the end of playback", 2, 1, 3 * second},
        {"a flush, then the next track", 3, 0, 2 * second},
    };
    for (const follow_case& c : cases) {
        SCOPED_TRACE(c.what);
        player pl(1, cd_rate);
        pl.play(a);
        EXPECT_TRUE(pl.dsp.end_pending());
        EXPECT_EQ(pl.dsp.last_transition().serial, 0u);
        EXPECT_EQ(pl.dsp.latency_seconds(), static_cast<double>(pl.dsp.buffered) / cd_rate);
        EXPECT_GE(pl.dsp.buffered, second / 2) << "the trailing silence is still held, and counted";
        const std::int64_t out_before = pl.frames_out();
        if (c.kind == 1) pl.play({});
        if (c.kind == 3) {
            pl.dsp.flush();
            EXPECT_FALSE(pl.dsp.end_pending());
        }
        if (c.kind != 2) pl.play(b, nullptr, false);
        pl.stop();
        EXPECT_FALSE(pl.dsp.end_pending());
        EXPECT_EQ(pl.dsp.last_transition().serial, c.serial_after);
        EXPECT_EQ(pl.frames_out() - out_before + (c.kind == 3 ? 0 : out_before), c.frames_out);
    }
}

// The tag of the track that ended counts, not that of the track whose first block makes the join.
TEST_F(transitions, the_join_reads_the_tag_the_ending_call_carried) {
    cfg_tag_override = true;
    player pl(1, cd_rate);
    player_track crossfade(tag_fields{{"MERIVANE", "crossfade,500"}});
    player_track overlap(tag_fields{{"MERIVANE", "overlap"}});
    pl.play(constant(5 * second, 1, 0.5f), &crossfade);
    EXPECT_EQ(crossfade.references(), 0) << "the tag was copied, no reference kept";
    pl.play(constant(second, 1, 0.25f), &overlap, false);
    const transition_record& r = pl.dsp.last_transition();
    EXPECT_TRUE(r.tag_found);
    EXPECT_TRUE(r.crossfade);
    EXPECT_EQ(r.overlap_frames, 25 * step);
}

TEST_F(transitions, trailing_zeros_are_cut_no_further_than_the_lookahead) {
    player pl(1, cd_rate);
    pl.play(concat({constant(5 * second, 1, 0.5f), constant(3 * second, 1, 0.0f)}));
    pl.join();
    const transition_record& r = pl.dsp.last_transition();
    EXPECT_EQ(r.trimmed_frames, lookahead);
    // 400 levels, the last 100 of which lay in the trimmed 2 s: 300 left, smoothed to 301 entries.
    EXPECT_EQ(r.smoothed_levels.size(), 301u);
    pl.stop();
    ASSERT_EQ(pl.frames_out(), 8 * second - lookahead);
    expect_frames(pl, 0, 5 * second, [](std::int64_t) { return 0.5f; });
    expect_frames(pl, 5 * second, second, [](std::int64_t) { return 0.0f; });
}

// The look-ahead ring is 2 s plus two blocks of headroom (2 × 8192): the track is written one ring
// and 1000 frames long, so its last 3000 silent frames run across the ring's end.
TEST_F(transitions, trailing_silence_across_the_rings_end) {
    player pl(1, cd_rate);
    const std::int64_t capacity = lookahead + 2 * 8192;
    pl.play(concat({constant(capacity - 2000, 1, 0.5f), constant(3000, 1, 0.0f)}));
    pl.join();
    ASSERT_EQ(pl.dsp.ring_capacity, capacity);
    EXPECT_EQ(pl.dsp.last_transition().trimmed_frames, 3000);
    pl.stop();
    ASSERT_EQ(pl.frames_out(), capacity - 2000);
    expect_frames(pl, 0, capacity - 2000, [](std::int64_t) { return 0.5f; });
}

TEST_F(transitions, silence_in_one_channel_is_not_trimmed) {
    for (const std::vector<float>& last : {std::vector<float>{0.0f, 0.3f}, std::vector<float>{0.3f, 0.0f}}) {
        player pl(2, cd_rate);
        std::vector<float> end;
        for (int f = 0; f < 500; ++f) end.insert(end.end(), last.begin(), last.end());
        pl.play(concat({constant(3 * second, 2, 0.5f), end}));
        pl.join();
        EXPECT_EQ(pl.dsp.last_transition().trimmed_frames, 0);
        pl.stop();
        ASSERT_EQ(pl.frames_out(), 3 * second + 500);
        EXPECT_EQ(pl.at(3 * second + 499, 0), last[0]);
        EXPECT_EQ(pl.at(3 * second + 499, 1), last[1]);
    }
}

// A 10 s crossfade with 2 s held: all that is held, in whole steps, becomes the region; the
// linear fade-out covers its last second and the linear fade-in the first second of the new track.
TEST_F(transitions, crossfade_longer_than_the_held_audio) {
    cfg_mode = 1;
    cfg_crossfade_ms = 10000;
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Linear");
    cfg_fadein_curve = index_of(fadein_curve_names, "Linear");
    player pl(1, cd_rate);
    const std::int64_t a_frames = 5 * second;
    pl.play(constant(a_frames, 1, 0.5f));
    pl.join();
    const transition_record r = pl.dsp.last_transition();
    const std::int64_t held = r.held_frames;
    ASSERT_GE(held, lookahead);
    EXPECT_EQ(r.overlap_frames, held / step * step);
    const std::int64_t x = r.overlap_frames;
    ASSERT_EQ(r.fadeout_curve.size(), 50u);
    ASSERT_EQ(r.fadein_curve.size(), 50u);

    pl.play(constant(3 * second, 1, 0.25f), nullptr, false);
    pl.stop();
    ASSERT_EQ(pl.frames_out(), a_frames + 3 * second - x);
    const std::int64_t join = a_frames - x;  // output frame of the first mixed frame
    const std::int64_t fade_at = a_frames - second;
    expect_frames(pl, 0, join, [](std::int64_t) { return 0.5f; });
    expect_frames(pl, join, 3 * second, [&](std::int64_t w) {
        const std::int64_t a = join + w;  // frame of the old track under this one
        float v = 0.0f;
        if (a < a_frames) v = a < fade_at ? 0.5f : 0.5f * gain_of(r.fadeout_curve[(a - fade_at) / step]);
        const std::int64_t in_step = std::min<std::int64_t>(std::max<std::int64_t>(w / step - 1, 0), 49);
        return v + 0.25f * gain_of(r.fadein_curve[in_step]);
    });
}

// Loud to its end, the track overlaps only its last, incomplete 20 ms block.
TEST_F(transitions, overlap_on_an_end_that_stays_loud) {
    player pl(2, cd_rate);
    const std::int64_t a_frames = 250 * step + 300;
    pl.play(constant(a_frames, 2, 0.5f));
    pl.join();
    EXPECT_EQ(pl.dsp.last_transition().overlap_frames, 300);
    pl.play(constant(second, 2, 0.25f));
    pl.stop();
    ASSERT_EQ(pl.frames_out(), a_frames + second - 300);
    for (std::uint32_t c = 0; c < 2; ++c) {
        expect_frames(
            pl, 0, a_frames - 300, [](std::int64_t) { return 0.5f; }, c);
        expect_frames(
            pl, a_frames - 300, 300, [](std::int64_t) { return 0.75f; }, c);
        expect_frames(
            pl, a_frames, second - 300, [](std::int64_t) { return 0.25f; }, c);
    }
}

// 200 steps at -6 dB, then `quiet` steps and 100 frames at -60 dB. With the 12 dB threshold the
// smoothed level crosses the cut 7 steps before the drop, and the drop is steep: the overlap
// starts 25 steps after the crossing, leaving quiet + 1 + 7 - 25 steps plus the partial block.
std::vector<float> steep_ending(std::int64_t quiet) {
    return concat({constant(200 * step, 1, 0.5f), constant(quiet * step + 100, 1, 0.001f)});
}

// A track end reads the levels of the held audio and the 10 s before it only, so the history keeps no
// more: a track long enough for its history to be cut back joins exactly as a short one with the same
// last 20 s does, wherever in the cycle of cuts it ends.
TEST_F(transitions, a_long_track_joins_as_a_short_one_with_the_same_end) {
    std::vector<float> ending;  // 14 s of falling steps, 1 s each, then a quiet second
    for (int k = 0; k < 14; ++k)
        ending = concat({ending, tone(second, 1, 0.5f * static_cast<float>(std::pow(0.8, k)))});
    ending = concat({ending, constant(second, 1, 0.002f)});
    const std::vector<float> loud_second = tone(second, 1, 0.5f);
    const std::vector<float> next = tone(3 * second, 1, 0.25f, 300.0);
    struct joined {
        transition_record join;   // of the track end between the two tracks
        std::vector<float> tail;  // the output from the old track's ending on
        std::int64_t frames_out = 0;
    };
    auto join_after = [&](int loud_seconds) {
        player pl(1, cd_rate, 1024);
        for (int s = 0; s < loud_seconds; ++s) pl.play(loud_second, nullptr, false);
        pl.play(ending);
        pl.join();
        joined j{pl.dsp.last_transition(), {}};
        pl.play(next);
        pl.stop();
        const auto tail = static_cast<std::ptrdiff_t>(ending.size()) + 3 * second - j.join.overlap_frames;
        j.tail.assign(pl.out.end() - tail, pl.out.end());
        j.frames_out = pl.frames_out();
        return j;
    };
    const joined a = join_after(5);
    ASSERT_GT(a.join.overlap_frames, 0);
    for (int loud_seconds : {30, 34, 38, 42}) {
        SCOPED_TRACE(loud_seconds);
        const joined b = join_after(loud_seconds);
        EXPECT_EQ(a.join.smoothed_levels, b.join.smoothed_levels);
        EXPECT_EQ(a.join.overlap_frames, b.join.overlap_frames);
        EXPECT_EQ(a.join.prev_end_level_db, b.join.prev_end_level_db);
        EXPECT_EQ(a.tail, b.tail);
        EXPECT_EQ(b.frames_out - a.frames_out, (loud_seconds - 5) * second);
    }
}

TEST_F(transitions, steep_ending_moves_the_overlap_25_steps_later) {
    struct row {
        std::int64_t quiet;
        std::int64_t overlap;
    };
    for (const row c : {row{60, 43 * step + 100}, row{10, 100}}) {
        SCOPED_TRACE(c.quiet);
        player pl(1, cd_rate);
        const std::vector<float> a = steep_ending(c.quiet);
        const auto a_frames = static_cast<std::int64_t>(a.size());
        pl.play(a);
        pl.join();
        ASSERT_EQ(pl.dsp.last_transition().overlap_frames, c.overlap);
        pl.play(constant(second, 1, 0.25f));
        pl.stop();
        const std::int64_t join = a_frames - c.overlap;
        ASSERT_EQ(pl.frames_out(), a_frames + second - c.overlap);
        expect_frames(pl, 0, join, [&](std::int64_t f) { return a[static_cast<std::size_t>(f)]; });
        expect_frames(pl, join, c.overlap, [](std::int64_t) { return 0.001f + 0.25f; });
        expect_frames(pl, a_frames, second - c.overlap, [](std::int64_t) { return 0.25f; });
    }
}

TEST_F(transitions, fadeout_only_where_there_is_audio_up_to_the_end) {
    cfg_only_full_tail = true;
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Linear");
    {
        player pl(1, cd_rate);
        const std::vector<float> a = steep_ending(60);
        pl.play(a);
        pl.join();
        EXPECT_EQ(pl.dsp.last_transition().fade_steps, 0);
        EXPECT_FALSE(pl.dsp.last_transition().fadeout_applied);
        pl.stop();
        EXPECT_EQ(pl.out, a);
    }
    {
        player pl(1, cd_rate);
        pl.play(constant(5 * second, 1, 0.5f));
        pl.join();
        const transition_record r = pl.dsp.last_transition();
        ASSERT_EQ(r.fade_steps, 50);
        EXPECT_TRUE(r.fadeout_applied);
        pl.stop();
        ASSERT_EQ(pl.frames_out(), 5 * second);
        const std::int64_t fade_at = 4 * second;
        expect_frames(pl, 0, 5 * second, [&](std::int64_t f) {
            return f < fade_at ? 0.5f : 0.5f * gain_of(r.fadeout_curve[(f - fade_at) / step]);
        });
    }
}

struct seamless_case {
    float a;  // level of the old track's end
    float b;  // level of the new track's start
    bool cancelled;
};

// With the seamless rule the old end is never faded; the overlap of its last partial block
// (300 frames) is cancelled when the new track starts within 3 dB of where the old one ended.
TEST_F(transitions, seamless_rule) {
    cfg_no_overlap_seamless = true;
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Linear");
    const auto db = [](double v) { return static_cast<float>(std::pow(10.0, v / 20)); };
    const seamless_case cases[] = {
        {0.5f, 0.5f, true},
        {db(-20), db(-21.5), true},
        {db(-20), db(-24), false},
        {db(-55), db(-55), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " then " << c.b);
        player pl(2, cd_rate);
        const std::int64_t a_frames = 250 * step + 300;
        pl.play(constant(a_frames, 2, c.a));
        pl.join();
        EXPECT_EQ(pl.dsp.last_transition().fade_steps, 50);
        EXPECT_FALSE(pl.dsp.last_transition().fadeout_applied);
        ASSERT_EQ(pl.dsp.last_transition().overlap_frames, 300);
        pl.play(constant(second, 2, c.b), nullptr, false);
        EXPECT_EQ(pl.dsp.last_transition().seamless_cancelled, c.cancelled);
        pl.stop();
        const std::int64_t mixed = c.cancelled ? 0 : 300;
        ASSERT_EQ(pl.frames_out(), a_frames + second - mixed);
        expect_frames(pl, 0, a_frames - mixed, [&](std::int64_t) { return c.a; });
        expect_frames(pl, a_frames - mixed, mixed, [&](std::int64_t) { return c.a + c.b; });
        expect_frames(pl, a_frames, second - mixed, [&](std::int64_t) { return c.b; });
    }
}

// 900 frames at 20 kHz: two 400-frame levels and a partial block of 100. The overlap of 100 moves
// to 312, so that 588 frames of the track are played before it.
TEST_F(transitions, audio_cd_alignment) {
    cfg_cd_align = true;
    player pl(1, 20000, 100);
    pl.play(constant(900, 1, 0.5f));
    pl.join();
    ASSERT_EQ(pl.dsp.last_transition().overlap_frames, 312);
    pl.play(constant(1000, 1, 0.25f));
    pl.stop();
    ASSERT_EQ(pl.frames_out(), 900 + 1000 - 312);
    expect_frames(pl, 0, 588, [](std::int64_t) { return 0.5f; });
    expect_frames(pl, 588, 312, [](std::int64_t) { return 0.75f; });
    expect_frames(pl, 900, 688, [](std::int64_t) { return 0.25f; });
}

// The join is made when the next track's first block arrives: what was held before the overlap
// point then leaves at once, ahead of that block.
TEST_F(transitions, empty_buffer_plays_all_before_the_overlap_at_once) {
    cfg_empty_buffer = true;
    cfg_mode = 1;
    cfg_crossfade_ms = 500;
    player pl(1, cd_rate);
    pl.play(constant(5 * second, 1, 0.5f));
    const std::int64_t before_join = pl.frames_out();
    const std::int64_t held_at_end = pl.dsp.buffered;
    pl.play(constant(1000, 1, 0.25f), nullptr, false);
    const std::int64_t x = 25 * step;
    ASSERT_EQ(pl.dsp.last_transition().overlap_frames, x);
    EXPECT_EQ(pl.dsp.last_transition().emptied_frames, held_at_end - x);
    EXPECT_EQ(pl.frames_out(), 5 * second - x + 1000)
        << "everything before the overlap point is out, then the first block's frames mixed onto the tail";
    EXPECT_EQ(pl.frames_out() - before_join, held_at_end - x + 1000);
    EXPECT_EQ(pl.dsp.buffered, 0);
    EXPECT_EQ(pl.dsp.overlap_left, x - 1000);
    pl.play(constant(second - 1000, 1, 0.25f));
    pl.stop();
    ASSERT_EQ(pl.frames_out(), 6 * second - x);
    expect_frames(pl, 5 * second - x, x, [](std::int64_t) { return 0.75f; });
    expect_frames(pl, 5 * second, second - x, [](std::int64_t) { return 0.25f; });
}

TEST_F(transitions, fewer_than_12_levels_are_used_unsmoothed) {
    player pl(1, cd_rate);
    pl.play(constant(5 * step, 1, 0.5f));
    pl.join();
    const double level = 10 * std::log10(0.25 + 1e-15);
    EXPECT_EQ(pl.dsp.last_transition().smoothed_levels, std::vector<double>(5, level));
}

// A silent track within the look-ahead is dropped whole as leading silence: the next track
// overlaps the old tail exactly as if the silent track had not been there.
TEST_F(transitions, a_silent_track_keeps_the_pending_overlap) {
    cfg_mode = 1;
    cfg_crossfade_ms = 1000;
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Linear");
    cfg_fadein_curve = index_of(fadein_curve_names, "Linear");
    const std::vector<float> a = tone(5 * second, 2, 0.5f);
    const std::vector<float> c = tone(3 * second, 2, 0.3f, 300.0);

    player direct(2, cd_rate);
    direct.play(a);
    direct.play(c);
    direct.stop();

    player with_silence(2, cd_rate);
    with_silence.play(a);
    with_silence.join();
    const std::int64_t x = with_silence.dsp.last_transition().overlap_frames;
    ASSERT_EQ(x, second);
    with_silence.play(constant(second, 2, 0.0f));
    with_silence.join();
    const transition_record& r = with_silence.dsp.last_transition();
    EXPECT_EQ(r.overlap_frames, 0);
    EXPECT_EQ(r.taken_back_frames, 0);
    EXPECT_EQ(r.overlap_pending, x);
    EXPECT_EQ(with_silence.dsp.overlap_left, x);
    with_silence.play(c);
    with_silence.stop();

    EXPECT_EQ(with_silence.dsp.total_lead_dropped(), direct.dsp.total_lead_dropped() + second);
    ASSERT_EQ(with_silence.frames_out(), direct.frames_out());
    EXPECT_EQ(with_silence.out, direct.out);
}

// A new track shorter than the overlap: the unmixed rest of the old tail is played as it is, and the
// short track's own end then crossfades as usual: its last second and its partial block, which
// reach back over the old tail and, by the partial block, over the held audio before it.
TEST_F(transitions, a_track_shorter_than_the_overlap_loses_nothing) {
    cfg_mode = 1;
    cfg_crossfade_ms = 1000;
    for (const std::int64_t b_frames : {std::int64_t{500}, 25 * step}) {
        SCOPED_TRACE(b_frames);
        player pl(1, cd_rate);
        const std::int64_t a_frames = 5 * second;
        pl.play(constant(a_frames, 1, 0.5f));
        pl.join();
        ASSERT_EQ(pl.dsp.last_transition().overlap_frames, second);
        pl.play(constant(b_frames, 1, 0.25f));
        pl.join();
        const std::int64_t x = second + b_frames % step;
        EXPECT_EQ(pl.dsp.last_transition().taken_back_frames, second - b_frames);
        EXPECT_EQ(pl.dsp.last_transition().overlap_frames, x);
        pl.play(constant(2 * second, 1, 0.125f));
        pl.stop();

        ASSERT_EQ(pl.frames_out(), a_frames + 2 * second - x);
        const std::int64_t old_tail = a_frames - second;
        expect_frames(pl, 0, a_frames - x, [](std::int64_t) { return 0.5f; });
        expect_frames(pl, a_frames - x, x - second, [](std::int64_t) { return 0.5f + 0.125f; });
        expect_frames(pl, old_tail, b_frames, [](std::int64_t) { return 0.5f + 0.25f + 0.125f; });
        expect_frames(pl, old_tail + b_frames, second - b_frames, [](std::int64_t) { return 0.5f + 0.125f; });
        expect_frames(pl, a_frames, 2 * second - x, [](std::int64_t) { return 0.125f; });
    }
}

// A 20 ms step holds no frame below 50 Hz: tracks pass without fade or overlap.
TEST_F(transitions, no_transition_below_50_hz) {
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Linear");
    cfg_fadein_curve = index_of(fadein_curve_names, "Linear");
    cfg_mode = 1;
    player pl(1, 40, 40);
    pl.play(constant(400, 1, 0.5f));
    pl.join();
    EXPECT_EQ(pl.dsp.last_transition().block_frames, 0);
    EXPECT_EQ(pl.dsp.last_transition().overlap_frames, 0);
    EXPECT_EQ(pl.dsp.last_transition().fade_steps, 0);
    pl.play(constant(400, 1, 0.25f));
    pl.stop();
    ASSERT_EQ(pl.frames_out(), 800);
    expect_frames(pl, 0, 400, [](std::int64_t) { return 0.5f; });
    expect_frames(pl, 400, 400, [](std::int64_t) { return 0.25f; });
}

TEST_F(transitions, tag_sets_the_crossfade_of_its_own_end) {
    cfg_tag_override = true;
    player pl(1, cd_rate);
    player_track tagged(tag_fields{{"MERIVANE", "crossfade,500"}});
    pl.play(constant(5 * second, 1, 0.5f), &tagged);
    pl.join();
    EXPECT_TRUE(pl.dsp.last_transition().tag_acted);
    EXPECT_EQ(pl.dsp.last_transition().overlap_frames, 25 * step);
    player_track negative(tag_fields{{"MERIVANE", "crossfade,-500"}});
    pl.play(constant(5 * second, 1, 0.5f), &negative);
    pl.join();
    EXPECT_EQ(pl.dsp.last_transition().overlap_frames, 0);
    EXPECT_EQ(tagged.references(), 0);
}

// Frames out = frames in − leading silence dropped − trailing silence trimmed − frames of new
// tracks added onto an old tail, over a playlist that takes every path of the track end.
TEST_F(transitions, every_frame_is_accounted_for) {
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Const dB/s");
    cfg_fadeout_param = 40;
    cfg_fadein_curve = index_of(fadein_curve_names, "S-curve");
    cfg_fadein_param = 50;
    cfg_cd_align = true;
    const auto zeros = [](std::int64_t frames) { return constant(frames, 2, 0.0f); };

    player pl(2, cd_rate, 1152);
    std::int64_t trimmed = 0, made = 0, taken_back = 0, cancelled = 0;
    const auto count_join = [&] {
        const transition_record& r = pl.dsp.last_transition();
        trimmed += r.trimmed_frames;
        made += r.overlap_frames;
        taken_back += r.taken_back_frames;
    };
    const auto track_ended = [&] {
        pl.join();
        count_join();
    };
    const auto next_started = [&] {
        const transition_record& r = pl.dsp.last_transition();
        if (r.seamless_cancelled) cancelled += r.overlap_pending;
    };

    cfg_mode = 1;  // a crossfade of a second...
    cfg_crossfade_ms = 1000;
    pl.play(concat({tone(3 * second, 2, 0.5f), zeros(second + 500)}));
    track_ended();
    // ... onto a track shorter than it, behind its own leading silence;
    pl.play(concat({zeros(second / 2), tone(second / 3, 2, 0.4f)}), nullptr, false);
    next_started();
    pl.play(zeros(777));
    track_ended();
    // then overlap mode onto a track that starts where the last one ended, under the seamless rule;
    cfg_mode = 0;
    cfg_no_overlap_seamless = true;
    pl.play(concat({zeros(300), tone(4 * second + 123, 2, 0.3f)}), nullptr, false);
    next_started();
    pl.play(tone(2 * second, 2, 0.3f));
    track_ended();
    pl.play(tone(second, 2, 0.3f), nullptr, false);
    next_started();
    pl.play(zeros(5000));
    track_ended();
    // a silent track within the look-ahead; then a crossfade with the buffer emptied at the end.
    cfg_no_overlap_seamless = false;
    pl.play(zeros(second));
    track_ended();
    cfg_empty_buffer = true;
    cfg_mode = 1;
    pl.play(tone(3 * second, 2, 0.6f, 523.0), nullptr, false);
    next_started();
    pl.play(tone(second, 2, 0.6f, 523.0));
    // ... whose join gives back the held audio, so the next track's first block makes it.
    pl.play(tone(second / 2, 2, 0.2f), nullptr, false);
    count_join();
    const std::int64_t pending_at_stop = pl.dsp.overlap_left;
    pl.stop();

    EXPECT_GT(made, 0);
    EXPECT_GT(taken_back, 0);
    EXPECT_GT(cancelled, 0);
    EXPECT_GT(trimmed, 0);
    EXPECT_GT(pl.dsp.total_lead_dropped(), 0);
    const std::int64_t mixed = made - taken_back - cancelled - pending_at_stop;
    EXPECT_EQ(pl.frames_out(), pl.frames_in - pl.dsp.total_lead_dropped() - trimmed - mixed);
}

}  // namespace
