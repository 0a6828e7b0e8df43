// The reading side's entry into the FFmpeg module.
#include "cli/common/ffmpeg_log.h"
#include "cli/input/ffmpeg_decoder.h"
#include "cli/input/ffmpeg_input.h"

namespace {

class ffmpeg_input_impl final : public ffmpeg_input {
public:
    std::unique_ptr<audio_decoder> open(const std::string& path, const probed_stream* probed) const override {
        return std::make_unique<ffmpeg_decoder>(path, probed);
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ffmpeg_input* merivane_ffmpeg_input(
    void (*warn)(const std::string& text)) {
    route_ffmpeg_log(warn);
    // One instance without state, built on the first call and kept until the program ends, so the
    // returned pointer outlives the call and the caller must not delete it.
    static const ffmpeg_input_impl input;
    return &input;
}
