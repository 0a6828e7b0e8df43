#pragma once
// The newest frames of a stream of interleaved audio, up to a fixed count, in a ring that is
// allocated once: what the review clips take from before a join.

#include <cstdint>
#include <vector>

class audio_tail {
public:
    /// Starts over, keeping up to `frames` frames of `channels` channels.
    void start(std::int64_t frames, std::uint32_t channels);
    /// Adds `frames` interleaved frames.
    void add(const float* samples, std::int64_t frames);
    /// Frames kept (at most the count given to `start`).
    std::int64_t frames() const { return kept_; }
    /// The last `frames` kept frames (all of them when fewer are kept), oldest first, appended to `out`.
    void copy_last(std::int64_t frames, std::vector<float>& out) const;

private:
    std::vector<float> ring_;
    std::int64_t capacity_ = 0;
    std::int64_t next_ = 0;  // ring frame the next frame goes to
    std::int64_t kept_ = 0;
    std::uint32_t channels_ = 0;
};
