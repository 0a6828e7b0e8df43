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

}  // namespace

bool dsp_vorlend::measuring_levels() const {
    // Below 50 Hz a 20 ms block holds no frame: nothing is measured, and the history stays empty.
    return block_frames > 0 && channels > 0;
}

std::int64_t dsp_vorlend::level_take(std::int64_t frames) const {
    if (!measuring_levels()) return frames;
    return std::clamp<std::int64_t>(block_frames - partial_frames, 0, frames);
}

void dsp_vorlend::record_level_sum(std::int64_t frames, double sum_of_squares) {
    partial_sumsq += sum_of_squares;
    partial_frames += frames;
    if (partial_frames >= block_frames) {
        // A track end reads the levels of its last seconds only: where the history would grow beyond
        // twice those, the older ones are dropped instead, so that a stream that never ends keeps a
        // history of bounded size, and the bound is worked out only then.
        if (block_powers.size() == block_powers.capacity()) {
            const auto kept = static_cast<std::size_t>(levels_kept());
            if (block_powers.size() >= 2 * kept)
                block_powers.erase(block_powers.begin(), block_powers.end() - static_cast<std::ptrdiff_t>(kept));
        }
        // The logarithm waits for the track end too.
        const double mean_square = partial_sumsq / (static_cast<double>(channels) * block_frames);
        block_powers.push_back(mean_square + power_offset);
        partial_sumsq = 0.0;
        partial_frames = 0;
    }
}

std::int64_t dsp_vorlend::levels_kept() const {
    // What a trim takes off and the profile behind it lie within the held audio and the seconds before
    // it; one more for the incomplete block a track end closes, one for rounding.
    return (ring_capacity + profile_lead_seconds * std::int64_t{sample_rate}) /
               std::max<std::int64_t>(block_frames, 1) +
           2;
}

double dsp_vorlend::power_to_db(double power) const { return std::max(10.0 * std::log10(power), level_floor); }

void dsp_vorlend::profile_levels(std::int64_t start) {
    const auto n = static_cast<std::int64_t>(block_powers.size());
    block_levels.clear();
    for (std::int64_t i = std::clamp<std::int64_t>(start, 0, n); i < n; ++i)
        block_levels.push_back(power_to_db(block_powers[static_cast<std::size_t>(i)]));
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
    stop_fade_in();
    record.seamless_cancelled = true;
}
