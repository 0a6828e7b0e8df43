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

void write_flac(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw cli_error(file_message(path, std::string("cannot write: ") + sf_strerror(nullptr)));
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto frames = static_cast<sf_count_t>(samples.size() / 2);
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    if (sf_close(file) != 0 || !ok) throw cli_error(file_message(path, "cannot write"));
}

}  // namespace

std::vector<std::string> write_example_tracks(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (!std::filesystem::is_directory(dir))
        throw cli_error(file_message(dir, "cannot create the folder: " + error.message()));

    auto flat = [](double) { return 1.0; };
    // A mastered fade: the last `length` seconds fall along a power curve to nothing.
    auto fade_end = [](double total, double length) {
        return [=](double t) { return t < total - length ? 1.0 : std::pow(std::max(0.0, (total - t) / length), 2.0); };
    };
    struct example {
        const char* name;
        std::vector<float> samples;
        const char* tag;
    };
    const example examples[] = {
        {"01-fade-ending.flac", synth_music(16.0, 7, fade_end(16.0, 5.0)), nullptr},
        {"02-silent-tail.flac", joined({synth_music(12.0, 11, flat, 246.94), synth_silence(3.0)}), nullptr},
        {"03-gapless-part-1.flac", synth_pad(10.0, 0.0), nullptr},
        {"04-gapless-part-2.flac", synth_pad(8.0, 10.0), nullptr},
        {"05-tagged-crossfade.flac", synth_music(12.0, 23, flat, 196.0), "crossfade,3000"},
        {"06-quiet-start.flac", joined({synth_silence(1.5), synth_music(10.0, 31, fade_end(10.0, 3.0), 261.63)}),
         nullptr},
    };
    std::vector<std::string> paths;
    std::string playlist = "# Merivane example tracks, in playing order\n";
    for (const example& e : examples) {
        const std::string path = (std::filesystem::path(dir) / e.name).string();
        write_flac(path, e.samples);
        if (e.tag && !write_tags(path, {{merivane_field, e.tag}}))
            throw cli_error(file_message(path, "cannot write its tag"));
        paths.push_back(path);
        playlist += std::string(e.name) + "\n";
    }
    write_file_atomically((std::filesystem::path(dir) / "examples.m3u").string(), playlist);
    return paths;
}
