#include "cli/report/peak_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void peak_envelope::start(std::uint32_t rate, std::int64_t keep, bool head) {
    peaks_.clear();
    first_ = 0;
    window_ = std::max<std::int64_t>(1, rate / 100);
    keep_ = keep;
    head_ = head;
    partial_frames_ = 0;
    partial_peak_ = 0.0f;
}

float peak_magnitude(const float* samples, std::size_t count, float start) {
    // The magnitude's bits, as an unsigned number, order like the magnitude itself; unlike a float
    // maximum, an integer maximum vectorises. Eight lanes break the loop's dependency chain.
    std::uint32_t lanes[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (std::size_t l = 0; l < 8; ++l) {
            std::uint32_t bits;
            std::memcpy(&bits, samples + i + l, sizeof bits);
            lanes[l] = std::max(lanes[l], bits & 0x7FFFFFFFu);
        }
    std::uint32_t peak = 0;
    for (; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        peak = std::max(peak, bits & 0x7FFFFFFFu);
    }
    for (const std::uint32_t lane : lanes) peak = std::max(peak, lane);
    float magnitude;
    std::memcpy(&magnitude, &peak, sizeof magnitude);
    return std::max(start, magnitude);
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
