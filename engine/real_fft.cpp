/*
 * Computes the spectrum of a real signal by packing its even and odd samples into half as many
 * complex points, running radix-2 passes over them in place and separating the two parts at the
 * end. The constructor fills the tables that forward reads. Each forward call overwrites work_, so
 * one object serves one call at a time.
 */
#include "engine/real_fft.h"

#include <cmath>
#include <numbers>

real_fft::real_fft(std::size_t n) : n_(n) {
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8. A
    // rejected length leaves size() at 0, and forward then returns without touching out.
    if (n < 4 || (n & (n - 1)) != 0) {
        n_ = 0;
        return;
    }
    const std::size_t m = n / 2;
    twiddles_.resize(m / 2);
    for (std::size_t j = 0; j < m / 2; ++j)
        twiddles_[j] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(m));
    split_.resize(m + 1);
    for (std::size_t k = 0; k <= m; ++k)
        split_[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
    reversed_.resize(m);
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < m) ++bits;
    for (std::size_t i = 0; i < m; ++i) {
        std::size_t r = 0;
        // With 8 points, index 3 (011) maps to 6 (110).
        for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed_[i] = r;
    }
    work_.resize(m);
}

void real_fft::forward(const double* in, std::complex<double>* out) {
    if (n_ == 0) return;
    const std::size_t m = n_ / 2;
    // z[t] = x[2t] + i·x[2t + 1], in bit-reversed order for the radix-2 passes below.
    for (std::size_t t = 0; t < m; ++t) work_[reversed_[t]] = {in[2 * t], in[2 * t + 1]};
    // Products written out: std::complex's operator* checks for infinities through a library call.
    auto* w = reinterpret_cast<double(*)[2]>(work_.data());
    const auto* tw = reinterpret_cast<const double(*)[2]>(twiddles_.data());
    for (std::size_t len = 2; len <= m; len *= 2) {
        const std::size_t half = len / 2;
        // The table is spaced for the longest pass, so shorter ones skip through it: with m = 512
        // and len = 8, j = 1 reads entry 64, e^(−2πi/8).
        const std::size_t stride = m / len;
        for (std::size_t start = 0; start < m; start += len) {
            for (std::size_t j = 0; j < half; ++j) {
                double* a = w[start + j];
                double* b = w[start + j + half];
                const double* t = tw[j * stride];
                const double re = b[0] * t[0] - b[1] * t[1];
                const double im = b[0] * t[1] + b[1] * t[0];
                b[0] = a[0] - re;
                b[1] = a[1] - im;
                a[0] += re;
                a[1] += im;
            }
        }
    }
    // Z[k] holds E[k] + i·O[k], the transforms of the even and of the odd samples; X[k] = E[k] + w^k·O[k].
    for (std::size_t k = 0; k <= m; ++k) {
        // The half-length spectrum repeats after m entries, so k = m reads entry 0, and entry 0 is
        // its own mirror.
        const std::complex<double> z = work_[k == m ? 0 : k];
        const std::complex<double> mirror = std::conj(work_[k == 0 ? 0 : m - k]);
        const std::complex<double> even = 0.5 * (z + mirror);
        const std::complex<double> diff = z - mirror;
        const double odd_re = 0.5 * diff.imag(), odd_im = -0.5 * diff.real();  // (z − mirror) / 2i
        const std::complex<double> s = split_[k];
        out[k] = {even.real() + s.real() * odd_re - s.imag() * odd_im,
                  even.imag() + s.real() * odd_im + s.imag() * odd_re};
    }
}
