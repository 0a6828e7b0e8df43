#pragma once
// The command line of merivane-render, parsed into plain values.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/input/replaygain.h"
#include "cli/output/sample_format.h"

/// Everything the command line asks for.
struct render_options {
    std::vector<std::string> inputs;       ///< audio files and playlists, in order
    std::string output;                    ///< output path, "-" for standard output, "" when not given
    std::uint32_t block_frames = 4096;     ///< frames per block handed to the processor
    unsigned decode_threads = 0;           ///< --decode-threads; 0 picks from the machine's cores
    std::uint32_t rate = 0;                ///< --rate: Hz every track is converted to, 0 to keep each track's
    std::uint32_t channels = 0;            ///< --channels: count every track is mixed to, 0 to keep each track's
    std::vector<std::string> assignments;  ///< NAME=VALUE of each --set, in order
    std::string config_in;                 ///< --config FILE
    std::string config_out;                ///< --save-config FILE
    std::string report;                    ///< --report FILE.json
    std::string plot_dir;                  ///< --plot DIR
    std::string review_dir;                ///< --review DIR
    encoding_options encoding;             ///< --format, --no-dither, --quality, --bitrate
    replaygain_options replaygain;         ///< --replaygain, --preamp, --preamp-untagged, --replaygain-clip
    bool print_settings = false;           ///< --print-settings
    bool quiet = false;                    ///< --quiet
    bool skip_bad = false;                 ///< --skip-bad
    bool help = false;                     ///< --help
    bool version = false;                  ///< --version
};

/// Largest --block-frames accepted: about 24 s at 44.1 kHz, far beyond any player's blocks.
inline constexpr std::uint32_t max_block_frames = 1u << 20;

/// Most --decode-threads accepted.
inline constexpr unsigned max_decode_threads = 64;

/// Parses the arguments after the program name; throws `usage_error`.
render_options parse_arguments(const std::vector<std::string>& args);
/// The text of --help.
std::string usage_text();
