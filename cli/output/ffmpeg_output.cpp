/*
 * Fetches the FFmpeg module's writing interface and answers bit-rate queries, going through that
 * interface for Vorbis alone.
 */
#include "cli/output/ffmpeg_output.h"

#include "cli/common/cli_error.h"
#include "cli/common/loadable_module.h"

const ffmpeg_output& ffmpeg_encoders(lossy_codec codec, const std::string& name) {
    try {
        return module_interface<ffmpeg_output>(ffmpeg_module_file, ffmpeg_output_entry_name);
    } catch (const cli_error& error) {
        // Rethrown so that the message leads with the output and its codec, keeping the loader's
        // own reason at the end.
        throw cli_error(file_message(name, std::string("cannot write: ") + lossy_codec_name(codec) +
                                               " is written by FFmpeg, and " + error.what()));
    }
}

bitrate_range lossy_bitrates_of(lossy_codec codec, std::uint32_t rate, std::uint32_t channels,
                                const std::string& name) {
    // Asking for Vorbis's range can therefore throw when the module fails to load.
    if (codec == lossy_codec::vorbis) return ffmpeg_encoders(codec, name).vorbis_bitrates(rate, channels);
    return lossy_bitrates(codec, rate, channels);
}
