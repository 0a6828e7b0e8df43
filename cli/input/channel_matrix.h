#pragma once
// The standard matrices between channel counts, as a player's converter ahead
// of its DSP chain applies them. Channels follow the WAVE order of their count:
// 1 mono; 2 L R; 3 L R C; 4 L R Ls Rs; 5 L R C Ls Rs; 6 (5.1) L R C LFE Ls Rs;
// 7 (6.1) L R C LFE Cs Ls Rs; 8 (7.1) L R C LFE Lb Rb Ls Rs.
//
// - mono to stereo duplicates; to a layout with a centre it goes to the centre;
// - to mono, the stereo downmix is averaged (each side at -6 dB);
// - to stereo, ITU-R BS.775: centre and surrounds join each side at -3 dB, a
//   centre surround joins both at -6 dB; the LFE is left out, as the standard
//   leaves it. Each output row is then scaled so that its gains sum to at most
//   1, so a full-scale input never clips (5.1 to stereo: L = 0.414 L + 0.293 C
//   + 0.293 Ls);
// - between larger layouts, speakers both have keep their channel, and the rest
//   fold into left and right by the stereo rule; an added speaker stays silent.
// Counts beyond 8 have no standard layout: channel i goes to channel i.

#include <cstddef>
#include <cstdint>
#include <vector>

class channel_matrix {
public:
    /// The matrix from `in` to `out` channels (1 to 32 each).
    channel_matrix(std::uint32_t in, std::uint32_t out);

    /// Gain of input channel `from` in output channel `to`.
    float gain(std::uint32_t to, std::uint32_t from) const { return gains_[to * in_ + from]; }
    /// Mixes `frames` interleaved frames of `in` channels into `out` channels; `out` must not overlap `in`.
    void apply(const float* in, std::size_t frames, float* out) const;

private:
    std::uint32_t in_;
    std::uint32_t out_;
    std::vector<float> gains_;  // out_ rows of in_ gains
};
