#include "cli/input/ffmpeg_input.h"

#include <mutex>

#include "cli/common/cli_error.h"
#include "cli/common/loadable_module.h"
#include "cli/common/warnings.h"

namespace {

const ffmpeg_input& module_input(const std::string& path) {
    static const ffmpeg_input* input = nullptr;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (!input) {
        try {
            const auto entry =
                reinterpret_cast<ffmpeg_input_entry>(module_entry(ffmpeg_module_file, ffmpeg_input_entry_name));
            input = entry(&report_warning);
        } catch (const cli_error& error) {
            throw cli_error(
                file_message(path, std::string("cannot decode: its format is read by FFmpeg, and ") + error.what()));
        }
    }
    return *input;
}

}  // namespace

std::unique_ptr<audio_decoder> open_ffmpeg_decoder(const std::string& path, const probed_stream* probed) {
    return module_input(path).open(path, probed);
}
