#pragma once
// The newest frames of a stream of interleaved audio, up to a fixed count, in a ring that is
// allocated once: what the review clips take from before a join. The review holds audio as 16-bit
// samples: half the memory of floats, and far finer than the clips' coding.

#include <cstdint>
#include <functional>
#include <vector>

/// `count` samples as 16-bit values, rounded; beyond full scale they are clipped, as a 16-bit file would be.
void pack_samples(const float* in, std::size_t count, std::int16_t* out);
/// `count` 16-bit samples as floats, full scale ±1.0.
void unpack_samples(const std::int16_t* in, std::size_t count, float* out);

class audio_tail {
public:
    /// Starts over, keeping up to `frames` frames of `channels` channels.
    void start(std::int64_t frames, std::uint32_t channels);
    /// Adds `frames` interleaved frames.
    void add(const float* samples, std::int64_t frames);
    /// Frames kept (at most the count given to `start`).
    std::int64_t frames() const { return kept_; }
    /// Hands the last `frames` kept frames (all of them when fewer are kept), oldest first, to `take` in one or
    /// two runs of interleaved frames.
    void copy_last(std::int64_t frames, const std::function<void(const std::int16_t*, std::int64_t)>& take) const;

private:
    std::vector<std::int16_t> ring_;
    std::int64_t capacity_ = 0;
    std::int64_t next_ = 0;  // ring frame the next frame goes to
    std::int64_t kept_ = 0;
    std::uint32_t channels_ = 0;
};
