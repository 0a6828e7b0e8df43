// The spectral test's pieces: the real FFT against the plain sum that defines it, and the band
// values, distances and ratio of signals whose answer is known.
#include "engine/mel_band_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "engine/real_fft.h"

namespace {

TEST(RealFft, MatchesTheDefiningSum) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    for (std::size_t n : {4u, 16u, 1024u}) {
        std::vector<double> in(n);
        for (double& x : in) x = sample(rng);
        real_fft fft(n);
        std::vector<std::complex<double>> out(n / 2 + 1);
        fft.forward(in.data(), out.data());
        for (std::size_t k = 0; k <= n / 2; ++k) {
            std::complex<double> sum;
            for (std::size_t t = 0; t < n; ++t)
                sum += in[t] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * t) / n);
            EXPECT_LT(std::abs(out[k] - sum), 1e-9) << n << " points, bin " << k;
        }
    }
}

TEST(RealFft, RefusesSizesThatAreNoPowerOfTwo) {
    for (std::size_t n : {0u, 2u, 3u, 1000u}) EXPECT_EQ(real_fft(n).size(), 0u) << n;
}

// `seconds` of interleaved frames whose channel c is `value(t, c)`.
template <typename F>
std::vector<float> signal(std::uint32_t rate, std::uint32_t channels, std::int64_t frames, F value) {
    std::vector<float> s(static_cast<std::size_t>(frames) * channels);
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            s[static_cast<std::size_t>(f * channels + c)] = static_cast<float>(value(static_cast<double>(f) / rate, c));
    return s;
}

struct tail_case {
    std::uint32_t rate;
    std::int64_t frames;  // tail_frames × 1024
};

// A steady tone continued by itself is as close as the tail's frames are to each other; another tone
// is far from it. At every rate the tail is the last second.
TEST(MelBandMatch, ASteadyToneContinuesItselfAndNotAnother) {
    for (std::uint32_t rate : {8000u, 44100u, 48000u, 96000u}) {
        mel_band_match s;
        s.prepare(rate, 2);
        const std::int64_t k = mel_band_match::tail_frames(rate);
        EXPECT_EQ(k, rate / 1024);
        const auto tone = [](double hz) {
            return
                [hz](double t, std::uint32_t c) { return (c ? 0.3 : 0.5) * std::sin(2 * std::numbers::pi * hz * t); };
        };
        const std::vector<float> tail = signal(rate, 2, (k + 1) * 1024, tone(440.0));
        ASSERT_TRUE(s.measure_tail(tail.data(), k * 1024, nullptr));
        s.take_head(tail.data() + k * 1024 * 2, 1024);
        EXPECT_LT(s.ratio(), 1.6) << rate;
        s.clear_head();
        const std::vector<float> other = signal(rate, 2, 1024, tone(1500.0));
        s.take_head(other.data(), 1024);
        EXPECT_GT(s.ratio(), 10.0) << rate;
    }
}

// The tail given as two runs, as a ring's wrap gives it, measures as the same tail given whole.
TEST(MelBandMatch, ATailAcrossTheRingsEndMeasuresAsAWholeOne) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.1);
    const std::vector<float> tail = signal(44100, 2, 43 * 1024, [&](double, std::uint32_t) { return noise(rng); });
    mel_band_match whole, split;
    whole.prepare(44100, 2);
    split.prepare(44100, 2);
    ASSERT_TRUE(whole.measure_tail(tail.data(), 43 * 1024, nullptr));
    const std::int64_t first = 20000;  // not on a frame boundary
    std::vector<float> second(tail.begin() + first * 2, tail.end());
    ASSERT_TRUE(split.measure_tail(tail.data(), first, second.data()));
    EXPECT_EQ(whole.tail_median_db(), split.tail_median_db());
    whole.take_head(tail.data(), 1024);
    split.take_head(tail.data(), 1024);
    EXPECT_EQ(whole.ratio(), split.ratio());
}

// Silence has every band at the floor: two silent frames are at distance 0, and the median is raised
// to 0.5 dB, so a silent tail continued by silence is seamless.
TEST(MelBandMatch, SilenceContinuedBySilenceHasRatio0) {
    mel_band_match s;
    s.prepare(44100, 2);
    const std::vector<float> silence(44 * 1024 * 2, 0.0f);
    ASSERT_TRUE(s.measure_tail(silence.data(), 43 * 1024, nullptr));
    EXPECT_EQ(s.tail_median_db(), 0.0);
    s.take_head(silence.data(), 1024);
    EXPECT_EQ(s.ratio(), 0.0);
}

// Below 2048 Hz the last second holds fewer than two frames: nothing to measure a step between.
TEST(MelBandMatch, ATailOfFewerThanTwoFramesIsNotMeasured) {
    mel_band_match s;
    s.prepare(2000, 1);
    const std::vector<float> tail(1024, 0.5f);
    EXPECT_FALSE(s.measure_tail(tail.data(), 1024, nullptr));
    EXPECT_FALSE(s.has_tail());
}

// The head takes exactly what it lacks, whatever the pieces it is handed.
TEST(MelBandMatch, TheHeadTakesUpTo1024Frames) {
    mel_band_match s;
    s.prepare(48000, 6);
    const std::vector<float> block(700 * 6, 0.25f);
    EXPECT_EQ(s.take_head(block.data(), 700), 700);
    EXPECT_EQ(s.take_head(block.data(), 700), 324);
    EXPECT_EQ(s.take_head(block.data(), 700), 0);
    EXPECT_EQ(s.head_frames(), 1024);
}

}  // namespace
