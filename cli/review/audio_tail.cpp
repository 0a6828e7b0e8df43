/*
 * Converts between float and 16-bit samples, and keeps the newest frames of a stream in a ring.
 * start sets the size and must come first, since add does nothing while the capacity is 0. add
 * packs frames in at next_, and copy_last counts back from there.
 */
#include "cli/review/audio_tail.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One factor for both signs, so packing yields -32767 to 32767, never -32768.
constexpr float full_scale = 32767.0f;

}  // namespace

void pack_samples(const float* in, std::size_t count, std::int16_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Every output block passes here on the render's thread; the compiler leaves this loop scalar.
    const __m128 high = _mm_set1_ps(full_scale), low = _mm_set1_ps(-full_scale);
    // _mm_max_ps returns its second operand for a NaN, so low must stay second: a NaN becomes
    // -32767, as in the scalar loop.
    auto scaled = [&](const float* at) {
        return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(at), high), low), high));
    };
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(scaled(in + i), scaled(in + i + 4)));
#endif
    // Takes what is left after the groups of eight, or everything without SSE2.
    for (; i < count; ++i) {
        float v = in[i] * full_scale;
        v = v > full_scale ? full_scale : v;
        v = v >= -full_scale ? v : -full_scale;  // NaN too
        out[i] = static_cast<std::int16_t>(std::lrint(v));
    }
}

void unpack_samples(const std::int16_t* in, std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * (1.0f / full_scale);
}

void audio_tail::start(std::int64_t frames, std::uint32_t channels) {
    capacity_ = std::max<std::int64_t>(frames, 0);
    channels_ = channels;
    ring_.clear();  // allocated by the first `add`: a tail that is never used takes no memory
    next_ = 0;
    kept_ = 0;
}

void audio_tail::add(const float* samples, std::int64_t frames) {
    if (capacity_ == 0) return;
    ring_.resize(static_cast<std::size_t>(capacity_) * channels_);
    if (frames > capacity_) {  // only the newest frames stay
        samples += (frames - capacity_) * channels_;
        frames = capacity_;
    }
    while (frames > 0) {
        // A run stops at the ring's end: with capacity 10 and next_ at 8, five frames fill 8 to 9,
        // then 0 to 2, leaving next_ at 3.
        const std::int64_t run = std::min(frames, capacity_ - next_);
        pack_samples(samples, static_cast<std::size_t>(run * channels_), ring_.data() + next_ * channels_);
        samples += run * channels_;
        frames -= run;
        kept_ = std::min(kept_ + run, capacity_);
        next_ = next_ + run == capacity_ ? 0 : next_ + run;
    }
}

void audio_tail::copy_last(std::int64_t frames,
                           const std::function<void(const std::int16_t*, std::int64_t)>& take) const {
    frames = std::clamp<std::int64_t>(frames, 0, kept_);
    // With next_ at 3 and capacity 10, the last five frames start at 3 - 5 = -2, which wraps to 8.
    std::int64_t from = next_ - frames;
    if (from < 0) from += capacity_;
    while (frames > 0) {
        const std::int64_t run = std::min(frames, capacity_ - from);
        // This points into the ring itself, so a later add may overwrite what it shows.
        take(ring_.data() + from * channels_, run);
        frames -= run;
        from = from + run == capacity_ ? 0 : from + run;
    }
}
