// libsndfile against FFmpeg on 3 minutes of 16-bit stereo 44.1 kHz audio, as WAV and as FLAC,
// each decoded whole into float blocks of 4096 frames as the render loop reads them. Two kinds of
// FLAC: the synthesised music alone, which compresses far better than recordings do, and the same
// with a recording's noise floor (-40 dB), whose residuals are as dense as real music's.
// open_decoder takes the faster library for each: libsndfile for both.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/examples/music_synth.h"
#include "cli/input/ffmpeg_decoder.h"
#include "cli/input/sndfile_decoder.h"

namespace {

constexpr double track_seconds = 180;

// The two files, made once in the temporary folder and removed at exit.
class bench_files {
public:
    bench_files() {
        const char* tmp = std::getenv("TMPDIR");
        const std::string stem =
            std::string(tmp ? tmp : "/tmp") + "/merivane-bench-decode-" + std::to_string(::getpid());
        wav = stem + ".wav";
        flac = stem + ".flac";
        noisy_flac = stem + "-noisy.flac";
        std::vector<float> music = synth_music(track_seconds, 7, [](double) { return 0.5; });
        write(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, music);
        write(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, music);
        std::uint32_t seed = 1;
        for (float& s : music) {
            seed = seed * 1664525u + 1013904223u;
            s += 0.01f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
        write(noisy_flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, music);
    }
    ~bench_files() {
        std::remove(wav.c_str());
        std::remove(flac.c_str());
        std::remove(noisy_flac.c_str());
    }
    std::string wav, flac, noisy_flac;

private:
    static void write(const std::string& path, int format, const std::vector<float>& samples) {
        SF_INFO info{};
        info.samplerate = synth_rate;
        info.channels = 2;
        info.format = format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f) std::abort();
        sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
        sf_close(f);
    }
};

const bench_files& files() {
    static const bench_files made;
    return made;
}

template <typename decoder_type>
void decode_whole(benchmark::State& state, const std::string& path) {
    std::vector<float> block(4096 * 2);
    std::int64_t frames = 0;
    for (auto _ : state) {
        decoder_type decoder(path);
        for (std::int64_t got; (got = decoder.read(block.data(), 4096)) > 0;) frames += got;
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / synth_rate, benchmark::Counter::kIsRate);
}

void wav_libsndfile(benchmark::State& s) { decode_whole<sndfile_decoder>(s, files().wav); }
void wav_ffmpeg(benchmark::State& s) { decode_whole<ffmpeg_decoder>(s, files().wav); }
void flac_libsndfile(benchmark::State& s) { decode_whole<sndfile_decoder>(s, files().flac); }
void flac_ffmpeg(benchmark::State& s) { decode_whole<ffmpeg_decoder>(s, files().flac); }
void noisy_flac_libsndfile(benchmark::State& s) { decode_whole<sndfile_decoder>(s, files().noisy_flac); }
void noisy_flac_ffmpeg(benchmark::State& s) { decode_whole<ffmpeg_decoder>(s, files().noisy_flac); }

BENCHMARK(wav_libsndfile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(wav_ffmpeg)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(flac_libsndfile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(flac_ffmpeg)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(noisy_flac_libsndfile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(noisy_flac_ffmpeg)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
