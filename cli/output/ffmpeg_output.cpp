#include "cli/output/ffmpeg_output.h"

#include <mutex>

#include "cli/common/cli_error.h"
#include "cli/common/loadable_module.h"
#include "cli/common/warnings.h"

const ffmpeg_output& ffmpeg_encoders(lossy_codec codec, const std::string& name) {
    static const ffmpeg_output* output = nullptr;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (!output) {
        try {
            const auto entry =
                reinterpret_cast<ffmpeg_output_entry>(module_entry(ffmpeg_module_file, ffmpeg_output_entry_name));
            output = entry(&report_warning);
        } catch (const cli_error& error) {
            throw cli_error(file_message(name, std::string("cannot write: ") + lossy_codec_name(codec) +
                                                   " is written by FFmpeg, and " + error.what()));
        }
    }
    return *output;
}

bitrate_range lossy_bitrates_of(lossy_codec codec, std::uint32_t rate, std::uint32_t channels,
                                const std::string& name) {
    if (codec == lossy_codec::vorbis) return ffmpeg_encoders(codec, name).vorbis_bitrates(rate, channels);
    return lossy_bitrates(codec, rate, channels);
}
