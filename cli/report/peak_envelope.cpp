/*
 * Reduces interleaved float audio to one peak per window, kept in a deque whose front is window
 * number `first_`. `add` closes a window once its frames are complete and carries an unfinished
 * one over to the next call. `start` comes first, since it sets the window length.
 */
#include "cli/report/peak_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void peak_envelope::start(std::uint32_t rate, std::int64_t keep, bool head) {
    peaks_.clear();
    first_ = 0;
    // 44100 Hz gives 441 frames. A rate below 100 would give 0, on which `add` would loop forever
    // and `skip` divide by zero.
    window_ = std::max<std::int64_t>(1, rate / 100);
    keep_ = keep;
    head_ = head;
    partial_frames_ = 0;
    partial_peak_ = 0.0f;
}

float peak_magnitude(const float* samples, std::size_t count, float start) {
    float peak = start;
    std::size_t i = 0;
#if defined(__SSE2__)
    // The compiler keeps a float maximum scalar (for a NaN's sake), so the packed one is written out: a
    // magnitude is the sample with its sign bit cleared, and two running maxima break the dependency chain.
    const __m128 magnitude_bits = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    for (; i + 8 <= count; i += 8) {
        // The running maximum stays the second operand: `_mm_max_ps` returns that one when either
        // is NaN, so a NaN sample is passed over.
        a = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude_bits), a);
        b = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude_bits), b);
    }
    float lanes[4];
    _mm_storeu_ps(lanes, _mm_max_ps(a, b));
    for (const float lane : lanes) peak = std::max(peak, lane);
#endif
    for (; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

void peak_envelope::add(const float* samples, std::uint32_t frames, std::uint32_t channels) {
    std::int64_t f = 0;
    while (f < frames && !full()) {
        const std::int64_t run = std::min<std::int64_t>(frames - f, window_ - partial_frames_);
        partial_peak_ = peak_magnitude(samples + f * channels, static_cast<std::size_t>(run) * channels, partial_peak_);
        f += run;
        partial_frames_ += run;
        if (partial_frames_ < window_) continue;
        peaks_.push_back(partial_peak_);
        partial_peak_ = 0.0f;
        partial_frames_ = 0;
        if (!head_ && static_cast<std::int64_t>(peaks_.size()) > keep_) {
            peaks_.pop_front();
            ++first_;
        }
    }
}

void peak_envelope::skip(std::int64_t frames) {
    // With windows of 441 frames, 10 completed, 100 frames pending and 400 skipped make 4910:
    // `first_` becomes 11 with 59 frames pending.
    const std::int64_t passed = completed() * window_ + partial_frames_ + frames;
    peaks_.clear();
    first_ = passed / window_;
    partial_frames_ = passed % window_;
    partial_peak_ = 0.0f;
}
