#include "cli/review/audio_tail.h"

#include <algorithm>
#include <cstring>

void audio_tail::start(std::int64_t frames, std::uint32_t channels) {
    capacity_ = std::max<std::int64_t>(frames, 0);
    channels_ = channels;
    ring_.resize(static_cast<std::size_t>(capacity_) * channels);
    next_ = 0;
    kept_ = 0;
}

void audio_tail::add(const float* samples, std::int64_t frames) {
    if (capacity_ == 0) return;
    if (frames > capacity_) {  // only the newest frames stay
        samples += (frames - capacity_) * channels_;
        frames = capacity_;
    }
    while (frames > 0) {
        const std::int64_t run = std::min(frames, capacity_ - next_);
        std::memcpy(ring_.data() + next_ * channels_, samples,
                    static_cast<std::size_t>(run * channels_) * sizeof(float));
        samples += run * channels_;
        frames -= run;
        kept_ = std::min(kept_ + run, capacity_);
        next_ = next_ + run == capacity_ ? 0 : next_ + run;
    }
}

void audio_tail::copy_last(std::int64_t frames, std::vector<float>& out) const {
    frames = std::clamp<std::int64_t>(frames, 0, kept_);
    std::int64_t from = next_ - frames;
    if (from < 0) from += capacity_;
    while (frames > 0) {
        const std::int64_t run = std::min(frames, capacity_ - from);
        const float* first = ring_.data() + from * channels_;
        out.insert(out.end(), first, first + run * channels_);
        frames -= run;
        from = from + run == capacity_ ? 0 : from + run;
    }
}
