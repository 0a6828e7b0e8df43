// The writing side's entry into the FFmpeg module.
#include <vorbis/vorbisenc.h>

#include "cli/common/ffmpeg_log.h"
#include "cli/output/av_encoder.h"
#include "cli/output/ffmpeg_output.h"

namespace {

// Whether libvorbis sets up an average bit rate of `kbps` as FFmpeg's wrapper asks it to.
bool vorbis_takes(std::uint32_t rate, std::uint32_t channels, std::uint32_t kbps) {
    vorbis_info info;
    vorbis_info_init(&info);
    const bool taken = vorbis_encode_setup_managed(&info, static_cast<int>(channels), static_cast<long>(rate), -1,
                                                   static_cast<long>(kbps) * 1000, -1) == 0;
    vorbis_info_clear(&info);
    return taken;
}

class ffmpeg_output_impl final : public ffmpeg_output {
public:
    std::unique_ptr<file_encoder> open(output_sink& sink, lossy_codec codec, const encoding_options& options,
                                       std::uint32_t rate, std::uint32_t channels,
                                       const std::string& name) const override {
        return std::make_unique<av_encoder>(sink, codec, options, rate, channels, name);
    }

    bitrate_range vorbis_bitrates(std::uint32_t rate, std::uint32_t channels) const override {
        // The rates libvorbis takes are one interval, set by its tables for the sample rate and channels.
        constexpr std::uint32_t widest = 2048;
        bitrate_range range;
        for (std::uint32_t kbps = 1; kbps <= widest && range.highest == 0; kbps *= 2)
            if (vorbis_takes(rate, channels, kbps)) range.lowest = range.highest = kbps;
        if (range.highest == 0) return range;
        for (std::uint32_t low = 0, high = range.lowest; high - low > 1;) {  // lowest: taken at high, not at low
            const std::uint32_t middle = (low + high) / 2;
            (vorbis_takes(rate, channels, middle) ? high : low) = middle;
            range.lowest = high;
        }
        for (std::uint32_t low = range.highest, high = widest + 1; high - low > 1;) {  // highest: taken at low
            const std::uint32_t middle = (low + high) / 2;
            (vorbis_takes(rate, channels, middle) ? low : high) = middle;
            range.highest = low;
        }
        return range;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ffmpeg_output* merivane_ffmpeg_output(
    void (*warn)(const std::string& text)) {
    route_ffmpeg_log(warn);
    static const ffmpeg_output_impl output;
    return &output;
}
