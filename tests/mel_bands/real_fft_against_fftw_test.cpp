// Our real FFT against FFTW's real-to-complex transform, on random signals of every size the engine
// could use and on the 1024 points it does use.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "engine/real_fft.h"

namespace {

TEST(RealFft, AgreesWithFftwOnRandomSignals) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    for (std::size_t n = 4; n <= 8192; n *= 2) {
        std::vector<double> in(n);
        auto* fftw_out = fftw_alloc_complex(n / 2 + 1);
        fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), fftw_out, FFTW_ESTIMATE);
        real_fft fft(n);
        std::vector<std::complex<double>> ours(n / 2 + 1);
        for (int trial = 0; trial < 5; ++trial) {
            for (double& x : in) x = sample(rng);
            fftw_execute(plan);
            fft.forward(in.data(), ours.data());
            double worst = 0.0;
            for (std::size_t k = 0; k <= n / 2; ++k)
                worst = std::max(worst, std::abs(ours[k] - std::complex<double>(fftw_out[k][0], fftw_out[k][1])));
            // Both round in double; the error grows with log n, far below any band value's resolution.
            EXPECT_LT(worst, 1e-12 * static_cast<double>(n)) << n << " points";
        }
        fftw_destroy_plan(plan);
        fftw_free(fftw_out);
    }
}

}  // namespace
