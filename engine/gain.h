#pragma once
// Curve entries are gains in dB; the audio is scaled by their linear value in single precision.

#include <cmath>

/// The linear gain 10^(db / 20) of a curve entry, as the 32-bit float the samples are scaled by.
inline float db_to_gain(double db) { return static_cast<float>(std::pow(10.0, db * 0.05)); }
