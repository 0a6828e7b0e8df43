#pragma once
// The discrete Fourier transform of a real signal whose length is a power of two: half as long a
// complex transform over the even and odd samples, then split into the spectrum of the whole.
// The player's DLL links nothing but the C++ runtime, so the transform is our own.

#include <complex>
#include <cstddef>
#include <vector>

class real_fft {
public:
    /// A transform of `n` samples; `n` must be a power of two of at least 4 (0: none yet).
    explicit real_fft(std::size_t n = 0);
    /// Samples per transform (0 before a size is set).
    std::size_t size() const { return n_; }
    /// X[k] = Σ x[t]·e^(−2πi·k·t/n) for k = 0 … n/2, from the `n` real samples of `in`, into the
    /// n/2 + 1 entries of `out`. No unit of its own: X has the samples' unit times samples. Allocates nothing.
    void forward(const double* in, std::complex<double>* out);

private:
    std::size_t n_ = 0;
    std::vector<std::complex<double>> twiddles_;  // e^(−2πi·j/(n/2)), j < n/4: the half-length transform's
    std::vector<std::complex<double>> split_;     // e^(−2πi·k/n), k ≤ n/2: splitting even from odd
    std::vector<std::size_t> reversed_;           // bit-reversed index of each of the n/2 points
    std::vector<std::complex<double>> work_;      // the half-length transform, in place
};
