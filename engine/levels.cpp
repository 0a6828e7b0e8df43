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

double sum_of_squares(const float* samples, std::int64_t count) {
    double sum = 0.0;
    for (std::int64_t i = 0; i < count; ++i) {
        const double x = samples[i];
        sum += x * x;
    }
    return sum;
}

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

double dsp_vorlend::power_level(const float* samples, std::int64_t frames) const {
    if (channels == 0 || frames <= 0) return level_floor;
    const double mean_square =
        sum_of_squares(samples, frames * channels) / (static_cast<double>(channels) * static_cast<double>(frames));
    return power_to_db(mean_square + power_offset);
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

seamless_test_kind dsp_vorlend::chosen_seamless_test() {
    return std::strcmp(table_name(seamless_test_names, cfg_seamless_test.get()), "Spectrum") == 0
               ? seamless_test_kind::spectrum
               : seamless_test_kind::level;
}

void dsp_vorlend::check_seamless(audio_block& block, std::int64_t skip) {
    if (!track_start || overlap_left <= 0 || !cfg_no_overlap_seamless.get()) return;
    const std::int64_t n = block.frame_count();
    const std::int64_t m = std::min(n - skip, seamless_probe_frames);
    if (m <= 0) return;
    seamless_test_facts& facts = record.seamless_test;
    facts = {};
    facts.judged = true;
    facts.kind = join_test;
    if (join_test == seamless_test_kind::spectrum) {
        facts.end_level_db = tail_end_level;
        // The verdict waits for the new track's first 1024 frames, which `on_block` gathers.
        head_waiting = spectrum.has_tail();
        return;
    }

    // The start is measured as the end was: one power level over all channels.
    const double start_db = power_level(block.samples() + static_cast<std::size_t>(skip) * channels, m);
    record.next_start_level_db = start_db;
    facts.measured = true;
    facts.end_level_db = prev_end_level;
    facts.start_level_db = start_db;
    facts.step_db = prev_end_level - start_db;
    if (!(start_db > seamless_limits::level_min_start_db &&
          std::fabs(prev_end_level - start_db) < seamless_limits::level_max_step_db))
        return;

    join_seamlessly();
}

void dsp_vorlend::join_seamlessly() {
    // The old tail plays in full and the new track follows it unfaded.
    record.seamless_test.seamless = true;
    take_back_overlap();
    stop_fade_in();
    record.seamless_cancelled = true;
}

void dsp_vorlend::measure_old_tail(std::int64_t kept) {
    spectrum.forget();
    const std::int64_t length = mel_band_match::tail_frames(sample_rate) * mel_band_match::frame_length;
    // The last second must be the old track's own and still held, the overlap region with it.
    if (length <= 0 || length > kept || length > buffered + overlap_left || ring_capacity <= 0) return;
    spectrum.prepare(sample_rate, channels);
    std::int64_t end = write_pos + overlap_left;  // one past the last kept frame
    if (end >= ring_capacity) end -= ring_capacity;
    std::int64_t start = end - length;
    if (start < 0) start += ring_capacity;
    const std::int64_t first = std::min(length, ring_capacity - start);
    if (!spectrum.measure_tail(ring.data() + static_cast<std::size_t>(start) * channels, first, ring.data())) return;

    // The end level: the power of the last 20 ms, over the ring's wrap where they cross it.
    const std::int64_t m = std::min(std::max<std::int64_t>(block_frames, 1), length);
    std::int64_t from = end - m;
    if (from < 0) from += ring_capacity;
    const std::int64_t run = std::min(m, ring_capacity - from);
    const double sum = sum_of_squares(ring.data() + static_cast<std::size_t>(from) * channels, run * channels) +
                       sum_of_squares(ring.data(), (m - run) * channels);
    tail_end_level = power_to_db(sum / (static_cast<double>(channels) * static_cast<double>(m)) + power_offset);
}

void dsp_vorlend::judge_by_spectrum() {
    head_waiting = false;
    seamless_test_facts& facts = record.seamless_test;
    const double ratio = spectrum.ratio();
    const double start_db = power_level(spectrum.head(), seamless_probe_frames);
    record.next_start_level_db = start_db;
    facts.measured = true;
    facts.ratio = ratio;
    facts.start_level_db = start_db;
    facts.step_db = tail_end_level - start_db;
    if (ratio < seamless_limits::spectrum_max_ratio && std::fabs(facts.step_db) < seamless_limits::spectrum_max_step_db)
        join_seamlessly();
}

void dsp_vorlend::release_head() {
    if (!head_waiting) return;
    head_waiting = false;
    const std::int64_t m = spectrum.head_frames();
    store_frames(spectrum.head(), m, false);
    track_frames += m;
    spectrum.forget();
}
