#include "cli/render/track_plan.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

#include "cli/common/cli_error.h"
#include "cli/common/file_util.h"
#include "cli/input/audio_decoder.h"
#include "cli/input/conversion_stage.h"
#include "cli/input/cue_sheet.h"
#include "cli/input/tag_reader.h"

namespace {

// What opening one file found, and the file open for its length and tags.
struct opened_file {
    std::unique_ptr<audio_decoder> decoder;
    track_tags tags;
};

opened_file open_file(const std::string& path) {
    opened_file file{open_decoder(path), {}};
    file.tags = read_track_tags(path);
    return file;
}

track_plan plan_of(const track_source& source, const audio_decoder& decoder, track_tags tags, audio_format convert_to) {
    const audio_format shape = converted_shape({decoder.rate(), decoder.channels()}, convert_to);
    track_plan plan;
    plan.source = source;
    plan.format = shape;
    plan.source_format = {decoder.rate(), decoder.channels()};
    plan.codec = decoder.codec();
    plan.frames = format_converter::converted_frames(decoder.frames(), decoder.rate(), shape.rate);
    plan.tag_fields = std::move(tags.fields);
    plan.bits_per_sample = decoder.bits_per_sample();
    // A resampler's state cannot be rebuilt at a seek: a converted track is read whole.
    plan.seekable = decoder.seeks_exactly() && shape == plan.source_format;
    plan.packet_frames = decoder.packet_frames();
    plan.replaygain = tags.replaygain;
    return plan;
}

// Each file a sheet names is planned as a whole when it is opened, and closed again before the next one
// opens; a track of the sheet takes the plan of the file it starts in, cut to its ranges.
class sheet_planner {
public:
    sheet_planner(const track_source& source, audio_format convert_to) : source_(source), convert_to_(convert_to) {}

    opened_sheet_file add(const std::string& path, const opened_file& file) {
        const audio_decoder& d = *file.decoder;
        whole_.push_back(plan_of({path, source_.origin}, d, file.tags, convert_to_));
        seeks_exactly_.push_back(d.seeks_exactly());
        return {{path, d.rate(), d.channels(), {d.bits_per_sample(), d.frames(), d.packet_frames()}},
                whole_.back().tag_fields};
    }

    std::vector<track_plan> plans(std::vector<sheet_track> tracks) const {
        std::vector<track_plan> plans;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            sheet_track& t = tracks[i];
            const bool reads_on = i > 0 && !seeks_exactly_[t.file] && ranges_continue(tracks[i - 1].ranges, t.ranges);
            track_plan plan = whole_[t.file];
            plan.tag_fields = std::move(t.fields);
            const std::int64_t frames = ranges_frames(t.ranges);
            plan.frames = format_converter::converted_frames(frames, plan.source_format.rate, plan.format.rate);
            for (const file_range& range : t.ranges)
                for (const track_plan& file : whole_)
                    if (file.source.path == range.path) plan.seekable = plan.seekable && file.seekable;
            plan.seekable = plan.seekable && frames >= 0;
            plan.packet_frames = ranges_packet_frames(t.ranges);
            plan.ranges = t.ranges;
            plan.sheet =
                sheet_entry{std::move(t.sheet), t.number, std::move(t.title), std::move(t.location), t.place, reads_on};
            plans.push_back(std::move(plan));
        }
        return plans;
    }

private:
    const track_source& source_;
    audio_format convert_to_;
    std::vector<track_plan> whole_;
    std::vector<bool> seeks_exactly_;  // of each file's decoder
};

std::vector<track_plan> plan_source(const track_source& source, audio_format convert_to) {
    if (is_url(source.path)) throw cli_error(file_message(source.path, "URLs are not supported"));
    sheet_planner sheet(source, convert_to);
    if (is_cue_sheet(source.path))
        return sheet.plans(
            cue_file_tracks(source.path, [&](const std::string& path) { return sheet.add(path, open_file(path)); }));
    opened_file file = open_file(source.path);
    // A sheet in the image's own tags: the CUESHEET field's text, else a FLAC file's cue sheet block.
    std::vector<sheet_track> tracks =
        image_sheet_tracks(source.path, file.tags.cue_sheet, file.decoder->codec() == "flac",
                           [&](const std::string& path) { return sheet.add(path, file); });
    if (!tracks.empty()) return sheet.plans(std::move(tracks));
    std::vector<track_plan> plans;
    plans.push_back(plan_of(source, *file.decoder, std::move(file.tags), convert_to));
    return plans;
}

// What opening one input gave: its plans, or the failure to report in its turn.
struct checked_track {
    std::vector<track_plan> plans;
    std::exception_ptr failure;
};

}  // namespace

std::string track_name(const track_plan& track) {
    if (!track.sheet) return std::filesystem::path(track.source.path).filename().string();
    const std::string number = std::to_string(track.sheet->number);
    return track.sheet->title.empty() ? "Track " + number : number + ". " + track.sheet->title;
}

std::unique_ptr<audio_decoder> open_planned(const track_plan& track, parked_decoders* parked) {
    if (!track.ranges.empty()) return open_ranges(track.ranges, track.seekable, parked);
    return track.seekable
               ? reopen_decoder(track.source.path, {track.bits_per_sample, track.frames, track.packet_frames})
               : open_decoder(track.source.path);
}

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
                checked[i].plans = plan_source(sources[i], convert_to);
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
            for (track_plan& plan : checked[i].plans) plans.push_back(std::move(plan));
        } catch (const cli_error& error) {
            const track_source& source = sources[i];
            const std::string message = source.origin.empty() ? error.what() : source.origin + ": " + error.what();
            if (!on_skip) throw cli_error(message);
            on_skip(message);
        }
    }
    return plans;
}
