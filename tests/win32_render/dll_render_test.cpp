// The DLL we ship renders what the engine renders: every transition case is
// played through foo_dsp_merivane.dll under Wine, through its export, its DSP
// entry and a processor of its own, and compared, block by block and sample by
// sample, with what the native module gave for the same input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tests/win32_render/render_scenarios.h"

namespace {

const std::vector<rendered_case>& native_renderings() {
    static const std::vector<rendered_case> renderings = read_renderings(MERIVANE_NATIVE_RENDERINGS);
    return renderings;
}

struct sample_differences {
    std::size_t samples = 0;    ///< compared
    std::size_t differing = 0;  ///< not bit for bit the same
    double largest = 0.0;       ///< largest magnitude of a difference, full scale 1
};

TEST(DllRendering, TheNativeFileHoldsEveryCase) {
    ASSERT_EQ(native_renderings().size(), render_cases().size());
    for (std::size_t i = 0; i < render_cases().size(); ++i)
        EXPECT_EQ(native_renderings()[i].name, render_cases()[i].name);
}

class DllRendersLikeTheNativeModule : public testing::TestWithParam<std::size_t> {};

TEST_P(DllRendersLikeTheNativeModule, SampleForSample) {
    const render_case& c = render_cases()[GetParam()];
    ASSERT_LT(GetParam(), native_renderings().size());
    const rendered_case& expected = native_renderings()[GetParam()];
    ASSERT_EQ(expected.name, c.name);

    const rendered_case got = render_through(loaded_component::get(), c);
    ASSERT_EQ(got.input_digest, expected.input_digest) << "both sides must play the same tracks";
    ASSERT_EQ(got.blocks.size(), expected.blocks.size()) << "the blocks given back";
    sample_differences d;
    for (std::size_t b = 0; b < got.blocks.size(); ++b) {
        const rendered_block &mine = got.blocks[b], &theirs = expected.blocks[b];
        ASSERT_EQ(mine.rate, theirs.rate) << "block " << b;
        ASSERT_EQ(mine.channels, theirs.channels) << "block " << b;
        ASSERT_EQ(mine.samples.size(), theirs.samples.size()) << "block " << b;
        for (std::size_t i = 0; i < mine.samples.size(); ++i) {
            ++d.samples;
            if (std::memcmp(&mine.samples[i], &theirs.samples[i], sizeof(float)) == 0) continue;
            ++d.differing;
            d.largest = std::max(d.largest, std::fabs(static_cast<double>(mine.samples[i]) - theirs.samples[i]));
        }
    }
    std::printf("%s: %zu samples, %zu differ, largest difference %.3g\n", c.name, d.samples, d.differing, d.largest);
    // Bit for bit, although the two C runtimes do differ in the last bits: over the arguments the
    // engine gives them, Wine's msvcrt and glibc were seen 2 ulps apart in log10 and 1 ulp in pow
    // and cos (in double). None of it reaches a sample. A gain is 10^(dB/20) rounded to float,
    // which a double 1 ulp off changes only when the exact value lies within 2^-29 of a rounding
    // point (no gain of 200000 measured differed); a level some 1e-14 dB off moves a decision only
    // when the two levels compared (a block level and the cut level, say) are that close. Such a
    // tie would change the overlap point and with it thousands of samples, a difference the user
    // hears, and fails here. A gain one float ulp off everywhere (tried on purpose) shows as
    // differences of at most 1.2e-7 of full scale, one step of 24-bit audio, and fails too.
    EXPECT_EQ(d.differing, 0u) << "largest difference " << d.largest;
}

INSTANTIATE_TEST_SUITE_P(Cases, DllRendersLikeTheNativeModule, testing::Range<std::size_t>(0, render_cases().size()));

}  // namespace
