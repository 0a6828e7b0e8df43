#pragma once
// The sample types an output file can hold, and how the mix is encoded into them.

#include <cstdint>
#include <optional>

/// Sample type of the output file.
enum class sample_format { automatic, s16, s24, f32 };

/// Bytes one sample of `format` takes in a file (automatic counts as the largest).
constexpr int bytes_per_sample(sample_format format) {
    return format == sample_format::s16 ? 2 : format == sample_format::s24 ? 3 : 4;
}

/// What the command line asks of the encoder.
struct encoding_options {
    sample_format format = sample_format::automatic;  ///< --format; automatic follows the container and inputs
    bool dither = true;                               ///< TPDF dither on every reduction to integer samples
    std::optional<double> quality;                    ///< --quality, in the lossy codec's own scale
    std::uint32_t bitrate_kbps = 0;                   ///< --bitrate in kbit/s; 0 when not given
    int effort = -1;                                  ///< the lossy encoder's complexity (Opus: 0..10); -1 its own
};
