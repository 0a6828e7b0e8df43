/*
 * Reduces pieces of 1024 frames to band levels in dB and compares the last piece of one track with
 * the first of the next. prepare comes first, since the other steps use storage it sizes.
 * measure_tail then leaves the final piece's levels in last_tail_ and the typical change between
 * pieces in median_, take_head fills the head, and ratio sets the two against each other. Tail and
 * head share scratch buffers, so calls on one object must not overlap.
 */
#include "engine/mel_band_match.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr std::size_t bins = mel_band_match::frame_length / 2 + 1;
constexpr double lowest_edge_hz = 60.0;
constexpr double highest_edge_hz = 16000.0;
constexpr double band_power_floor = 1e-10;  // −100 dB: a band with no power at all
constexpr double least_tail_step_db = 0.5;  // a tail that hardly changes still allows a small step

double hz_to_mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double mel_to_hz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// Built with the same expression signal_bands uses for a band held at the floor, so distance can
// test for it with ==.
const double floor_db = 10.0 * std::log10(band_power_floor);

}  // namespace

std::int64_t mel_band_match::tail_frames(std::uint32_t rate) { return std::int64_t{rate} / frame_length; }

void mel_band_match::prepare(std::uint32_t rate, std::uint32_t channels) {
    // An unchanged format returns here and keeps the measured tail and the gathered head; any
    // other call ends in forget.
    if (prepared_for(rate, channels)) return;
    constexpr auto n = static_cast<std::size_t>(frame_length);
    if (fft_.size() != n) {
        fft_ = real_fft(n);
        window_.resize(n);
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1));
            sum += window_[i];
        }
        power_scale_ = 1.0 / (sum * sum);
        mid_.resize(n);
        side_.resize(n);
        windowed_.resize(n);
        spectrum_.resize(bins);
        power_.resize(bins);
        bin_interval_.resize(bins);
        bin_rise_.resize(bins);
        for (values* v : {&last_tail_, &previous_, &head_values_}) v->resize(2 * band_count);
    }
    if (rate != rate_) {
        // 34 edges evenly spaced in mel; band b rises from edge b to edge b + 1 and falls to edge b + 2.
        double edges[band_count + 2];
        const double low = hz_to_mel(lowest_edge_hz);
        const double high = hz_to_mel(highest_edge_hz);
        for (int i = 0; i < band_count + 2; ++i) edges[i] = mel_to_hz(low + (high - low) * i / (band_count + 1));
        for (std::size_t k = 0; k < bins; ++k) {
            const double f = static_cast<double>(k) * rate / static_cast<double>(frame_length);
            // Bins below 60 Hz or from 16000 Hz up keep −1 and count in no band. At 48000 Hz, bin
            // 1 (46.875 Hz) is left out, while bin 2 (93.75 Hz) lies between the edges at 60 and
            // about 134.6 Hz, a rise of about 0.45.
            bin_interval_[k] = -1;
            bin_rise_[k] = 0.0;
            for (int j = 0; j < band_count + 1; ++j) {
                if (f >= edges[j] && f < edges[j + 1]) {
                    bin_interval_[k] = j;
                    bin_rise_[k] = (f - edges[j]) / (edges[j + 1] - edges[j]);
                    break;
                }
            }
        }
    }
    const std::int64_t k = tail_frames(rate);
    // Below 1024 Hz k is 0, and the lower bound keeps −1 from turning into a huge unsigned size.
    steps_.resize(static_cast<std::size_t>(std::max<std::int64_t>(k - 1, 0)));
    const std::size_t head_samples = n * channels;
    if (head_.size() < head_samples) head_.resize(head_samples);
    rate_ = rate;
    channels_ = channels;
    forget();
}

void mel_band_match::forget() {
    has_tail_ = false;
    head_frames_ = 0;
}

void mel_band_match::signal_bands(const double* signal, double* out) {
    const auto n = static_cast<std::size_t>(frame_length);
    for (std::size_t i = 0; i < n; ++i) windowed_[i] = signal[i] * window_[i];
    fft_.forward(windowed_.data(), spectrum_.data());
    double energy[band_count] = {};
    for (std::size_t k = 0; k < bins; ++k) {
        const int j = bin_interval_[k];
        if (j < 0) continue;
        const double p = std::norm(spectrum_[k]) * power_scale_;
        const double rise = bin_rise_[k];
        // Interval j is the rising side of band j and the falling side of band j − 1, so the two
        // shares of a bin add up to 1. The first interval has no band before it, the last none of
        // its own.
        if (j < band_count) energy[j] += rise * p;
        if (j > 0) energy[j - 1] += (1.0 - rise) * p;
    }
    for (int b = 0; b < band_count; ++b) out[b] = 10.0 * std::log10(std::max(energy[b], band_power_floor));
}

void mel_band_match::frame_values(const float* first, std::int64_t first_frames, const float* second, values& out) {
    const std::uint32_t ch = channels_;
    const double per_channel = 1.0 / ch;
    // The first run may reach past this frame; once it is cut to 1024, second is not read and may
    // be null.
    first_frames = std::clamp<std::int64_t>(first_frames, 0, frame_length);
    for (std::int64_t i = 0; i < frame_length; ++i) {
        const float* f = i < first_frames ? first + i * ch : second + (i - first_frames) * ch;
        double sum = 0.0;
        for (std::uint32_t c = 0; c < ch; ++c) sum += f[c];
        mid_[static_cast<std::size_t>(i)] = sum * per_channel;
        if (ch >= 2) side_[static_cast<std::size_t>(i)] = (static_cast<double>(f[0]) - f[1]) * 0.5;
    }
    signal_bands(mid_.data(), out.data());
    if (ch >= 2) signal_bands(side_.data(), out.data() + band_count);
}

double mel_band_match::distance(const values& a, const values& b) const {
    const int count = channels_ >= 2 ? 2 * band_count : band_count;
    double sum = 0.0;
    int compared = 0;
    for (int i = 0; i < count; ++i) {
        // A band without power on both sides says nothing about the join.
        if (a[static_cast<std::size_t>(i)] == floor_db && b[static_cast<std::size_t>(i)] == floor_db) continue;
        const double d = a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)];
        sum += d * d;
        ++compared;
    }
    return compared > 0 ? std::sqrt(sum / compared) : 0.0;
}

bool mel_band_match::measure_tail(const float* first, std::int64_t first_frames, const float* second) {
    has_tail_ = false;
    const std::int64_t k = tail_frames(rate_);
    if (k < 2 || fft_.size() == 0) return false;
    const std::uint32_t ch = channels_;
    for (std::int64_t j = 0; j < k; ++j) {
        const std::int64_t at = j * frame_length;  // the frame's first frame within the tail
        // With first_frames at 1500, frame 1 takes 476 frames from first and 548 from second, and
        // frame 2 starts 548 frames into second.
        if (at < first_frames)
            frame_values(first + at * ch, first_frames - at, second, last_tail_);
        else
            frame_values(second + (at - first_frames) * ch, frame_length, nullptr, last_tail_);
        if (j > 0) steps_[static_cast<std::size_t>(j - 1)] = distance(previous_, last_tail_);
        // The last frame is not swapped away, because ratio needs it in last_tail_.
        if (j + 1 < k) previous_.swap(last_tail_);
    }
    // The median of the steps: the middle one, or the mean of the two middle ones.
    const auto count = steps_.size();
    const auto middle = steps_.begin() + static_cast<std::ptrdiff_t>(count / 2);
    // This reorders steps_ so that nothing before middle is larger, which makes the largest of
    // that part the other middle value: steps 4, 1, 3, 2 give 3 and 2, so 2.5.
    std::nth_element(steps_.begin(), middle, steps_.end());
    median_ = *middle;
    if (count % 2 == 0) median_ = 0.5 * (median_ + *std::max_element(steps_.begin(), middle));
    has_tail_ = true;
    head_frames_ = 0;
    return true;
}

std::int64_t mel_band_match::take_head(const float* samples, std::int64_t frames) {
    // With 1000 frames gathered and 500 offered, 24 are taken and the rest stay with the caller.
    // frames must not be negative, as std::clamp needs ordered bounds.
    const std::int64_t take = std::clamp<std::int64_t>(frame_length - head_frames_, 0, frames);
    std::copy_n(samples, static_cast<std::size_t>(take * channels_), head_.data() + head_frames_ * channels_);
    head_frames_ += take;
    return take;
}

double mel_band_match::ratio() {
    frame_values(head_.data(), frame_length, nullptr, head_values_);
    // The lower bound keeps a very steady tail from inflating the result: with a median of 0.1 dB,
    // a distance of 2 dB gives 4, not 20.
    return distance(last_tail_, head_values_) / std::max(median_, least_tail_step_db);
}
