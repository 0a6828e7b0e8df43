#pragma once
// The peak magnitude of a stream of audio per 10 ms window, over all channels:
// the outline the plots draw. Keeps either the newest or the first windows.

#include <cstdint>
#include <deque>

/// The largest of `start` and the magnitudes of `count` samples.
float peak_magnitude(const float* samples, std::size_t count, float start);

class peak_envelope {
public:
    /// Starts over for audio at `rate` Hz, keeping `keep` windows: the newest ones, or with `head` the first ones.
    void start(std::uint32_t rate, std::int64_t keep, bool head);
    /// Adds `frames` interleaved frames of `channels` channels.
    void add(const float* samples, std::uint32_t frames, std::uint32_t channels);
    /// Counts `frames` frames without reading them, for an envelope of the newest windows that will not keep
    /// them: what it holds is dropped, and the window they end in starts from silence.
    void skip(std::int64_t frames);

    /// Frames per window.
    std::int64_t window_frames() const { return window_; }
    /// Windows completed since `start`.
    std::int64_t completed() const { return first_ + static_cast<std::int64_t>(peaks_.size()); }
    /// Index of the oldest window kept.
    std::int64_t first_kept() const { return first_; }
    /// Peak of window `index` (must be kept).
    float at(std::int64_t index) const { return peaks_[static_cast<std::size_t>(index - first_)]; }
    /// True once a head envelope holds all the windows it keeps.
    bool full() const { return head_ && static_cast<std::int64_t>(peaks_.size()) >= keep_; }

private:
    std::deque<float> peaks_;
    std::int64_t first_ = 0;
    std::int64_t window_ = 1;
    std::int64_t keep_ = 0;
    bool head_ = false;
    std::int64_t partial_frames_ = 0;
    float partial_peak_ = 0.0f;
};
