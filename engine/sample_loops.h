#pragma once
// The per-sample loops of the audio path: storing incoming samples into the ring (copied, scaled
// by the fade-in gain, or scaled and added onto a pending overlap) and, in the same pass, summing
// their squares for the level history and handing the ring's oldest samples out in their place.
//
// The squares of one level block are summed in a fixed order, whatever pieces the block is stored
// in: in 16 float lanes (sample k of the block goes to lane k mod 16) over chunks of 256 samples
// counted from the block's start, the 8 lane pairs of a chunk added in double and the chunk totals
// added in double; the last (count mod 16) samples are added one by one in double. The additions
// form no serial chain and run a vector at a time, while 16 squares per lane and chunk keep the
// relative rounding error near 1e-6 (a level error of a few millionths of a dB). Every build of
// the loops (the baseline SSE2 build and, where the platform picks a function by processor at load
// time, an AVX2 build) does exactly these float and double operations, so a level is the same to
// the last bit on every processor; the levels decide where tracks end.

#include <cstddef>

/// How incoming samples are stored into the ring.
enum class store_mode {
    copy,   ///< unchanged
    scale,  ///< times the gain
    mix,    ///< times the gain, added onto the ring's sample
};

/// The running sum of squares of one level block's samples, fed piece by piece in order.
class square_sum {
public:
    /// A sum over no samples, to be replaced by one over a level block.
    square_sum() : square_sum(0) {}
    /// A sum over a level block of `count` samples (all channels).
    explicit square_sum(std::size_t count) : count_(count), whole_(count - count % 16) {}
    /// The sum of the squares of the samples fed so far; final once all `count` have been fed.
    double total() const { return total_; }

private:
    friend struct square_sum_access;
    float lanes_[16] = {};  // this chunk's lane sums
    std::size_t count_;     // samples of the level block
    std::size_t whole_;     // samples summed in lanes; the rest are added one by one
    std::size_t fed_ = 0;   // samples fed so far
    double total_ = 0.0;    // completed chunks and single samples, in double
};

/// Stores `count` samples of `src` into `dst` as `mode` says (`gain` is linear, unused by a copy).
/// With `sums` the squares of `src` (before the gain) are added in the same pass to `sums[0]` until it
/// has all its samples, then to `sums[1]`, and so on; the sums must take `count` samples between them.
/// With `out`, each sample of `src` is replaced by the one at its place in `out` once read: the ring's
/// oldest samples leave in the block that brings the new ones, in the same pass. `out` must not overlap
/// `dst` or `src`.
void store_samples(float* dst, float* src, const float* out, std::size_t count, store_mode mode, float gain,
                   square_sum* sums);
