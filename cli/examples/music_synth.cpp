/*
 * Builds interleaved stereo float buffers by adding up sine waves, with the rate shared by all of
 * them. Music is made by laying enveloped notes over each other in a zeroed buffer and then
 * applying the caller's level curve to the sum, while the pad is computed directly from absolute
 * time. The buffers hold two floats per frame, so pieces can be placed end to end by plain
 * concatenation.
 */
#include "cli/examples/music_synth.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int rate = synth_rate;
constexpr double pi = 3.14159265358979323846;

// A small deterministic generator, so every run makes the same files.
class note_picker {
public:
    explicit note_picker(std::uint32_t seed) : state_(seed) {}
    // Gives a number from 0 to n - 1; `n` must be above zero. The state wraps at 32 bits by
    // unsigned arithmetic, and the upper half is used because the low bits of such a generator
    // repeat after short periods.
    int next(int n) {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<int>((state_ >> 16) % static_cast<std::uint32_t>(n));
    }

private:
    std::uint32_t state_;
};

}  // namespace

// A plucked melody over a bass line and a soft chord pad, at 112 beats a minute.
std::vector<float> synth_music(double seconds, std::uint32_t seed, const std::function<double(double)>& level,
                               double root) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames * 2, 0.0f);
    const double beat = 60.0 / 112.0;
    const int scale[] = {0, 2, 4, 7, 9, 12, 14, 16};
    const int chords[][3] = {{0, 4, 7}, {-3, 0, 4}, {5, 9, 12}, {7, 11, 14}};
    note_picker pick(seed);
    // Adds one note to what is already in `out`, so overlapping notes mix. `pan` splits the gain
    // linearly: 0.45 sends 55% to the left and 45% to the right.
    auto add_note = [&](double start, double length, double freq, double gain, double pan, double decay) {
        const auto first = static_cast<std::size_t>(start * rate);
        const auto count = static_cast<std::size_t>(length * rate);
        // The second condition cuts off notes that would ring past the end of the piece, such as a
        // four-beat chord begun on the last beat.
        for (std::size_t i = 0; i < count && first + i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            // The 8 ms rise, and the 50 ms fall below, bring the note to zero at both ends; a
            // sudden step there would click.
            const double attack = std::min(1.0, t / 0.008);
            const double release = std::min(1.0, (length - t) / 0.05);
            const double env = attack * release * std::exp(-t * decay);
            const double w = 2 * pi * freq * t;
            const double v =
                gain * env * (std::sin(w) + 0.45 * std::sin(2 * w) + 0.2 * std::sin(3 * w) + 0.08 * std::sin(5 * w));
            out[2 * (first + i)] += static_cast<float>(v * (1.0 - pan));
            out[2 * (first + i) + 1] += static_cast<float>(v * pan);
        }
    };
    for (int b = 0; b * beat < seconds; ++b) {
        const double start = b * beat;
        // The chord changes every four beats and the cycle repeats after sixteen: beat 5 gives 5 /
        // 4 = 1, the second chord.
        const int* chord = chords[(b / 4) % 4];
        // Offsets are semitones, each a factor of 2^(1/12). With a root of 220 Hz and an offset of
        // -3, the bass plays 110 × 2^(-3/12), about 92.5 Hz.
        add_note(start, beat * 0.95, root / 2 * std::pow(2.0, chord[0] / 12.0), 0.16, 0.45, 2.0);
        if (b % 4 == 0)
            for (int k = 0; k < 3; ++k)
                add_note(start, beat * 4, root * std::pow(2.0, chord[k] / 12.0), 0.035, 0.3 + 0.2 * k, 0.25);
        // Two chances of a melody note per beat; a draw of 0 out of 4 leaves that half beat as a
        // rest.
        for (int half = 0; half < 2; ++half)
            if (pick.next(4) != 0)
                add_note(start + half * beat / 2, beat / 2, root * 2 * std::pow(2.0, scale[pick.next(8)] / 12.0), 0.09,
                         0.35 + 0.3 * pick.next(2), 5.0);
    }
    // The level is applied to the finished mix, so a fade takes the ringing notes down together.
    for (std::size_t i = 0; i < frames; ++i) {
        const auto g = static_cast<float>(level(static_cast<double>(i) / rate));
        out[2 * i] *= g;
        out[2 * i + 1] *= g;
    }
    return out;
}

// Organ-like: no attack or decay, so a cut between two files is inaudible.
std::vector<float> synth_pad(double seconds, double offset) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames * 2);
    const double freqs[] = {196.0, 246.94, 293.66, 392.0};
    for (std::size_t i = 0; i < frames; ++i) {
        // Tremolo and tone both depend on this time alone. A part with offset 10 begins at t = 10,
        // one sample after a 10-second part with offset 0 ends, so the waves run on unbroken.
        const double t = offset + static_cast<double>(i) / rate;
        double l = 0, r = 0;
        for (int k = 0; k < 4; ++k) {
            const double tremolo = 1.0 + 0.15 * std::sin(2 * pi * (0.3 + 0.1 * k) * t);
            const double v = 0.09 * tremolo * std::sin(2 * pi * freqs[k] * t);
            // Alternate notes lean left and right, which gives the chord some width.
            l += v * (k % 2 ? 0.7 : 1.0);
            r += v * (k % 2 ? 1.0 : 0.7);
        }
        out[2 * i] = static_cast<float>(l);
        out[2 * i + 1] = static_cast<float>(r);
    }
    return out;
}

std::vector<float> synth_silence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * rate) * 2);
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
