#include "cli/render/track_plan.h"

#include "cli/common/cli_error.h"
#include "cli/input/audio_decoder.h"
#include "cli/input/conversion_stage.h"
#include "cli/input/tag_reader.h"

std::vector<track_plan> check_tracks(const std::vector<track_source>& sources,
                                     const std::function<void(const std::string&)>& on_skip, audio_format convert_to) {
    std::vector<track_plan> plans;
    plans.reserve(sources.size());
    for (const track_source& source : sources) {
        try {
            if (is_url(source.path)) throw cli_error(file_message(source.path, "URLs are not supported"));
            const std::unique_ptr<audio_decoder> decoder = open_decoder(source.path);
            track_tags tags = read_track_tags(source.path);
            const audio_format shape = converted_shape({decoder->rate(), decoder->channels()}, convert_to);
            plans.push_back({source,
                             {shape.rate, shape.channels},
                             format_converter::converted_frames(decoder->frames(), decoder->rate(), shape.rate),
                             std::move(tags.merivane),
                             decoder->bits_per_sample(),
                             // A resampler's state cannot be rebuilt at a seek: a converted track is read whole.
                             decoder->seeks_exactly() && shape == audio_format{decoder->rate(), decoder->channels()},
                             tags.replaygain,
                             {}});
        } catch (const cli_error& error) {
            const std::string message = source.origin.empty() ? error.what() : source.origin + ": " + error.what();
            if (!on_skip) throw cli_error(message);
            on_skip(message);
        }
    }
    return plans;
}
