/*
 * Picks one gain from a track's tags and the user's options, then applies it as a decoder stage.
 * The choice is made once, before playback; the stage holds just the linear factor and multiplies
 * each block in place after the decoder has filled it.
 */
#include "cli/input/replaygain.h"

#include <cmath>
#include <utility>

namespace {

// A stage over the decoder: the same audio, scaled. Each sample is scaled alone, so a seek lands
// exactly where the decoder's does.
class gain_stage final : public decoder_stage {
public:
    gain_stage(std::unique_ptr<audio_decoder> decoder, float scale)
        : decoder_stage(std::move(decoder)), scale_(scale) {}

    std::int64_t read(float* out, std::int64_t frames) override {
        const std::int64_t got = source().read(out, frames);
        const std::int64_t samples = got * channels();
        // A count of zero or below skips the loop and is passed on unchanged.
        for (std::int64_t i = 0; i < samples; ++i) out[i] *= scale_;
        return got;
    }

private:
    float scale_;
};

}  // namespace

float applied_gain::scale() const { return static_cast<float>(std::pow(10.0, gain_db / 20.0)); }

applied_gain choose_gain(const replaygain_tags& tags, const replaygain_options& options) {
    applied_gain gain;
    if (options.mode == replaygain_mode::off) return gain;
    std::optional<double> peak;
    if (options.mode == replaygain_mode::album && tags.album_gain_db) {
        gain.source = "album";
        gain.gain_db = *tags.album_gain_db + options.preamp_db;
        // Without an album peak the track's own peak sets the limit.
        peak = tags.album_peak ? tags.album_peak : tags.track_peak;
    } else if (tags.track_gain_db) {
        gain.source = "track";
        gain.gain_db = *tags.track_gain_db + options.preamp_db;
        peak = tags.track_peak;
    } else {
        // No peak is taken here, so the clipping limit below never touches an untagged track.
        gain.source = "untagged";
        gain.gain_db = options.preamp_untagged_db;
    }
    if (options.prevent_clipping && peak && *peak > 0) {
        // The gain that brings the peak to 1.0: a peak of 0.5 allows about +6.02 dB, one of 1.25
        // asks for about -1.94 dB.
        const double highest_db = -20.0 * std::log10(*peak);
        if (gain.gain_db > highest_db) {
            gain.gain_db = highest_db;
            gain.limited = true;
        }
    }
    return gain;
}

std::unique_ptr<audio_decoder> with_gain(std::unique_ptr<audio_decoder> decoder, const applied_gain& gain) {
    if (gain.gain_db == 0) return decoder;
    return std::make_unique<gain_stage>(std::move(decoder), gain.scale());
}
