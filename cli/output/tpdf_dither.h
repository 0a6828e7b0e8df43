#pragma once
// Float samples to integer samples of a smaller word, with triangular (TPDF)
// dither of ±1 least significant bit, as sox adds by default: the rounding
// error becomes a steady hiss independent of the signal instead of distortion
// that follows it, which a quiet fade-out would make audible.
//
// Blocks whose every sample already lies on the integer grid (digital silence,
// untouched 16-bit audio written at 16 or 24 bits) pass exactly, undithered,
// as sox leaves audio alone that needs no reduction.

#include <cstddef>
#include <cstdint>

class tpdf_dither {
public:
    /// Reduces to `bits` bits (8 to 24); with `enabled` false the samples are only rounded.
    tpdf_dither(int bits, bool enabled);

    /// Converts `count` samples from full scale ±1.0 to integers of `bits` bits, saturating, and stores them
    /// left-aligned in 32 bits (the form libsndfile takes for every integer width).
    void convert(const float* in, std::size_t count, std::int32_t* out);

private:
    bool on_grid(const float* in, std::size_t count) const;
    float next_uniform();

    float scale_;  // full scale in steps of the target word
    int shift_;    // bits between the target word and 32
    bool enabled_;
    std::uint32_t state_ = 0x2545F491u;
};
