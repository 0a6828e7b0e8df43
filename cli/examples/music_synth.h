#pragma once
// Music-like test material made here: plucked melodies over a bass line and a
// chord pad, a held organ-like chord, silence. Stereo, 44.1 kHz, deterministic.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

/// Sample rate of everything made here.
inline constexpr int synth_rate = 44100;

/// `seconds` of stereo music whose melody `seed` picks, on the key of `root` Hz, shaped by `level(t)`.
std::vector<float> synth_music(double seconds, std::uint32_t seed, const std::function<double(double)>& level,
                               double root = 220.0);
/// `seconds` of a held chord, continuing a chord that started `offset` seconds earlier (no attack).
std::vector<float> synth_pad(double seconds, double offset);
/// `seconds` of stereo digital silence.
std::vector<float> synth_silence(double seconds);
/// The parts one after the other.
std::vector<float> joined(std::initializer_list<std::vector<float>> parts);
