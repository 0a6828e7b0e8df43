#include "cli/track_plan.h"

#include <string>

#include "cli/audio_decoder.h"
#include "cli/cli_error.h"
#include "cli/tag_reader.h"

namespace {

// A header can claim any rate. Beyond the fastest rate audio is made at, the look-ahead alone would
// ask for gigabytes (ten seconds at 134 MHz is 10 GB of ring), which no file can mean.
constexpr std::uint32_t fastest_rate = 768000;

}  // namespace

std::vector<track_plan> check_tracks(const std::vector<track_source>& sources,
                                     const std::function<void(const std::string&)>& on_skip) {
    std::vector<track_plan> plans;
    plans.reserve(sources.size());
    for (const track_source& source : sources) {
        try {
            const audio_decoder decoder(source.path);
            if (decoder.rate() > fastest_rate)
                throw cli_error(file_message(source.path, "cannot decode: sample rate of " +
                                                              std::to_string(decoder.rate()) + " Hz"));
            plans.push_back(
                {source, {decoder.rate(), decoder.channels()}, decoder.frames(), read_merivane_tag(source.path)});
        } catch (const cli_error& error) {
            const std::string message = source.origin.empty() ? error.what() : source.origin + ": " + error.what();
            if (!on_skip) throw cli_error(message);
            on_skip(message);
        }
    }
    return plans;
}
