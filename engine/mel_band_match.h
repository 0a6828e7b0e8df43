#pragma once
// Whether a new track carries on the sound of the old one: the old track's last second and the new
// track's first 1024 frames as mel-band spectra of their mid and side signals, and how far the step
// across the join lies from the steps between the old second's own frames.
//
// Units: samples are linear full scale; a band value is 10·log10 of the band's power (|X|² over the
// window's sum squared, summed with the band's triangular weights) in dB, never below −100 dB; a
// distance is the root mean square of band value differences, in dB; the ratio has no unit.

#include <complex>
#include <cstdint>
#include <vector>

#include "engine/real_fft.h"

class mel_band_match {
public:
    /// Frames per spectrum, at any rate.
    static constexpr std::int64_t frame_length = 1024;
    /// Mel bands per signal.
    static constexpr int band_count = 32;

    /// Old frames the tail is made of at `rate`: ⌊rate / 1024⌋, the last second.
    static std::int64_t tail_frames(std::uint32_t rate);
    /// Sizes every buffer and the band weights for `rate` and `channels`. Allocates only when these
    /// need more storage than any format before; nothing else here ever allocates.
    void prepare(std::uint32_t rate, std::uint32_t channels);
    /// True once `prepare` was called for this format.
    bool prepared_for(std::uint32_t rate, std::uint32_t channels) const {
        return rate == rate_ && channels == channels_ && fft_.size() != 0;
    }

    /// Measures the old tail: the `tail_frames` × 1024 interleaved frames that end at the old track's
    /// last kept frame, as a run of `first_frames` frames at `first` followed by the rest at `second`
    /// (a ring's wrap). False, with no tail kept, below two frames (a rate under 2048 Hz).
    bool measure_tail(const float* first, std::int64_t first_frames, const float* second);
    /// True while a measured tail waits for the new track's head.
    bool has_tail() const { return has_tail_; }
    /// Forgets the tail and the head.
    void forget();

    /// Copies up to the frames the head still lacks from `samples`; returns the frames taken.
    std::int64_t take_head(const float* samples, std::int64_t frames);
    /// Frames of the head gathered so far.
    std::int64_t head_frames() const { return head_frames_; }
    /// The head's interleaved samples.
    float* head() { return head_.data(); }
    /// Empties the head (its storage stays).
    void clear_head() { head_frames_ = 0; }

    /// Distance from the tail's last frame to the complete head, over the median distance between
    /// consecutive tail frames (at least 0.5 dB). Needs a tail and a full head.
    double ratio();
    /// Median distance between consecutive tail frames, in dB, as last measured.
    double tail_median_db() const { return median_; }

private:
    using values = std::vector<double>;  // band values in dB: 32 of mid, then 32 of side if any

    // The band values of 1024 frames, read from up to two runs.
    void frame_values(const float* first, std::int64_t first_frames, const float* second, values& out);
    void signal_bands(const double* signal, double* out);
    double distance(const values& a, const values& b) const;

    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    real_fft fft_;
    std::vector<double> window_;                 // symmetric Hann of 1024 points
    double power_scale_ = 0.0;                   // 1 / (Σ window)²
    std::vector<int> bin_interval_;              // per bin: edge interval j it falls in, or −1
    std::vector<double> bin_rise_;               // per bin: (f − e_j) / (e_{j+1} − e_j)
    std::vector<double> mid_, side_, windowed_;  // one frame's signals
    std::vector<std::complex<double>> spectrum_;
    std::vector<double> power_;
    values last_tail_, previous_, head_values_;
    std::vector<double> steps_;  // distances between consecutive tail frames
    std::vector<float> head_;
    std::int64_t head_frames_ = 0;
    bool has_tail_ = false;
    double median_ = 0.0;
};
