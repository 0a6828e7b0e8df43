#pragma once
// The shape of a stream of audio, shared by the readers, the converter and the writers.

#include <cstdint>

/// Sample rate and channel count of a stretch of audio.
struct audio_format {
    std::uint32_t rate = 0;      ///< Hz
    std::uint32_t channels = 0;  ///< channels per frame
    bool operator==(const audio_format&) const = default;
};
