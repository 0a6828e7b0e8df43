#pragma once
// One output file's encoder: libsndfile for WAV, FLAC and AIFF, FFmpeg's
// libraries for the lossy formats. The writer owns the file and its name; the
// encoder turns samples into its bytes.

#include <cstdint>

/// Encodes interleaved float frames into an output file.
class file_encoder {
public:
    virtual ~file_encoder() = default;
    /// Appends `frames` frames; throws `cli_error` on a failure.
    virtual void write(const float* samples, std::uint32_t frames) = 0;
    /// Writes what the encoder still holds and the file's closing parts; throws `cli_error` on a failure.
    virtual void finish() = 0;
};
