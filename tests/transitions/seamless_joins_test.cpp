// The seamless tests on whole joins: tracks cut from one piece of music-like material or taken from
// two, played through `process`, and the verdict of the spectral and the level test read from the
// record, with the output compared across host block sizes.
#include <cstring>
#include <numbers>

#include "tests/transitions/transition_fixture.h"

namespace {

constexpr std::uint32_t rate = 44100;

// A deterministic noise value in [−1, 1) for sample `g` of a stream: the same at any cut.
double noise(std::uint64_t g, std::uint32_t seed) {
    std::uint64_t x = g * 0x9E3779B97F4A7C15ull + seed * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    return static_cast<double>(x >> 11) / 4503599627370496.0 - 1.0;
}

// A piece of music-like material: a chord pad that changes every 2 s, a bass note every 500 ms and
// a noise hit on every beat, each with a place of its own among the channels. `seed` picks the key,
// the tempo and the hits' colour, so two seeds are two pieces.
struct piece {
    std::uint32_t seed = 1;
    std::uint32_t channels = 2;
    double gain = 1.0;                             // linear, on everything
    double hits = 1.0;                             // linear, on the noise hits
    double beat_s = 0.0;                           // seconds between hits; 0: the seed's
    double fade_from = -1.0, fade_db_per_s = 0.0;  // a fade-out from this second on, when ≥ 0
    std::uint32_t sample_rate = rate;

    double root() const { return seed % 2 ? 220.0 : 311.1; }
    double beat() const { return beat_s > 0 ? beat_s : seed % 2 ? 0.125 : 0.18; }

    // The sources at time t (seconds) and stream frame g: pad, bass, hit.
    void sources(double t, std::uint64_t g, double& pad, double& bass, double& hit) const {
        static constexpr int steps[] = {0, 5, 7, 3};
        const int chord = static_cast<int>(t / 2.0);
        const double base = root() * std::pow(2.0, steps[chord % 4] / 12.0);
        pad = 0.0;
        for (double ratio : {1.0, seed % 2 ? 1.25 : 1.2, 1.5})
            for (int k = 1; k <= 3; ++k) pad += 0.06 / k * std::sin(2 * std::numbers::pi * base * ratio * k * t);
        const double note_t = std::fmod(t, 0.5);
        const int note = static_cast<int>(t / 0.5);
        bass = 0.3 * std::exp(-3.0 * note_t) *
               std::sin(2 * std::numbers::pi * base / 4 * std::pow(2.0, steps[(note + 1) % 4] / 12.0) * t);
        const double hit_t = std::fmod(t, beat());
        const double white = noise(g, seed);
        const double colour = seed % 2 ? white : 0.5 * (white - noise(g - 1, seed));  // bright or duller
        hit = 0.25 * hits * std::exp(-hit_t / 0.03) * colour;
    }

    std::vector<float> frames(std::int64_t first, std::int64_t count) const {
        std::vector<float> s(static_cast<std::size_t>(count) * channels);
        for (std::int64_t f = 0; f < count; ++f) {
            const std::uint64_t g = static_cast<std::uint64_t>(first + f);
            const double t = static_cast<double>(g) / sample_rate;
            double pad, bass, hit;
            sources(t, g, pad, bass, hit);
            double level = gain;
            if (fade_from >= 0 && t > fade_from) level *= std::pow(10.0, -fade_db_per_s * (t - fade_from) / 20);
            float* out = s.data() + static_cast<std::size_t>(f) * channels;
            if (channels == 1) {
                out[0] = static_cast<float>(level * (pad + bass + hit));
                continue;
            }
            out[0] = static_cast<float>(level * (0.8 * pad + bass + 0.4 * hit));
            out[1] = static_cast<float>(level * (0.4 * pad + bass + 0.8 * hit));
            if (channels >= 6) {
                out[2] = static_cast<float>(level * (0.5 * pad + 0.5 * bass));
                out[3] = static_cast<float>(level * bass);
                out[4] = static_cast<float>(level * 0.5 * hit);
                out[5] = static_cast<float>(level * 0.5 * pad);
            }
        }
        return s;
    }
};

// Every channel of a frame gets its first channel: stereo that is mono twice.
std::vector<float> dual_mono(const std::vector<float>& mono) {
    std::vector<float> s(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i) s[2 * i] = s[2 * i + 1] = mono[i];
    return s;
}

class seamless_joins : public ::testing::Test {
protected:
    seamless_joins() {
        plain_settings();
        cfg_buffer_ms = 3000;
        // A crossfade of 2 s: every join has an overlap for the test to cancel.
        cfg_mode = index_of(mode_names, "Crossfade");
        cfg_crossfade_ms = 2000;
        cfg_no_overlap_seamless = true;
        cfg_fadein_curve = index_of(fadein_curve_names, "Linear");
        cfg_seamless_test = index_of(seamless_test_names, "Spectrum");
    }
    settings_guard settings;
};

struct join_result {
    seamless_test_facts facts;
    bool cancelled = false;
    std::vector<float> out;
};

// Plays `a`, then `b`, then stops, in host blocks of `block` frames; returns the join's record.
join_result play_join(const std::vector<float>& a, const std::vector<float>& b, std::uint32_t channels,
                      std::uint32_t block = 4096, std::uint32_t sample_rate = rate) {
    player pl(channels, sample_rate, block);
    pl.play(a);
    pl.play(b);
    const transition_record r = pl.dsp.last_transition();
    pl.stop();
    return {r.seamless_test, r.seamless_cancelled, std::move(pl.out)};
}

struct cut_row {
    const char* name;
    piece material;
    double cut_s;  // where the stream is cut, seconds
    bool seamless;
};

class continuous_cuts : public seamless_joins, public testing::WithParamInterface<cut_row> {};

// One stream cut in two must join seamlessly wherever it is cut, and the join must then hold the
// stream itself, sample for sample, with nothing doubled.
TEST_P(continuous_cuts, AStreamCutInTwoJoinsSeamlessly) {
    const cut_row& r = GetParam();
    const auto cut = static_cast<std::int64_t>(r.cut_s * rate);
    const std::int64_t total = cut + 4 * rate;
    const join_result j = play_join(r.material.frames(0, cut), r.material.frames(cut, total - cut), 2);
    EXPECT_TRUE(j.facts.judged);
    EXPECT_EQ(j.facts.kind, seamless_test_kind::spectrum);
    EXPECT_TRUE(j.facts.measured);
    EXPECT_EQ(j.facts.seamless, r.seamless) << "ratio " << j.facts.ratio << ", step " << j.facts.step_db << " dB";
    EXPECT_EQ(j.cancelled, r.seamless);
    if (r.seamless) {
        EXPECT_LT(j.facts.ratio, 1.6);
        EXPECT_EQ(j.out, r.material.frames(0, total));
    }
}

piece sixteenths() {
    piece p;
    p.beat_s = 0.0625;  // a hit every 62.5 ms: most frames of the tail hold an attack, as the new one does
    return p;
}
piece faded() {
    piece p;
    p.fade_from = 3.0;
    p.fade_db_per_s = 6.0;  // still audible when the new track ends, so nothing is trimmed
    return p;
}
piece quiet() {
    piece p;
    p.gain = 0.005;  // about −55 dB: the level test calls nothing this quiet seamless
    return p;
}

INSTANTIATE_TEST_SUITE_P(Spectrum, continuous_cuts,
                         testing::Values(cut_row{"mid_chord", piece{}, 5.3, true},
                                         cut_row{"at_random_1", piece{}, 6.0137, true},
                                         cut_row{"at_random_2", piece{}, 7.4489, true},
                                         cut_row{"other_piece_at_random", piece{2}, 5.8071, true},
                                         cut_row{"a_hit_every_frame", sixteenths(), 6.4137, true},
                                         cut_row{"in_a_quiet_passage", quiet(), 5.53, true},
                                         cut_row{"in_a_fade", faded(), 5.53, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ends of one piece against the start of another, as loud: the level test would cancel their
// overlap, the spectral one keeps it.
TEST_F(seamless_joins, TwoDifferentPiecesAsLoudAreNoSeamlessJoin) {
    for (auto [seed_a, seed_b] : {std::pair{1u, 2u}, std::pair{2u, 1u}}) {
        piece a{seed_a}, b{seed_b};
        const auto cut = static_cast<std::int64_t>(5.3 * rate);
        const join_result j = play_join(a.frames(0, cut), b.frames(cut, 4 * rate), 2);
        EXPECT_TRUE(j.facts.measured);
        EXPECT_FALSE(j.facts.seamless) << "ratio " << j.facts.ratio;
        EXPECT_GE(j.facts.ratio, 1.6);
        EXPECT_LT(std::fabs(j.facts.step_db), 3.0) << "the pieces are not as loud: the test shows nothing";
        EXPECT_FALSE(j.cancelled);
    }
}

// A step of 10 dB or more in level is never seamless, however alike the sound.
TEST_F(seamless_joins, ALevelStepOf10dBOrMoreIsNoSeamlessJoin) {
    piece loud;
    piece soft;
    soft.gain = 0.1;  // −20 dB
    const auto cut = static_cast<std::int64_t>(5.3 * rate);
    const join_result j = play_join(loud.frames(0, cut), soft.frames(cut, 4 * rate), 2);
    EXPECT_TRUE(j.facts.measured);
    EXPECT_GT(j.facts.step_db, 10.0);
    EXPECT_FALSE(j.facts.seamless);
}

// Mono against the same mono in both channels of a stereo stream: the side is silent in every band,
// which says nothing, so ratio and verdict are those of mono.
TEST_F(seamless_joins, MonoAndDualMonoStereoGiveTheSameVerdict) {
    piece mono;
    mono.channels = 1;
    piece other{2};
    other.channels = 1;
    const auto cut = static_cast<std::int64_t>(5.3 * rate);
    for (bool same_piece : {true, false}) {
        const std::vector<float> a = mono.frames(0, cut);
        const std::vector<float> b = same_piece ? mono.frames(cut, 3 * rate) : other.frames(cut, 3 * rate);
        const join_result m = play_join(a, b, 1);
        const join_result s = play_join(dual_mono(a), dual_mono(b), 2);
        EXPECT_EQ(m.facts.seamless, same_piece);
        EXPECT_EQ(s.facts.seamless, m.facts.seamless);
        EXPECT_NEAR(s.facts.ratio, m.facts.ratio, 1e-9);
        EXPECT_NEAR(s.facts.step_db, m.facts.step_db, 1e-9);
    }
}

TEST_F(seamless_joins, SixChannelsJudgeMidAndSideOfTheFirstTwo) {
    piece surround;
    surround.channels = 6;
    piece other{2};
    other.channels = 6;
    const std::int64_t cut = 5 * rate + 12345;
    const join_result same = play_join(surround.frames(0, cut), surround.frames(cut, 3 * rate), 6);
    EXPECT_TRUE(same.facts.seamless) << "ratio " << same.facts.ratio;
    EXPECT_EQ(same.out, surround.frames(0, cut + 3 * rate));
    const join_result different = play_join(surround.frames(0, cut), other.frames(cut, 3 * rate), 6);
    EXPECT_FALSE(different.facts.seamless) << "ratio " << different.facts.ratio;
}

// A new track that ends before 1024 frames came cannot be judged: it is added onto the old tail as
// prepared, and not a frame of either track is lost.
TEST_F(seamless_joins, ANewTrackShorterThan1024FramesIsNoSeamlessJoinAndLosesNothing) {
    piece p;
    for (std::uint32_t block : {1u, 100u, 4096u}) {
        player pl(2, rate, block);
        pl.play(p.frames(0, 5 * rate));
        pl.play(p.frames(5 * rate, 700));
        const transition_record r = pl.dsp.last_transition();
        EXPECT_TRUE(r.seamless_test.judged);
        EXPECT_FALSE(r.seamless_test.measured);
        EXPECT_FALSE(r.seamless_test.seamless);
        EXPECT_FALSE(r.seamless_cancelled);
        ASSERT_GT(r.overlap_frames, 700);
        pl.play(p.frames(5 * rate + 700, 3 * rate));
        const transition_record next = pl.dsp.last_transition();
        pl.stop();
        // The short track was added onto the old tail, and the track after it onto the end of both.
        EXPECT_FALSE(next.seamless_cancelled);
        EXPECT_EQ(pl.frames_out(), pl.frames_in - 700 - next.overlap_frames) << block;
    }
}

// The old track must give its last second: a shorter one is not judged.
TEST_F(seamless_joins, AnOldTrackShorterThanASecondIsNoSeamlessJoin) {
    piece p;
    const join_result j = play_join(p.frames(0, rate - 2000), p.frames(rate - 2000, 3 * rate), 2);
    EXPECT_TRUE(j.facts.judged);
    EXPECT_FALSE(j.facts.measured);
    EXPECT_FALSE(j.facts.seamless);
}

// The verdict must not depend on how the host cuts the stream into blocks: the new track's first
// frames wait until 1024 have come, so a block of one frame and one of 4096 give the same output.
TEST_F(seamless_joins, EveryBlockSizeGivesTheSameVerdictAndTheSameOutput) {
    piece a, b{2};
    // The old track is long enough for the delay to be built up in full at any block size.
    const std::int64_t cut = 8 * rate + 777;
    struct join_case {
        std::vector<float> first, second;
    };
    const join_case cases[] = {{a.frames(0, cut), a.frames(cut, 2 * rate)},   // seamless
                               {a.frames(0, cut), b.frames(cut, 2 * rate)}};  // not
    for (const join_case& c : cases) {
        const join_result reference = play_join(c.first, c.second, 2, 4096);
        for (std::uint32_t block : {1u, 7u, 1000u}) {
            const join_result j = play_join(c.first, c.second, 2, block);
            EXPECT_EQ(j.facts.seamless, reference.facts.seamless) << block;
            EXPECT_EQ(j.facts.ratio, reference.facts.ratio) << block;
            EXPECT_EQ(j.facts.step_db, reference.facts.step_db) << block;
            EXPECT_TRUE(j.out == reference.out) << "output differs with blocks of " << block;
        }
    }
}

// A change of sample rate between the tracks gives the old audio back in its own format before the
// new track: no test is made and nothing is cancelled.
TEST_F(seamless_joins, ARateChangeIsNeverSeamless) {
    piece a;
    piece b;
    b.sample_rate = 48000;
    processor dsp;
    owning_block_list list;
    abort_callback_dummy abort;
    const std::vector<float> first = a.frames(0, 5 * rate);
    for (std::int64_t at = 0; at < 5 * rate; at += 4096) {
        list.clear();
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(4096, 5 * rate - at));
        list.append(first.data() + at * 2, n, 2, rate);
        dsp.process(list, nullptr, at + n >= 5 * rate ? flag_track_end : 0, abort);
    }
    const std::vector<float> second = b.frames(5 * 48000, 4096);
    list.clear();
    list.append(second.data(), 4096, 2, 48000);
    dsp.process(list, nullptr, 0, abort);
    EXPECT_FALSE(dsp.last_transition().seamless_test.judged);
    EXPECT_FALSE(dsp.last_transition().seamless_cancelled);
    EXPECT_FALSE(dsp.head_waiting);
}

// The level test, still the test at first start: a stream with one channel far louder than the other
// is measured at its start as at its end, so a continuous cut of it is seamless.
TEST_F(seamless_joins, TheLevelTestJudgesUnequalChannelsByTheirPower) {
    cfg_seamless_test = index_of(seamless_test_names, "Level");
    const auto panned = [](std::int64_t first, std::int64_t count) {
        std::vector<float> s(static_cast<std::size_t>(count) * 2);
        for (std::int64_t f = 0; f < count; ++f)
            s[static_cast<std::size_t>(2 * f)] =
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 441.0 * (first + f) / rate));
        return s;
    };
    const join_result j = play_join(panned(0, 4 * rate), panned(4 * rate, 2 * rate), 2);
    EXPECT_EQ(j.facts.kind, seamless_test_kind::level);
    EXPECT_TRUE(j.facts.measured);
    EXPECT_NEAR(j.facts.start_level_db, 20 * std::log10(0.5) - 10 * std::log10(2.0) - 10 * std::log10(2.0), 0.2);
    EXPECT_NEAR(j.facts.step_db, 0.0, 0.2);  // 3 dB as the mean of the channels' RMS values
    EXPECT_TRUE(j.facts.seamless);
    EXPECT_TRUE(j.cancelled);
}

// Only the name "Spectrum" chooses the spectral test; an index beyond the table is the level test.
TEST_F(seamless_joins, AnIndexThatNamesNoTestIsTheLevelTest) {
    for (int index : {2, 7, -1}) {
        cfg_seamless_test = index;
        EXPECT_EQ(dsp_vorlend::chosen_seamless_test(), seamless_test_kind::level) << index;
    }
    cfg_seamless_test = index_of(seamless_test_names, "Spectrum");
    EXPECT_EQ(dsp_vorlend::chosen_seamless_test(), seamless_test_kind::spectrum);
}

}  // namespace
