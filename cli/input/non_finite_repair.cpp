/*
 * Mends decoded float audio as it is read: a stage pulls a block from its source, replaces NaN and
 * infinite samples in the caller's buffer, then reports how many. The stage is added only over a
 * source that gives no integer bit depth. The mending keeps no state between blocks, so it also
 * works on a bare buffer.
 */
#include "cli/input/non_finite_repair.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// The eight exponent bits of a 32-bit float: all of them are set in infinities and NaNs, and in no
// finite value.
constexpr std::uint32_t exponent_bits = 0x7f800000u;

class non_finite_repair final : public decoder_stage {
public:
    non_finite_repair(std::unique_ptr<audio_decoder> source, std::function<void(std::int64_t)> on_replaced)
        : decoder_stage(std::move(source)), on_replaced_(std::move(on_replaced)) {}

    std::int64_t read(float* out, std::int64_t frames) override {
        const std::int64_t got = source().read(out, frames);
        if (got <= 0) return got;
        // Counted in samples, not frames: 512 stereo frames are 1024 values.
        const std::int64_t replaced = replace_non_finite(out, static_cast<std::size_t>(got) * channels());
        if (replaced > 0 && on_replaced_) on_replaced_(replaced);
        return got;
    }

private:
    std::function<void(std::int64_t)> on_replaced_;
};

}  // namespace

std::int64_t replace_non_finite(float* samples, std::size_t count) {
    // A first pass without branches, which the compiler vectorises, finds whether there is anything to
    // mend; real audio has nothing, and its samples are then left untouched.
    std::uint32_t any = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        any |= static_cast<std::uint32_t>((bits & exponent_bits) == exponent_bits);
    }
    if (!any) return 0;
    std::int64_t replaced = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isfinite(samples[i])) continue;
        // The sign of an infinity survives: -infinity becomes -1.0.
        samples[i] = std::isnan(samples[i]) ? 0.0f : std::copysign(1.0f, samples[i]);
        ++replaced;
    }
    return replaced;
}

std::unique_ptr<audio_decoder> repair_non_finite(std::unique_ptr<audio_decoder> source,
                                                 std::function<void(std::int64_t)> on_replaced) {
    if (source->bits_per_sample() > 0) return source;
    return std::make_unique<non_finite_repair>(std::move(source), std::move(on_replaced));
}
