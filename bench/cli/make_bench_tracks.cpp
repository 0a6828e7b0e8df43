// make-bench-tracks DIR COUNT SECONDS: a playlist of music-like stereo 44.1 kHz tracks, as 32-bit
// float WAV (wav/) and 16-bit FLAC (flac/), with wav.m3u and flac.m3u. Every fourth track fades
// out, every fourth ends in 4 s of digital silence, every fourth starts with 2 s of it.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/examples/music_synth.h"

namespace {

// Tracks are cut from a few phrases, so that an hour of audio takes seconds to make.
constexpr int phrase_count = 6;
// Times the 44.1 kHz rate this is a whole 1,323,000 frames, so the casts to `std::size_t` in
// `main` drop nothing and phrases join without a gap.
constexpr double phrase_seconds = 30.0;

bool write(const std::string& path, const std::vector<float>& samples, int format) {
    SF_INFO info{};
    info.samplerate = synth_rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "make-bench-tracks: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // Samples beyond full scale are held at the limit when converted to 16-bit for FLAC; without
    // this they could wrap round to the opposite sign.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto frames = static_cast<sf_count_t>(samples.size() / 2);
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    // `sf_close` stands first so that the file is closed even after a short write; either failure
    // makes the result false.
    return sf_close(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make-bench-tracks DIR COUNT SECONDS\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const int count = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    std::filesystem::create_directories(dir / "wav");
    std::filesystem::create_directories(dir / "flac");

    // One root per phrase: the loop below indexes this array up to `phrase_count` - 1, so both
    // must change together.
    const double roots[] = {220.0, 246.94, 196.0, 261.63, 174.61, 293.66};
    std::vector<std::vector<float>> phrases;
    for (int p = 0; p < phrase_count; ++p)
        phrases.push_back(synth_music(
            phrase_seconds, 100 + p, [](double) { return 1.0; }, roots[p]));

    std::ofstream wav_list(dir / "wav.m3u"), flac_list(dir / "flac.m3u");
    const auto frames = static_cast<std::size_t>(seconds * synth_rate);
    for (int t = 0; t < count; ++t) {
        std::vector<float> track(frames * 2);
        for (std::size_t f = 0; f < frames; ++f) {
            // Track `t` starts on phrase `t % 6` and moves to the next every 30 s. For `t` = 4 at
            // 70 s, (4 + 2) % 6 picks phrase 0, read from its 10 s mark.
            const std::size_t in_phrase = f % static_cast<std::size_t>(phrase_seconds * synth_rate);
            const auto& phrase =
                phrases[(t + f / static_cast<std::size_t>(phrase_seconds * synth_rate)) % phrase_count];
            track[2 * f] = phrase[2 * in_phrase];
            track[2 * f + 1] = phrase[2 * in_phrase + 1];
        }
        const double length = static_cast<double>(frames) / synth_rate;
        for (std::size_t f = 0; f < frames; ++f) {
            const double time = static_cast<double>(f) / synth_rate;
            double gain = 1.0;
            // The squared ramp gives 0.25 at 4 s before the end. A track shorter than 8 s starts
            // already below full gain.
            if (t % 4 == 1 && time > length - 8.0) gain = std::pow((length - time) / 8.0, 2.0);
            if (t % 4 == 2 && time > length - 4.0) gain = 0.0;
            if (t % 4 == 3 && time < 2.0) gain = 0.0;
            track[2 * f] = static_cast<float>(track[2 * f] * gain);
            track[2 * f + 1] = static_cast<float>(track[2 * f + 1] * gain);
        }
        // Names count from 1, so the first faded track, `t` = 1, is track-02.
        char name[32];
        std::snprintf(name, sizeof name, "track-%02d", t + 1);
        if (!write((dir / "wav" / (std::string(name) + ".wav")).string(), track, SF_FORMAT_WAV | SF_FORMAT_FLOAT) ||
            !write((dir / "flac" / (std::string(name) + ".flac")).string(), track, SF_FORMAT_FLAC | SF_FORMAT_PCM_16))
            return 1;
        // Listed only once both files are written, with paths relative to the playlist's own
        // folder.
        wav_list << "wav/" << name << ".wav\n";
        flac_list << "flac/" << name << ".flac\n";
    }
    return 0;
}
