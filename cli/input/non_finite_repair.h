#pragma once
// The first stage over a decoded track: samples that are not numbers (NaN) or
// are infinite, which a damaged or hand-made float file can hold, are replaced
// before anything else acts on them (NaN by 0, ±infinity by ±1.0, full scale).
// Left in, a NaN becomes a full-scale click in an integer mix, spreads through a
// resampler, and makes the level analysis take the track for silence.

#include <cstdint>
#include <functional>
#include <memory>

#include "cli/input/audio_decoder.h"

/// `source` with its non-finite samples replaced; `on_replaced` is called with the count after every read
/// that replaced any, before the read returns. A source of integer samples, which cannot hold such values,
/// is returned as it is.
std::unique_ptr<audio_decoder> repair_non_finite(std::unique_ptr<audio_decoder> source,
                                                 std::function<void(std::int64_t replaced)> on_replaced);

/// Replaces the non-finite values among `count` samples in place; returns how many there were.
std::int64_t replace_non_finite(float* samples, std::size_t count);
