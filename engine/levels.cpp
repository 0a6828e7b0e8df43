#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "engine/dsp_vorlend.h"
#include "settings/settings.h"

namespace {

constexpr float audibility_limit = 0.0001f;          // -80 dB, compared in the samples' own precision
constexpr double rms_floor = 0.00001;                // a run quieter than this measures as 0
constexpr double power_offset = 1e-15;               // keeps the logarithm of silence finite
constexpr std::int64_t seamless_probe_frames = 256;  // the new track's start that is measured
constexpr double seamless_min_start_db = -50.0;      // a quieter start is never a seamless join
constexpr double seamless_max_step_db = 3.0;         // largest level step across a seamless join

// Squares are summed in independent float lanes over chunks of 256 samples, and
// only the chunk totals are added in double precision: the additions form no
// serial chain and run a vector at a time, while 16 squares per lane and chunk
// keep the relative rounding error near 1e-6 (a level error of a few millionths
// of a dB). Where the platform can pick a function by processor at load time,
// an AVX2 build of the loop runs eight lanes to an instruction. Not under the sanitizers: the
// loader runs the clone's resolver before their runtime is up, and an instrumented resolver crashes.
using float8 = float __attribute__((vector_size(32)));

#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__clang__)
#define MERIVANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MERIVANE_CLONES
#endif

MERIVANE_CLONES double sum_of_squares(const float* samples, std::size_t count) {
    constexpr std::size_t step = 16;
    constexpr std::size_t chunk = 256;
    double total = 0.0;
    std::size_t i = 0;
    const std::size_t whole = count - count % step;
    while (i < whole) {
        float8 a{}, b{};
        const std::size_t end = std::min(whole, i + chunk);
        for (; i < end; i += step) {
            float8 x0, x1;
            std::memcpy(&x0, samples + i, sizeof x0);
            std::memcpy(&x1, samples + i + 8, sizeof x1);
            a += x0 * x0;
            b += x1 * x1;
        }
        const float8 sum = a + b;
        double chunk_total = 0.0;
        for (int k = 0; k < 8; ++k) chunk_total += sum[k];
        total += chunk_total;
    }
    for (; i < count; ++i) {
        const double x = samples[i];
        total += x * x;
    }
    return total;
}

}  // namespace

void dsp_vorlend::record_levels(audio_block& block, std::int64_t skip) {
    // Below 50 Hz a 20 ms block holds no frame: nothing is measured, and the history stays empty.
    if (block_frames <= 0 || channels == 0) return;
    const std::int64_t n = block.frame_count();
    if (skip >= n) return;
    const float* next = block.samples() + static_cast<std::size_t>(skip) * channels;
    std::int64_t left = n - skip;
    while (left > 0) {
        const std::int64_t take = std::clamp<std::int64_t>(block_frames - partial_frames, 0, left);
        partial_sumsq += sum_of_squares(next, static_cast<std::size_t>(take) * channels);
        partial_frames += take;
        next += static_cast<std::size_t>(take) * channels;
        left -= take;
        if (partial_frames >= block_frames) {
            const double mean_square = partial_sumsq / (static_cast<double>(channels) * block_frames);
            block_levels.push_back(std::max(10.0 * std::log10(mean_square + power_offset), level_floor));
            partial_sumsq = 0.0;
            partial_frames = 0;
        }
    }
}

double dsp_vorlend::block_rms(const float* samples, std::int64_t frames) const {
    if (channels == 0 || frames <= 0) return 0.0;
    double rms_total = 0.0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        double sum = 0.0;
        const float* s = samples + c;
        for (std::int64_t f = 0; f < frames; ++f, s += channels) {
            const double x = *s;
            sum += x * x;
        }
        rms_total += std::sqrt(sum / static_cast<double>(frames));
    }
    const double rms = rms_total / channels;
    return rms < rms_floor ? 0.0 : rms;
}

std::int64_t dsp_vorlend::first_audible_frame(const float* first, std::int64_t step, std::int64_t frames) const {
    if (channels == 0 || frames <= 0) return frames;
    const std::int64_t count = frames * channels;
    for (std::int64_t i = 0; i < count; ++i) {
        if (std::fabs(first[static_cast<std::ptrdiff_t>(i * step)]) > audibility_limit) return i / channels;
    }
    return frames;
}

std::int64_t dsp_vorlend::skip_lead_silence(audio_block& block, std::int64_t limit) {
    if (!track_start && lead_silence <= 0) return 0;
    limit = std::max<std::int64_t>(limit, 0);
    const std::int64_t n = block.frame_count();
    const std::int64_t audible = first_audible_frame(block.samples(), 1, n);
    if (audible < n) {
        lead_silence = 0;
        return audible;
    }
    if (lead_silence + n <= limit) {
        lead_silence += n;
        return n;
    }
    // The silence outlasts the look-ahead: what lies beyond the limit is kept and played.
    const std::int64_t cut = std::clamp<std::int64_t>(limit - lead_silence, 0, n);
    lead_silence = 0;
    return cut;
}

void dsp_vorlend::check_seamless(audio_block& block, std::int64_t skip) {
    if (!track_start || overlap_left <= 0 || !cfg_no_overlap_seamless.get()) return;
    const std::int64_t n = block.frame_count();
    const std::int64_t m = std::min(n - skip, seamless_probe_frames);
    if (m <= 0) return;
    const double rms = block_rms(block.samples() + static_cast<std::size_t>(skip) * channels, m);
    const double start_db = rms > 0.0 ? 20.0 * std::log10(rms) : -std::numeric_limits<double>::infinity();
    record.next_start_level_db = start_db;
    if (!(start_db > seamless_min_start_db && std::fabs(prev_end_level - start_db) < seamless_max_step_db)) return;

    // The tracks join at the same level: the old tail plays in full and the new track follows it unfaded.
    take_back_overlap();
    fadein_curve.clear();
    fadein_pos = 0;
    fadein_gain = 1.0f;
    record.seamless_cancelled = true;
}
