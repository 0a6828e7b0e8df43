#include "cli/output/tpdf_dither.h"

namespace {

// Rounds to the nearest integer, ties to even, by the carry of a large double: no library call and no
// change of the rounding mode, for every value an integer sample can take.
inline double round_even(double x) {
    constexpr double magic = 6755399441055744.0;  // 1.5 * 2^52
    return (x + magic) - magic;
}

}  // namespace

tpdf_dither::tpdf_dither(int bits, bool enabled)
    : scale_(static_cast<float>(1 << (bits - 1))), shift_(32 - bits), enabled_(enabled) {}

// A uniform number in [-0.5, 0.5) from a 32-bit xorshift generator: fast, and its period of 2^32 - 1
// is far longer than any correlation an ear or a spectrum could pick up.
float tpdf_dither::next_uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f) - 0.5f;
}

bool tpdf_dither::on_grid(const float* in, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
        const double scaled = static_cast<double>(in[i]) * scale_;
        if (!(scaled >= -scale_ && scaled < scale_) || scaled != round_even(scaled)) return false;
    }
    return true;
}

void tpdf_dither::convert(const float* in, std::size_t count, std::int32_t* out) {
    const bool add_dither = enabled_ && !on_grid(in, count);
    const double top = scale_ - 1.0, bottom = -static_cast<double>(scale_);
    for (std::size_t i = 0; i < count; ++i) {
        double scaled = static_cast<double>(in[i]) * scale_;
        if (add_dither) scaled += static_cast<double>(next_uniform() + next_uniform());
        // Saturates, never wraps; written so that a NaN, which no comparison holds for, becomes silence.
        scaled = scaled > top ? top : scaled < bottom ? bottom : scaled == scaled ? round_even(scaled) : 0.0;
        out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)) << shift_);
    }
}
