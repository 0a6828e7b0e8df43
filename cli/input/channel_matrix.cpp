/*
 * Builds a table of gains from one channel count to another and mixes interleaved audio through
 * it. The constructor does the choosing: it looks up which speaker each channel feeds, routes
 * matching speakers straight across, folds the others into left and right, and scales down rows
 * that could exceed full scale. Mixing then needs just the table and the two counts, which stay as
 * constructed.
 */
#include "cli/input/channel_matrix.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The order here carries no meaning; a speaker's channel number comes from its place in `layout`.
enum speaker { left, right, centre, lfe, left_surround, right_surround, centre_surround, left_back, right_back };

constexpr std::uint32_t max_layout = 8;

// The speakers of each channel count up to 8, in WAVE order (mono is a centre).
const std::vector<speaker>& layout(std::uint32_t channels) {
    static const std::array<std::vector<speaker>, max_layout + 1> layouts{{
        {},
        {centre},
        {left, right},
        {left, right, centre},
        {left, right, left_surround, right_surround},
        {left, right, centre, left_surround, right_surround},
        {left, right, centre, lfe, left_surround, right_surround},
        {left, right, centre, lfe, centre_surround, left_surround, right_surround},
        {left, right, centre, lfe, left_back, right_back, left_surround, right_surround},
    }};
    // Not range checked: callers must keep `channels` at or below `max_layout`.
    return layouts[channels];
}

constexpr float minus_3_db = 0.70710678f;

// How much of `s` the left (side 0) or right (side 1) speaker of a stereo pair takes.
float stereo_share(speaker s, int side) {
    switch (s) {
        case left:
            return side == 0 ? 1.0f : 0.0f;
        case right:
            return side == 1 ? 1.0f : 0.0f;
        case centre:
            return minus_3_db;
        case centre_surround:
            return 0.5f;
        case left_surround:
        case left_back:
            return side == 0 ? minus_3_db : 0.0f;
        case right_surround:
        case right_back:
            return side == 1 ? minus_3_db : 0.0f;
        default:
            return 0.0f;  // the LFE
    }
}

}  // namespace

channel_matrix::channel_matrix(std::uint32_t in, std::uint32_t out) : in_(in), out_(out), gains_(in * out, 0.0f) {
    auto at = [&](std::uint32_t to, std::uint32_t from) -> float& { return gains_[to * in_ + from]; };
    // Covers equal counts as well, which pass straight through. Going from 10 to 2 keeps the first
    // two channels and drops the rest; going from 2 to 10 leaves eight silent.
    if (in == out || in > max_layout || out > max_layout) {
        for (std::uint32_t c = 0; c < std::min(in, out); ++c) at(c, c) = 1.0f;
        return;
    }
    const std::vector<speaker>& from = layout(in);
    const std::vector<speaker>& to = layout(out);
    // Handled apart because the general rule would treat mono as a centre and put it into each
    // side at 0.707.
    if (in == 1 && out == 2) {
        at(0, 0) = at(1, 0) = 1.0f;
        return;
    }
    // Left and right get 0.5 each and a centre 0.707. For 5.1 the row sums to about 2.414, so the
    // scaling below brings left down to about 0.207.
    if (out == 1) {
        for (std::uint32_t c = 0; c < in; ++c) at(0, c) = 0.5f * (stereo_share(from[c], 0) + stereo_share(from[c], 1));
    } else {
        for (std::uint32_t c = 0; c < in; ++c) {
            const auto same = std::find(to.begin(), to.end(), from[c]);
            if (same != to.end()) {
                at(static_cast<std::uint32_t>(same - to.begin()), c) = 1.0f;
            } else {
                // Rows 0 and 1 are left and right in every layout of two or more channels, so the
                // fold can address them directly.
                at(0, c) = stereo_share(from[c], 0);
                at(1, c) = stereo_share(from[c], 1);
            }
        }
    }
    for (std::uint32_t r = 0; r < out; ++r) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < in; ++c) sum += std::fabs(at(r, c));
        // Rows are scaled down but not up. From 6.1 to 5.1, the left row holds 1.0 for left and
        // 0.5 for the centre surround; divided by 1.5 they become 0.667 and 0.333.
        if (sum > 1.0f)
            for (std::uint32_t c = 0; c < in; ++c) at(r, c) /= sum;
    }
}

void channel_matrix::apply(const float* in, std::size_t frames, float* out) const {
    // A shortcut for a common case, with the same result as the loop below.
    if (in_ == 1 && out_ == 2) {
        for (std::size_t f = 0; f < frames; ++f) out[2 * f] = out[2 * f + 1] = in[f];
        return;
    }
    for (std::size_t f = 0; f < frames; ++f, in += in_, out += out_) {
        for (std::uint32_t r = 0; r < out_; ++r) {
            const float* row = gains_.data() + r * in_;
            float sum = 0.0f;
            for (std::uint32_t c = 0; c < in_; ++c) sum += row[c] * in[c];
            out[r] = sum;
        }
    }
}
