#include "cli/render/track_plan.h"

#include "cli/common/cli_error.h"
#include "cli/input/audio_decoder.h"
#include "cli/input/tag_reader.h"

std::vector<track_plan> check_tracks(const std::vector<track_source>& sources,
                                     const std::function<void(const std::string&)>& on_skip) {
    std::vector<track_plan> plans;
    plans.reserve(sources.size());
    for (const track_source& source : sources) {
        try {
            if (is_url(source.path)) throw cli_error(file_message(source.path, "URLs are not supported"));
            const std::unique_ptr<audio_decoder> decoder = open_decoder(source.path);
            plans.push_back({source,
                             {decoder->rate(), decoder->channels()},
                             decoder->frames(),
                             read_merivane_tag(source.path),
                             decoder->bits_per_sample(),
                             decoder->seeks_exactly()});
        } catch (const cli_error& error) {
            const std::string message = source.origin.empty() ? error.what() : source.origin + ": " + error.what();
            if (!on_skip) throw cli_error(message);
            on_skip(message);
        }
    }
    return plans;
}
