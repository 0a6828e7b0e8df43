#include "cli/report/peak_envelope.h"

#include <algorithm>
#include <cmath>

void peak_envelope::start(std::uint32_t rate, std::int64_t keep, bool head) {
    peaks_.clear();
    first_ = 0;
    window_ = std::max<std::int64_t>(1, rate / 100);
    keep_ = keep;
    head_ = head;
    partial_frames_ = 0;
    partial_peak_ = 0.0f;
}

void peak_envelope::add(const float* samples, std::uint32_t frames, std::uint32_t channels) {
    for (std::uint32_t f = 0; f < frames && !full(); ++f) {
        for (std::uint32_t c = 0; c < channels; ++c)
            partial_peak_ = std::max(partial_peak_, std::fabs(samples[f * channels + c]));
        if (++partial_frames_ < window_) continue;
        peaks_.push_back(partial_peak_);
        partial_peak_ = 0.0f;
        partial_frames_ = 0;
        if (!head_ && static_cast<std::int64_t>(peaks_.size()) > keep_) {
            peaks_.pop_front();
            ++first_;
        }
    }
}
