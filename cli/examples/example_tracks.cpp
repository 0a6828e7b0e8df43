/*
 * Synthesizes eight short stereo pieces in memory, then writes each one as a FLAC file into a
 * folder and finishes with a playlist of their names. The array of examples fixes both the
 * contents and the playing order: one loop goes through it, writes the audio, adds tags where
 * there are some, and collects the path and the playlist line. A failure throws and ends the run
 * there, leaving the files already written in place.
 */
#include "cli/examples/example_tracks.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "cli/common/cli_error.h"
#include "cli/common/file_util.h"
#include "cli/examples/music_synth.h"
#include "cli/input/tag_reader.h"

namespace {

constexpr int rate = synth_rate;

// Takes interleaved left and right samples, so the frame count is half the vector's size.
void write_flac(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw cli_error(file_message(path, std::string("cannot write: ") + sf_strerror(nullptr)));
    // Without clipping, a float beyond full scale would wrap round when converted to 16 bits and
    // be heard as a loud crack.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto frames = static_cast<sf_count_t>(samples.size() / 2);
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    // The file is closed before either result is judged, so a short write does not leak the
    // handle, and an error while the encoder finishes is reported too.
    if (sf_close(file) != 0 || !ok) throw cli_error(file_message(path, "cannot write"));
}

}  // namespace

std::vector<std::string> write_example_tracks(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // The test is whether the folder is there afterwards, so one that existed already is accepted;
    // `error` just supplies the reason.
    if (!std::filesystem::is_directory(dir))
        throw cli_error(file_message(dir, "cannot create the folder: " + error.message()));

    auto flat = [](double) { return 1.0; };
    // A mastered fade: the last `length` seconds fall along a power curve to nothing.
    auto fade_end = [](double total, double length) {
        // For a total of 16 s and a length of 5 s, the level is 1.0 up to 11 s and (2.5 / 5)² =
        // 0.25 at 13.5 s. The max keeps times past the end at zero, where squaring a negative
        // would make the level rise again.
        return [=](double t) { return t < total - length ? 1.0 : std::pow(std::max(0.0, (total - t) / length), 2.0); };
    };
    struct example {
        const char* name;
        std::vector<float> samples;
        std::vector<tag_field> tags;
    };
    // Two tracks of one album with a pause between them, as the record has it: left alone by the album
    // rule, where otherwise the first one's silence would be trimmed and the tracks overlapped.
    auto album_track = [](const char* number, const char* title) {
        return std::vector<tag_field>{{"ALBUM", "Two Rooms"},
                                      {"ARTIST", "Merivane Examples"},
                                      {"ALBUMARTIST", "Merivane Examples"},
                                      {"TRACKNUMBER", number},
                                      {"TITLE", title}};
    };
    // The second gapless part starts its chord at 10.0 s, the length of the first; change one and
    // the other must follow, or the join will click.
    const example examples[] = {
        {"01-fade-ending.flac", synth_music(16.0, 7, fade_end(16.0, 5.0)), {}},
        {"02-silent-tail.flac", joined({synth_music(12.0, 11, flat, 246.94), synth_silence(3.0)}), {}},
        {"03-gapless-part-1.flac", synth_pad(10.0, 0.0), {}},
        {"04-gapless-part-2.flac", synth_pad(8.0, 10.0), {}},
        {"05-tagged-crossfade.flac", synth_music(12.0, 23, flat, 196.0), {{merivane_field, "crossfade,3000"}}},
        {"06-quiet-start.flac", joined({synth_silence(1.5), synth_music(10.0, 31, fade_end(10.0, 3.0), 261.63)}), {}},
        {"07-album-track-1.flac", joined({synth_music(9.0, 37, fade_end(9.0, 2.5), 174.61), synth_silence(2.0)}),
         album_track("1", "First Room")},
        {"08-album-track-2.flac", joined({synth_silence(0.3), synth_music(9.0, 41, fade_end(9.0, 3.0), 174.61)}),
         album_track("2", "Second Room")},
    };
    std::vector<std::string> paths;
    std::string playlist = "# Merivane example tracks, in playing order\n";
    for (const example& e : examples) {
        const std::string path = (std::filesystem::path(dir) / e.name).string();
        write_flac(path, e.samples);
        // Tags go in after `write_flac` has closed the file, so the two do not write it at once.
        if (!e.tags.empty() && !write_tags(path, e.tags)) throw cli_error(file_message(path, "cannot write its tags"));
        paths.push_back(path);
        playlist += std::string(e.name) + "\n";
    }
    // Written last, so the playlist names files that are complete. Its entries are bare names,
    // which keeps the folder movable.
    write_file_atomically((std::filesystem::path(dir) / "examples.m3u").string(), playlist);
    return paths;
}
