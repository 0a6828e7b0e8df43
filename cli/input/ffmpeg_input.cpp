/*
 * Gets the FFmpeg module's reading interface and opens the file through it; a failure to get the
 * interface is rethrown as an error about that file, while errors from the opening itself pass
 * unchanged.
 */
#include "cli/input/ffmpeg_input.h"

#include "cli/common/cli_error.h"
#include "cli/common/loadable_module.h"

std::unique_ptr<audio_decoder> open_ffmpeg_decoder(const std::string& path, const probed_stream* probed) {
    const ffmpeg_input* input = nullptr;
    try {
        input = &module_interface<ffmpeg_input>(ffmpeg_module_file, ffmpeg_input_entry_name);
    } catch (const cli_error& error) {
        throw cli_error(
            file_message(path, std::string("cannot decode: its format is read by FFmpeg, and ") + error.what()));
    }
    return input->open(path, probed);
}
