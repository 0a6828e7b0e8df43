#include "cli/render/track_plan.h"

#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "cli/common/cli_error.h"
#include "cli/input/audio_decoder.h"
#include "cli/input/conversion_stage.h"
#include "cli/input/tag_reader.h"

namespace {

track_plan plan_track(const track_source& source, audio_format convert_to) {
    if (is_url(source.path)) throw cli_error(file_message(source.path, "URLs are not supported"));
    const std::unique_ptr<audio_decoder> decoder = open_decoder(source.path);
    track_tags tags = read_track_tags(source.path);
    const audio_format shape = converted_shape({decoder->rate(), decoder->channels()}, convert_to);
    return {source,
            {shape.rate, shape.channels},
            {decoder->rate(), decoder->channels()},
            decoder->codec(),
            format_converter::converted_frames(decoder->frames(), decoder->rate(), shape.rate),
            std::move(tags.merivane),
            decoder->bits_per_sample(),
            // A resampler's state cannot be rebuilt at a seek: a converted track is read whole.
            decoder->seeks_exactly() && shape == audio_format{decoder->rate(), decoder->channels()},
            decoder->packet_frames(),
            tags.replaygain,
            {}};
}

// What opening one track gave: its plan, or the failure to report in its turn.
struct checked_track {
    std::optional<track_plan> plan;
    std::exception_ptr failure;
};

}  // namespace

std::vector<track_plan> check_tracks(const std::vector<track_source>& sources,
                                     const std::function<void(const std::string&)>& on_skip, audio_format convert_to,
                                     unsigned threads) {
    // Opening reads headers, tags and a first frame: a few milliseconds a track, so a long playlist
    // is opened on several threads, and its failures reported in playing order as one thread would.
    std::vector<checked_track> checked(sources.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < sources.size(); i = next++) {
            try {
                checked[i].plan = plan_track(sources[i], convert_to);
            } catch (...) {
                checked[i].failure = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < std::min<std::size_t>(std::max(1u, threads), sources.size()); ++t)
            helpers.emplace_back(work);
        work();
    }
    std::vector<track_plan> plans;
    plans.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        try {
            if (checked[i].failure) std::rethrow_exception(checked[i].failure);
            plans.push_back(std::move(*checked[i].plan));
        } catch (const cli_error& error) {
            const track_source& source = sources[i];
            const std::string message = source.origin.empty() ? error.what() : source.origin + ": " + error.what();
            if (!on_skip) throw cli_error(message);
            on_skip(message);
        }
    }
    return plans;
}
