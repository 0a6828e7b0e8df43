#pragma once
// The lossy encoders live in the FFmpeg module (`ffmpeg_module_file`), so that a run writing only WAV,
// AIFF and FLAC never loads FFmpeg's libraries. The program reaches them through this interface.

#include <cstdint>
#include <memory>
#include <string>

#include "cli/output/file_encoder.h"
#include "cli/output/lossy_formats.h"
#include "cli/output/output_sink.h"
#include "cli/output/sample_format.h"

/// What the FFmpeg module offers the writing side.
class ffmpeg_output {
public:
    virtual ~ffmpeg_output() = default;
    /// Starts a file of `codec` in `sink`, as `av_encoder` does; throws `cli_error` naming `name`.
    virtual std::unique_ptr<file_encoder> open(output_sink& sink, lossy_codec codec, const encoding_options& options,
                                               std::uint32_t rate, std::uint32_t channels,
                                               const std::string& name) const = 0;
    /// The bit rates libvorbis takes at `rate` Hz and `channels` channels (`highest` 0 when none).
    virtual bitrate_range vorbis_bitrates(std::uint32_t rate, std::uint32_t channels) const = 0;
};

/// The name of the module's entry for writing, which returns the encoders when handed the warning path:
/// `const ffmpeg_output* merivane_ffmpeg_output(void (*warn)(const std::string&))`.
inline constexpr const char* ffmpeg_output_entry_name = "merivane_ffmpeg_output";

/// The module's writing side, loaded on first need; throws `cli_error` naming `name` (the output) and
/// the module's file when it is missing.
const ffmpeg_output& ffmpeg_encoders(lossy_codec codec, const std::string& name);
/// The bit rates `codec` takes at `rate` Hz and `channels` channels (Vorbis's from the module).
bitrate_range lossy_bitrates_of(lossy_codec codec, std::uint32_t rate, std::uint32_t channels, const std::string& name);
