#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/dsp_vorlend.h"
#include "engine/gain.h"
#include "settings/settings.h"

namespace {

enum class curve_kind { none, linear, const_db, s_curve };

// A curve index means something only through its name; anything else (the empty end text,
// an index outside the table) names no curve.
curve_kind kind_named(const char* name) {
    if (std::strcmp(name, "Linear") == 0) return curve_kind::linear;
    if (std::strcmp(name, "Const dB/s") == 0) return curve_kind::const_db;
    if (std::strcmp(name, "S-curve") == 0) return curve_kind::s_curve;
    return curve_kind::none;
}

// Ten minutes of 20 ms steps: 240 KB of curve, built in about a millisecond.
constexpr std::int64_t longest_fadein_steps = 10 * 60 * 1000 / 20;

// The smallest linear value a curve takes: -200 dB.
constexpr double min_gain = 1e-10;

double amplitude_db(double amplitude) { return 20.0 * std::log10(std::max(amplitude, min_gain)); }

// A fade only ever lowers the level: a steepness below zero, which only a stored blob can bring,
// would otherwise turn the S-curves into a boost towards infinity.
double at_most_0db(double db) { return std::min(0.0, db); }

// i / (n - 1); a one-step ramp has no slope and takes `single` for its one entry.
double ramp(std::int64_t i, std::int64_t n, double single) {
    return n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : single;
}

// Scales `frames` frames of the ring from frame `pos` on, continuing at frame 0 past the end.
void scale_frames(std::vector<float>& ring, std::int64_t capacity, std::uint32_t channels, std::int64_t pos,
                  std::int64_t frames, float gain) {
    while (frames > 0) {
        const std::int64_t run = std::min(frames, capacity - pos);
        float* s = ring.data() + pos * channels;
        float* const end = s + run * channels;
        for (; s != end; ++s) *s *= gain;
        frames -= run;
        pos = 0;
    }
}

}  // namespace

void dsp_vorlend::build_fadeout_curve(std::int64_t steps) {
    fadeout_curve.clear();
    const curve_kind kind = kind_named(table_name(fadeout_curve_names, cfg_fadeout_curve.get()));
    if (steps <= 0 || kind == curve_kind::none) return;
    // Without a level profile there is nothing to measure the line against.
    if (kind == curve_kind::const_db && smoothed_levels.empty()) return;
    fadeout_curve.reserve(static_cast<std::size_t>(steps));
    const double param = cfg_fadeout_param.get();
    const double f = static_cast<double>(steps);

    switch (kind) {
        case curve_kind::const_db: {
            // P[i] is the profile's entry s - F - 1 + i. A profile shorter than F + 1 entries (a short
            // track after a long one) is taken as flat at its first entry before it begins.
            const auto s = static_cast<std::int64_t>(smoothed_levels.size());
            const auto level = [&](std::int64_t i) {
                return smoothed_levels[static_cast<std::size_t>(std::max<std::int64_t>(s - steps - 1 + i, 0))];
            };
            const double target = (-param / 100.0) * 100.0;
            const double l0 = level(0);
            const double d = (target - l0) / f;
            for (std::int64_t i = 0; i < steps; ++i)
                fadeout_curve.push_back(std::min(0.0, (static_cast<double>(i) * d + l0) - level(i)));
            break;
        }
        case curve_kind::s_curve: {
            const double k = param / 100.0 + 0.2;
            for (std::int64_t i = 0; i < steps; ++i) {
                const double y = (std::cos(static_cast<double>(i) * std::numbers::pi / f) + 1.0) * 0.5;
                fadeout_curve.push_back(at_most_0db(80.0 * (std::pow(y, k) - 1.0)));
            }
            break;
        }
        case curve_kind::linear:
            for (std::int64_t i = 0; i < steps; ++i) fadeout_curve.push_back(amplitude_db(1.0 - ramp(i, steps, 1.0)));
            break;
        case curve_kind::none:
            break;
    }
}

void dsp_vorlend::build_fadein_curve(std::int64_t steps) {
    fadein_curve.clear();
    fadein_gains.clear();
    const curve_kind kind = kind_named(table_name(fadein_curve_names, cfg_fadein_curve.get()));
    if (steps <= 0 || kind == curve_kind::none) return;
    // The curve is built at the track end, on the audio thread. A fade-in of days, which only a stored
    // blob can ask for, would stall it for seconds and take most of a 32-bit address space: it is
    // built as the longest fade-in that stays cheap, ten minutes.
    steps = std::min(steps, longest_fadein_steps);
    fadein_curve.reserve(static_cast<std::size_t>(steps));
    fadein_gains.reserve(static_cast<std::size_t>(steps));
    const double param = cfg_fadein_param.get();
    const double k_steps = static_cast<double>(steps);

    switch (kind) {
        case curve_kind::s_curve: {
            const double k = param / 100.0;
            for (std::int64_t i = 0; i < steps; ++i) {
                const double y = 1.0 - (std::cos(static_cast<double>(i) * std::numbers::pi / k_steps) + 1.0) * 0.5;
                fadein_curve.push_back(at_most_0db(amplitude_db(std::pow(y, k))));
            }
            break;
        }
        case curve_kind::linear:
            for (std::int64_t i = 0; i < steps; ++i) fadein_curve.push_back(amplitude_db(ramp(i, steps, 0.0)));
            break;
        case curve_kind::const_db: {
            const double start = (-param / 100.0) * 100.0;
            for (std::int64_t i = 0; i < steps; ++i)
                fadein_curve.push_back(std::min(0.0, static_cast<double>(i) * (-start / k_steps) + start));
            break;
        }
        case curve_kind::none:
            break;
    }
    compute_fadein_gains();
}

void dsp_vorlend::compute_fadein_gains() {
    // The fade-in steps every 20 ms, block after block; the exponential is taken here, once per entry.
    fadein_gains.resize(fadein_curve.size());
    std::transform(fadein_curve.begin(), fadein_curve.end(), fadein_gains.begin(), db_to_gain);
}

void dsp_vorlend::apply_fadeout(std::int64_t start) {
    if (fadeout_curve.empty() || block_frames <= 0 || ring_capacity <= 0 || channels == 0) return;
    start = std::clamp<std::int64_t>(start, 0, buffered);
    std::int64_t left = buffered - start;
    std::int64_t pos = (read_pos + start) % ring_capacity;
    // Each entry scales one step; frames past the last step keep their level.
    for (const double db : fadeout_curve) {
        if (left <= 0) break;
        const std::int64_t frames = std::min(block_frames, left);
        scale_frames(ring, ring_capacity, channels, pos, frames, db_to_gain(db));
        pos = (pos + frames) % ring_capacity;
        left -= frames;
    }
}
