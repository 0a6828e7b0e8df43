#pragma once
// The sample types an output file can hold, and how the mix is encoded into them.

#include <cstdint>

/// Sample type of the output file.
enum class sample_format { automatic, s16, s24, f32 };

/// What the command line asks of the encoder.
struct encoding_options {
    sample_format format = sample_format::automatic;  ///< --format; automatic follows the container and inputs
    bool dither = true;                               ///< TPDF dither on every reduction to integer samples
    double quality = -1.0;                            ///< --quality, in the lossy codec's own scale; < 0 when not given
    std::uint32_t bitrate_kbps = 0;                   ///< --bitrate in kbit/s; 0 when not given
};
