// Hours of generated audio through one processor at a time: random block sizes,
// a track change every few seconds, formats and settings changing as a user
// would change them. Memory stays flat, every frame is accounted for, and
// finite input gives finite output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "tests/robustness/session.h"

namespace {

struct format {
    std::uint32_t rate, channels;
};
const format formats[] = {{44100, 2}, {48000, 2}, {22050, 1}, {8000, 1}, {96000, 2}, {44100, 6}};

// Hours of audio per run; sanitizers make each hour several times dearer.
double soak_hours() {
    if (const char* h = std::getenv("MERIVANE_SOAK_HOURS")) return std::atof(h);
#if defined(__SANITIZE_THREAD__)
    return 1.0;
#elif defined(__SANITIZE_ADDRESS__)
    return 3.0;
#else
    return 4.0;
#endif
}

// Settings a user can reach on the page and in the menu, drawn anew now and then.
void draw_settings(std::mt19937& rng) {
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    cfg_mode = pick(0, 1);
    cfg_threshold = pick(0, 500);
    cfg_crossfade_ms = pick(10, 8000);
    cfg_fadeout_curve = pick(0, 2);
    cfg_fadeout_ms = pick(10, 8000);
    cfg_fadeout_param = pick(0, 100);
    cfg_fadein_curve = pick(0, 2);
    cfg_fadein_ms = pick(10, 8000);
    cfg_fadein_param = pick(0, 100);
    cfg_no_overlap_seamless = pick(0, 1) != 0;
    cfg_empty_buffer = pick(0, 4) == 0;
    cfg_cd_align = pick(0, 1) != 0;
    cfg_only_full_tail = pick(0, 1) != 0;
    cfg_enabled = pick(0, 9) != 0;
}

// Everything the processor owns that can grow, in bytes.
std::size_t owned_bytes(const checked_processor& p) {
    const transition_record& r = p.last_transition();
    return (p.ring.capacity() + p.fadein_gains.capacity()) * sizeof(float) +
           (p.block_powers.capacity() + p.block_levels.capacity() + p.smoothed_levels.capacity() +
            p.fadeout_curve.capacity() + p.fadein_curve.capacity() + r.smoothed_levels.capacity() +
            r.fadeout_curve.capacity() + r.fadein_curve.capacity()) *
               sizeof(double);
}

TEST(Soak, HoursOfTracksKeepMemoryFlatAndOutputFinite) {
    first_start_settings restore;
    std::mt19937 rng(2024);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    cfg_buffer_ms = 3000;
    session s;

    const double hours = soak_hours();
    double seconds = 0.0;
    const double renew_every = 1800.0;  // a new processor (as after a chain change) every half hour
    double next_renew = renew_every;
    std::size_t peak_bytes = 0;
    const std::int64_t ring_bound = 2 * (3000 * 96000 / 1000 + 2 * (40000 + 1024)) + 1024;
    const std::size_t profile_bound = static_cast<std::size_t>(ring_bound / 160 + 10 * 8000 / 160 + 1);  // at 8 kHz
    const std::size_t curve_bound = 8000 / 20;
    std::int64_t tracks = 0;
    format f = formats[0];

    while (seconds < hours * 3600.0) {
        if (pick(0, 12) == 0) f = formats[pick(0, static_cast<int>(std::size(formats)) - 1)];
        if (pick(0, 3) == 0) draw_settings(rng);
        const double track_seconds = 2.0 + pick(0, 6000) / 1000.0;
        const auto frames = static_cast<std::int64_t>(track_seconds * f.rate);
        const std::int64_t fade_from = frames - frames / pick(3, 8);
        for (std::int64_t at = 0; at < frames;) {
            // Mostly ordinary sizes; now and then one far beyond the headroom, or a single frame.
            const int kind = pick(0, 200);
            std::uint32_t n = kind == 0   ? static_cast<std::uint32_t>(pick(8193, 40000))
                              : kind == 1 ? 1u
                                          : static_cast<std::uint32_t>(pick(64, 6000));
            n = static_cast<std::uint32_t>(std::min<std::int64_t>(n, frames - at));
            const bool quiet_start = at < f.rate / 10 && tracks % 3 == 0;
            const float level = quiet_start ? 0.0f : at >= fade_from ? 0.001f : 0.6f;
            s.block(n, f.channels, f.rate, level);
            if (at == 0 && tracks > 0) {
                // The last track's join was made at this block: also when the processor was switched off
                // then, its history must not run on into this track's, or it would grow for as long as
                // the power stays off.
                const checked_processor& p = s.proc();
                EXPECT_LE(p.block_powers.size(), n / std::max<std::int64_t>(p.block_frames, 1) + 1)
                    << "the history outlived its track";
            }
            at += n;
        }
        s.end(flag_track_end);
        ++tracks;
        seconds += track_seconds;

        checked_processor& p = s.proc();
        EXPECT_TRUE(p.end_pending());
        // The ring never holds more than the look-ahead plus two of the largest blocks, doubled at most once
        // per growth, in the widest format seen; the profile and the curves stay within what the ring and the
        // settings' ranges allow.
        EXPECT_LE(p.ring_capacity, ring_bound);
        EXPECT_LE(p.ring.capacity(), static_cast<std::size_t>(ring_bound) * 6);
        EXPECT_LE(p.block_powers.capacity(), 1024u);
        EXPECT_LE(p.smoothed_levels.capacity(), profile_bound);
        EXPECT_LE(p.last_transition().smoothed_levels.capacity(), profile_bound);
        EXPECT_LE(p.fadeout_curve.capacity(), curve_bound);
        EXPECT_LE(p.fadein_curve.capacity(), curve_bound);
        EXPECT_LE(p.fadein_gains.capacity(), curve_bound);
        EXPECT_LE(p.last_transition().fadeout_curve.capacity(), curve_bound);
        EXPECT_LE(p.last_transition().fadein_curve.capacity(), curve_bound);
        peak_bytes = std::max(peak_bytes, owned_bytes(p));

        if (seconds >= next_renew) {
            s.end(flag_playback_end);
            EXPECT_EQ(p.held(), 0);
            s.renew();
            next_renew += renew_every;
        }
        if (::testing::Test::HasFailure()) break;
    }
    s.end(flag_playback_end);
    EXPECT_GT(tracks, static_cast<std::int64_t>(hours * 500));  // a change every 2 to 8 s
    std::printf("soak: %.1f h of audio, %lld tracks, peak %zu bytes owned\n", seconds / 3600.0,
                static_cast<long long>(tracks), peak_bytes);
}

}  // namespace
