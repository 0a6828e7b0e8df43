#pragma once
// The exact length of a Musepack (SV8) file as its encoder recorded it: the stream
// header's sample count and the silence the encoder put before the audio.

#include <cstdint>
#include <optional>
#include <string>

/// Where a Musepack stream's audio lies among the samples it decodes to, per channel.
struct musepack_length {
    std::int64_t beginning_silence = 0;  ///< samples the encoder put before the audio, dropped when decoding
    std::int64_t samples = 0;            ///< samples the stream holds, that silence included
};

/// The stream header of the SV8 file `path`; nothing for another file or a header out of its bounds.
std::optional<musepack_length> read_musepack_length(const std::string& path);
