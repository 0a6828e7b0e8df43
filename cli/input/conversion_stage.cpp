/*
 * Wraps a decoder so that its audio comes out at another rate or channel count. `convert_track`
 * fills in the parts of the format left at 0, hands the source back untouched when nothing
 * changes, and otherwise gives it to a stage whose reads pull from the source through the
 * converter.
 */
#include "cli/input/conversion_stage.h"

#include <exception>

#include "cli/common/cli_error.h"

namespace {

// The resampler carries state from one read to the next, so a converted track cannot seek.
class conversion_stage final : public decoder_stage {
public:
    // The parameter has been moved into the base by the time the converter is built, hence
    // `this->source()`.
    conversion_stage(std::unique_ptr<audio_decoder> source, audio_format to)
        : decoder_stage(std::move(source)),
          to_(to),
          converter_({this->source().rate(), this->source().channels()}, to) {}

    std::uint32_t rate() const override { return to_.rate; }
    std::uint32_t channels() const override { return to_.channels; }
    std::int64_t frames() const override {
        return format_converter::converted_frames(source().frames(), source().rate(), to_.rate);
    }
    std::int64_t read(float* out, std::int64_t frames) override { return converter_.read(input_, out, frames); }
    bool seeks_exactly() const override { return false; }
    // Goes past the forwarding version in `decoder_stage` to the one that throws; moving the
    // source alone would leave the resampler's state behind.
    void seek(std::int64_t frame) override { audio_decoder::seek(frame); }

private:
    audio_format to_;
    format_converter converter_;
    // Captures `this`, so the stage must stay at one address; it is held by pointer for its whole
    // life.
    format_converter::source input_ = [this](float* out, std::int64_t frames) { return source().read(out, frames); };
};

}  // namespace

audio_format converted_shape(audio_format from, audio_format to) {
    return {to.rate ? to.rate : from.rate, to.channels ? to.channels : from.channels};
}

std::unique_ptr<audio_decoder> convert_track(std::unique_ptr<audio_decoder> source, audio_format to,
                                             const std::string& path) {
    const audio_format from{source->rate(), source->channels()};
    to = converted_shape(from, to);
    // Compared after the zeros are filled in, so a request of {0, 2} on a 48000 Hz stereo track
    // counts as no change.
    if (to == from) return source;
    try {
        return std::make_unique<conversion_stage>(std::move(source), to);
    } catch (const std::runtime_error& error) {
        throw cli_error(file_message(path, error.what()));
    }
}
