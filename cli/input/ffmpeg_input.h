#pragma once
// The FFmpeg decoder lives in the FFmpeg module (`ffmpeg_module_file`), so that a run reading only
// WAV, AIFF and FLAC never loads FFmpeg's libraries. The program reaches it through this interface.

#include <memory>
#include <string>

#include "cli/input/audio_decoder.h"

/// What the FFmpeg module offers the reading side.
class ffmpeg_input {
public:
    virtual ~ffmpeg_input() = default;
    /// Opens `path` with FFmpeg; with `probed`, what an earlier opening found, the stream is not probed.
    /// Throws `cli_error` naming the file and what is wrong with it.
    virtual std::unique_ptr<audio_decoder> open(const std::string& path, const probed_stream* probed) const = 0;
};

/// The name of the module's entry for reading, which returns the decoder when handed the warning path:
/// `const ffmpeg_input* merivane_ffmpeg_input(void (*warn)(const std::string&))`.
inline constexpr const char* ffmpeg_input_entry_name = "merivane_ffmpeg_input";

/// Opens `path` with FFmpeg, the module loaded on first need; throws `cli_error` naming the file, and the
/// module's file when it is missing.
std::unique_ptr<audio_decoder> open_ffmpeg_decoder(const std::string& path, const probed_stream* probed);
