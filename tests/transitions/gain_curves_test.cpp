// The fade curves against their formulas, and the fade-out applied to the held audio.
#include <climits>
#include <functional>
#include <numbers>

#include "tests/transitions/transition_fixture.h"

namespace {

constexpr double pi = std::numbers::pi;

double amp_db(double a) { return 20.0 * std::log10(std::max(a, 1e-10)); }

struct curve_case {
    const char* what;
    bool fadeout;
    const char* curve;
    int param;
    std::int64_t steps;
    std::function<double(double i, double n)> entry;  // the formula, entry i of n
};

class gain_curves : public ::testing::Test {
protected:
    settings_guard settings;
    processor p;
};

TEST_F(gain_curves, every_kind_follows_its_formula) {
    const curve_case cases[] = {
        {"linear fade-out, F = 50", true, "Linear", 0, 50, [](double i, double n) { return amp_db(1 - i / (n - 1)); }},
        {"linear fade-out, F = 1", true, "Linear", 0, 1, [](double, double) { return -200.0; }},
        {"S-curve fade-out, parameter 0", true, "S-curve", 0, 50,
         [](double i, double n) { return 80 * (std::pow((std::cos(i * pi / n) + 1) * 0.5, 0.2) - 1); }},
        {"S-curve fade-out, parameter 100", true, "S-curve", 100, 20,
         [](double i, double n) { return 80 * (std::pow((std::cos(i * pi / n) + 1) * 0.5, 1.2) - 1); }},
        // The line from the flat -10 dB down to -60 dB, less the track's own -10 dB.
        {"const dB/s fade-out, parameter 60, flat -10 dB", true, "Const dB/s", 60, 50,
         [](double i, double n) { return i * (-50.0 / n); }},
        {"linear fade-in, K = 50", false, "Linear", 0, 50, [](double i, double n) { return amp_db(i / (n - 1)); }},
        {"linear fade-in, K = 1", false, "Linear", 0, 1, [](double, double) { return -200.0; }},
        {"S-curve fade-in, parameter 0 is flat", false, "S-curve", 0, 40, [](double, double) { return 0.0; }},
        {"S-curve fade-in, parameter 100", false, "S-curve", 100, 30,
         [](double i, double n) { return amp_db(1 - (std::cos(i * pi / n) + 1) * 0.5); }},
        {"const dB/s fade-in, parameter 40, K = 100", false, "Const dB/s", 40, 100,
         [](double i, double) { return -40 + 0.4 * i; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p.smoothed_levels.assign(200, -10.0);
        std::vector<double>* curve = nullptr;
        if (c.fadeout) {
            cfg_fadeout_curve = index_of(fadeout_curve_names, c.curve);
            cfg_fadeout_param = c.param;
            p.build_fadeout_curve(c.steps);
            curve = &p.fadeout_curve;
        } else {
            cfg_fadein_curve = index_of(fadein_curve_names, c.curve);
            cfg_fadein_param = c.param;
            p.build_fadein_curve(c.steps);
            curve = &p.fadein_curve;
        }
        ASSERT_EQ(curve->size(), static_cast<std::size_t>(c.steps));
        for (std::int64_t i = 0; i < c.steps; ++i)
            EXPECT_NEAR((*curve)[i], c.entry(static_cast<double>(i), static_cast<double>(c.steps)), 1e-9) << i;
    }
}

TEST_F(gain_curves, ends_and_shapes) {
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Linear");
    p.build_fadeout_curve(50);
    EXPECT_EQ(p.fadeout_curve.front(), 0.0);
    EXPECT_NEAR(p.fadeout_curve.back(), -200.0, 1e-9);

    cfg_fadeout_curve = index_of(fadeout_curve_names, "S-curve");
    cfg_fadeout_param = 0;
    p.build_fadeout_curve(50);
    EXPECT_EQ(p.fadeout_curve.front(), 0.0);
    for (std::size_t i = 1; i < p.fadeout_curve.size(); ++i) {
        EXPECT_LT(p.fadeout_curve[i], p.fadeout_curve[i - 1]);
        EXPECT_GT(p.fadeout_curve[i], -80.0);
    }

    cfg_fadein_curve = index_of(fadein_curve_names, "Const dB/s");
    cfg_fadein_param = 40;
    p.build_fadein_curve(100);
    EXPECT_NEAR(p.fadein_curve.back(), -0.4, 1e-12);  // S / K, just below 0 dB
}

// The line is measured against the track's own level: where the track already lies below it,
// the curve leaves it alone.
TEST_F(gain_curves, const_db_fadeout_only_lowers_what_is_above_the_line) {
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Const dB/s");
    cfg_fadeout_param = 60;
    p.smoothed_levels.assign(26, -10.0);
    p.smoothed_levels.insert(p.smoothed_levels.end(), 25, -70.0);  // F + 1 = 51 entries
    p.build_fadeout_curve(50);
    ASSERT_EQ(p.fadeout_curve.size(), 50u);
    for (int i = 0; i < 26; ++i) EXPECT_NEAR(p.fadeout_curve[i], -i, 1e-9) << i;
    for (int i = 26; i < 50; ++i) EXPECT_EQ(p.fadeout_curve[i], 0.0) << i;
}

// A short track after a long one: fewer profile entries than the curve reads. The curve keeps its
// length, and the levels before the profile begins count as its first entry.
TEST_F(gain_curves, const_db_fadeout_on_a_profile_shorter_than_the_curve) {
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Const dB/s");
    cfg_fadeout_param = 60;
    p.smoothed_levels = {-10, -12, -14, -16, -18};
    p.build_fadeout_curve(50);
    ASSERT_EQ(p.fadeout_curve.size(), 50u);
    // d = (-60 - -10) / 50 = -1 dB per step; P[i] is entry i - 46, the first entry before that.
    for (int i = 0; i < 50; ++i) {
        const double level = i < 46 ? -10.0 : p.smoothed_levels[i - 46];
        EXPECT_NEAR(p.fadeout_curve[i], std::min(0.0, -i - 10.0 - level), 1e-9) << i;
    }
    p.smoothed_levels.clear();
    p.build_fadeout_curve(50);
    EXPECT_TRUE(p.fadeout_curve.empty()) << "no profile, no line to follow";
}

TEST_F(gain_curves, an_index_outside_the_table_names_no_curve) {
    p.smoothed_levels.assign(100, -10.0);
    for (const int index : {-1, 3, 4, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        cfg_fadeout_curve = index;
        cfg_fadein_curve = index;
        p.build_fadeout_curve(50);
        p.build_fadein_curve(50);
        EXPECT_TRUE(p.fadeout_curve.empty());
        EXPECT_TRUE(p.fadein_curve.empty());
    }
    cfg_fadeout_curve = index_of(fadeout_curve_names, "Linear");
    cfg_fadein_curve = index_of(fadein_curve_names, "Linear");
    for (const std::int64_t steps : {0, -5}) {
        p.build_fadeout_curve(steps);
        p.build_fadein_curve(steps);
        EXPECT_TRUE(p.fadeout_curve.empty());
        EXPECT_TRUE(p.fadein_curve.empty());
    }
}

// Only a stored blob can bring a parameter below the slider's range; a fade must still never boost.
TEST_F(gain_curves, a_negative_steepness_never_boosts) {
    cfg_fadeout_curve = index_of(fadeout_curve_names, "S-curve");
    cfg_fadein_curve = index_of(fadein_curve_names, "S-curve");
    for (const int param : {-50, -100, INT_MIN}) {
        SCOPED_TRACE(param);
        cfg_fadeout_param = param;
        cfg_fadein_param = param;
        p.build_fadeout_curve(50);
        p.build_fadein_curve(50);
        for (const double v : p.fadeout_curve) EXPECT_TRUE(std::isfinite(v) && v <= 0.0) << v;
        for (const double v : p.fadein_curve) EXPECT_TRUE(std::isfinite(v) && v <= 0.0) << v;
    }
}

// Block frames 10 (500 Hz), a ring of 50 frames whose held audio wraps: each entry scales one
// step in order, across the wrap without a gap or a repeat, and the rest of the region stays.
TEST_F(gain_curves, fadeout_region_that_wraps_the_ring) {
    std::vector<float> held;
    for (int f = 0; f < 45; ++f) held.insert(held.end(), {0.5f + f * 0.01f, -0.25f});
    hold_audio(p, 500, 2, 50, 30, held);
    p.fadeout_curve = {-6.0, -20.0, -40.0};
    p.apply_fadeout(p.buffered - 35);  // the region: held frames 10..44, ring frames 40..49 and 0..24

    for (int f = 0; f < 45; ++f) {
        const float gain = f < 10   ? 1.0f
                           : f < 20 ? gain_of(-6.0)
                           : f < 30 ? gain_of(-20.0)
                           : f < 40 ? gain_of(-40.0)
                                    : 1.0f;
        EXPECT_FLOAT_EQ(ring_sample(p, f, 0), (0.5f + f * 0.01f) * gain) << f;
        EXPECT_FLOAT_EQ(ring_sample(p, f, 1), -0.25f * gain) << f;
    }
}

TEST_F(gain_curves, fadeout_scales_nothing_without_a_curve_or_a_region) {
    const std::vector<float> held = constant(40, 1, 0.5f);
    hold_audio(p, 500, 1, 64, 60, held);
    p.apply_fadeout(0);  // empty curve
    p.fadeout_curve = {-6.0, -6.0};
    p.apply_fadeout(p.buffered);      // an empty region
    p.apply_fadeout(p.buffered + 7);  // beyond the held audio
    for (int f = 0; f < 40; ++f) EXPECT_EQ(ring_sample(p, f), 0.5f) << f;
    p.apply_fadeout(-30);  // taken as the start of the held audio
    for (int f = 0; f < 40; ++f) EXPECT_EQ(ring_sample(p, f), f < 20 ? 0.5f * gain_of(-6.0) : 0.5f) << f;
}

}  // namespace
