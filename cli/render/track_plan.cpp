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

// A cue sheet of 99 tracks is a few kilobytes; a file this much larger is no cue sheet.
constexpr std::size_t max_sheet_bytes = 1 << 20;

// The reason in a decoder's "path: reason" message, for a message that names the file otherwise.
std::string reason_of(const cli_error& error, const std::string& path) {
    const std::string message = error.what();
    return message.rfind(path + ": ", 0) == 0 ? message.substr(path.size() + 2) : message;
}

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

// A sheet's FILE as a path: relative to the sheet's folder, a Windows sheet's backslashes as slashes. It
// names a file to read and nothing else; what is not a regular file (a folder, a device, a pipe that
// would block the run) is refused before it is opened.
std::string sheet_file_path(const cue_sheet& sheet, const cue_file& file, const std::filesystem::path& folder) {
    auto fault = [&](const std::string& text) {
        return cli_error(sheet_message(sheet, file.line, "FILE \"" + file.name + "\": " + text));
    };
    if (is_url(file.name)) throw fault("is a URL; only local files play");
    std::string name = file.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    std::filesystem::path path(name);
    if (path.is_relative()) path = folder / path;
    const std::string text = path.lexically_normal().string();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(text, error);
    if (!std::filesystem::exists(status)) throw fault("no such file");
    if (!std::filesystem::is_regular_file(status)) throw fault("is not a regular file");
    return text;
}

// The tracks of `sheet`, whose files are opened from `folder`; `image`, when given, is the one file an
// embedded sheet plays, whatever its FILE line says. Each file is planned as a whole and closed again
// before the next one opens; a track takes the plan of the file it starts in, cut to its ranges.
std::vector<track_plan> plan_sheet(const cue_sheet& sheet, const track_source& source,
                                   const std::filesystem::path& folder, const opened_file* image,
                                   audio_format convert_to) {
    std::vector<track_plan> whole;
    std::vector<cue_file_facts> facts;
    for (const cue_file& file : sheet.files) {
        std::optional<opened_file> own;
        const std::string path = image ? source.path : sheet_file_path(sheet, file, folder);
        if (!image) {
            try {
                own = open_file(path);
            } catch (const cli_error& error) {
                throw cli_error(
                    sheet_message(sheet, file.line, "FILE \"" + file.name + "\": " + reason_of(error, path)));
            }
        }
        const opened_file& opened = image ? *image : *own;
        const audio_decoder& d = *opened.decoder;
        facts.push_back({path, d.rate(), d.channels(), {d.bits_per_sample(), d.frames(), d.packet_frames()}});
        whole.push_back(plan_of({path, source.origin}, d, opened.tags, convert_to));
    }
    std::vector<track_plan> plans;
    for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
        std::vector<file_range> ranges = track_ranges(sheet, t, facts);
        track_plan plan = whole[sheet.tracks[t].start().file];
        plan.tag_fields = sheet_track_fields(sheet, t, plan.tag_fields);
        const std::int64_t frames = ranges_frames(ranges);
        plan.frames = format_converter::converted_frames(frames, plan.source_format.rate, plan.format.rate);
        for (const file_range& range : ranges)
            for (std::size_t f = 0; f < facts.size(); ++f)
                if (facts[f].path == range.path) plan.seekable = plan.seekable && whole[f].seekable;
        plan.seekable = plan.seekable && frames >= 0;
        plan.packet_frames = ranges_packet_frames(ranges);
        plan.ranges = std::move(ranges);
        plan.sheet = sheet_entry{sheet.name, sheet.tracks[t].number, sheet.tracks[t].title};
        plans.push_back(std::move(plan));
    }
    return plans;
}

std::vector<track_plan> plan_source(const track_source& source, audio_format convert_to) {
    if (is_url(source.path)) throw cli_error(file_message(source.path, "URLs are not supported"));
    if (is_cue_sheet(source.path)) {
        const cue_sheet sheet =
            parse_cue_sheet(read_small_file(source.path, max_sheet_bytes, "a cue sheet"), source.path);
        return plan_sheet(sheet, source, std::filesystem::path(source.path).parent_path(), nullptr, convert_to);
    }
    opened_file file = open_file(source.path);
    // A sheet in the image's own tags: the CUESHEET field's text, else a FLAC file's cue sheet block.
    std::optional<cue_sheet> sheet;
    if (file.tags.cue_sheet)
        sheet = parse_cue_sheet(*file.tags.cue_sheet, source.path + ":CUESHEET");
    else if (file.decoder->codec() == "flac")
        sheet = read_flac_cue_sheet(source.path);
    if (sheet) {
        // Its FILE names the image itself, whatever it says; a second FILE would restart the places.
        if (sheet->files.size() > 1)
            throw cli_error(sheet_message(*sheet, sheet->files[1].line,
                                          "a second FILE; a sheet in a file's own tags plays that file alone"));
        for (cue_file& named : sheet->files) named.name = std::filesystem::path(source.path).filename().string();
        return plan_sheet(*sheet, source, {}, &file, convert_to);
    }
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

std::unique_ptr<audio_decoder> open_planned(const track_plan& track) {
    if (!track.ranges.empty()) return open_ranges(track.ranges, track.seekable);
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
