#pragma once
// What each lossy format holds and takes: sample rates, channels, --quality and --bitrate ranges for
// the mix's rate and channels. Known without FFmpeg, so that a run is checked, and --help told,
// before the FFmpeg module is loaded; Vorbis's bit rates alone come from its encoder, in the module.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/common/audio_format.h"
#include "cli/output/sample_format.h"

/// The lossy formats, each with its container.
enum class lossy_codec { vorbis, opus, mp3, aac };

/// The format's name in messages ("MP3").
const char* lossy_codec_name(lossy_codec codec);
/// Why `codec` cannot hold audio of `rate` Hz and `channels` channels, with every option that helps at
/// once ("…; use --rate 48000 --channels 2"), for this audio and for the mix's `other_formats` too, so
/// that following the hint brings no second refusal; "" when it can.
std::string lossy_format_problem(lossy_codec codec, std::uint32_t rate, std::uint32_t channels,
                                 const std::vector<audio_format>& other_formats = {});
/// Checks `--format` and `--quality` against what `codec` takes; throws `usage_error`.
void check_lossy_options(lossy_codec codec, const encoding_options& options);

/// The bit rates, in kbit/s, that a format takes at one sample rate and channel count.
struct bitrate_range {
    std::uint32_t lowest = 0;          ///< the lowest rate taken
    std::uint32_t highest = 0;         ///< the highest rate taken; 0 when none is
    std::vector<std::uint32_t> steps;  ///< the only rates taken, when the format has fixed ones (MP3)
    /// True when `kbps` is one the format takes as it is.
    bool takes(std::uint32_t kbps) const;
    /// "32 to 320 kbit/s" or "32, 40, 48, …, 320 kbit/s".
    std::string text() const;
};

/// The bit rates `codec` takes at `rate` Hz and `channels` channels, for every codec but Vorbis, whose
/// encoder alone knows them (`ffmpeg_output::vorbis_bitrates`).
bitrate_range lossy_bitrates(lossy_codec codec, std::uint32_t rate, std::uint32_t channels);
/// Why `--bitrate kbps` does not suit `codec` at `rate` Hz and `channels` channels, naming what it takes
/// there; "" when it suits. `range` is what the format takes there.
std::string bitrate_problem(lossy_codec codec, std::uint32_t rate, std::uint32_t channels, std::uint32_t kbps,
                            const bitrate_range& range);
