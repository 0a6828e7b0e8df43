/*
 * Synthesizes six short stereo pieces, writes each as a 16-bit FLAC file into one folder and lists
 * them in a playlist. Samples travel as interleaved left and right floats at one fixed rate: the
 * generators return such vectors, `joined` puts them end to end, and the writer halves the length
 * to get frames. All pieces are rendered in memory before the first file is written. A failure
 * throws and leaves the files written so far in place.
 */
#include "cli/example_tracks.h"

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "cli/cli_error.h"
#include "cli/file_util.h"
#include "cli/tag_reader.h"

namespace {

constexpr int rate = 44100;
constexpr double pi = 3.14159265358979323846;

// A small deterministic generator, so every run makes the same files.
class note_picker {
public:
    explicit note_picker(std::uint32_t seed) : state_(seed) {}
    // Gives 0 to n - 1; `n` must be positive. The state wraps modulo 2^32, and the upper 16 bits
    // are used because the low bits of such a generator repeat after short cycles.
    int next(int n) {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<int>((state_ >> 16) % static_cast<std::uint32_t>(n));
    }

private:
    std::uint32_t state_;
};

// Stereo music: a plucked melody over a bass line and a soft chord pad, at 112 beats a minute.
// `level(t)` shapes the whole piece (fades); `seed` picks the melody.
std::vector<float> music(double seconds, std::uint32_t seed, const std::function<double(double)>& level, double root = 220.0) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames * 2, 0.0f);
    const double beat = 60.0 / 112.0;
    // Both tables hold semitones from `root`, turned into a frequency by 2^(s/12): 12 doubles it,
    // -3 lies three semitones below.
    const int scale[] = {0, 2, 4, 7, 9, 12, 14, 16};
    const int chords[][3] = {{0, 4, 7}, {-3, 0, 4}, {5, 9, 12}, {7, 11, 14}};
    note_picker pick(seed);
    // Mixes one note into `out` by adding, so notes may overlap. `pan` runs from 0 (left only) to
    // 1 (right only), and a note that would pass the end of the piece is cut there.
    auto add_note = [&](double start, double length, double freq, double gain, double pan, double decay) {
        const auto first = static_cast<std::size_t>(start * rate);
        const auto count = static_cast<std::size_t>(length * rate);
        for (std::size_t i = 0; i < count && first + i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            // Ramps of 8 ms up and 50 ms down bring the note from and to zero, which avoids clicks
            // at its edges.
            const double attack = std::min(1.0, t / 0.008);
            const double release = std::min(1.0, (length - t) / 0.05);
            const double env = attack * release * std::exp(-t * decay);
            const double w = 2 * pi * freq * t;
            const double v = gain * env * (std::sin(w) + 0.45 * std::sin(2 * w) + 0.2 * std::sin(3 * w) + 0.08 * std::sin(5 * w));
            out[2 * (first + i)] += static_cast<float>(v * (1.0 - pan));
            out[2 * (first + i) + 1] += static_cast<float>(v * pan);
        }
    };
    // A length of zero plays no beat and returns an empty vector; 16 s gives 30 beats, the last
    // one cut short.
    for (int b = 0; b * beat < seconds; ++b) {
        const double start = b * beat;
        // The chord changes every 4 beats and the cycle repeats after 16: beat 5 uses chord 1,
        // beat 17 chord 0 again.
        const int* chord = chords[(b / 4) % 4];
        add_note(start, beat * 0.95, root / 2 * std::pow(2.0, chord[0] / 12.0), 0.16, 0.45, 2.0);
        if (b % 4 == 0)
            for (int k = 0; k < 3; ++k)
                add_note(start, beat * 4, root * std::pow(2.0, chord[k] / 12.0), 0.035, 0.3 + 0.2 * k, 0.25);
        // Two melody notes a beat, each left out when the picker gives 0 of 4, which makes the
        // rests.
        for (int half = 0; half < 2; ++half)
            if (pick.next(4) != 0)
                add_note(start + half * beat / 2, beat / 2, root * 2 * std::pow(2.0, scale[pick.next(8)] / 12.0), 0.09,
                         0.35 + 0.3 * pick.next(2), 5.0);
    }
    // The level is applied to the finished mix, so a fade also takes down notes still ringing.
    for (std::size_t i = 0; i < frames; ++i) {
        const auto g = static_cast<float>(level(static_cast<double>(i) / rate));
        out[2 * i] *= g;
        out[2 * i + 1] *= g;
    }
    return out;
}

// A held organ-like chord, for the gapless pair: no attack or decay at the cut between the two files.
std::vector<float> pad(double seconds, double offset) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames * 2);
    const double freqs[] = {196.0, 246.94, 293.66, 392.0};
    for (std::size_t i = 0; i < frames; ++i) {
        // `offset` is where this piece starts in one endless chord. The second file passes the
        // first one's length, 10 s, so its first sample follows the first file's last one with no
        // jump in phase or tremolo.
        const double t = offset + static_cast<double>(i) / rate;
        double l = 0, r = 0;
        for (int k = 0; k < 4; ++k) {
            const double tremolo = 1.0 + 0.15 * std::sin(2 * pi * (0.3 + 0.1 * k) * t);
            // Four voices at 0.09 with at most 15% tremolo stay below 0.42 in sum, so the chord
            // cannot clip.
            const double v = 0.09 * tremolo * std::sin(2 * pi * freqs[k] * t);
            l += v * (k % 2 ? 0.7 : 1.0);
            r += v * (k % 2 ? 1.0 : 0.7);
        }
        out[2 * i] = static_cast<float>(l);
        out[2 * i + 1] = static_cast<float>(r);
    }
    return out;
}

std::vector<float> silence(double seconds) { return std::vector<float>(static_cast<std::size_t>(seconds * rate) * 2); }

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void write_flac(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw cli_error(file_message(path, std::string("cannot write: ") + sf_strerror(nullptr)));
    // Samples beyond full scale are held at the limit when converted to 16 bits, instead of
    // wrapping round to the opposite sign.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto frames = static_cast<sf_count_t>(samples.size() / 2);
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    // The file is closed before `ok` is looked at, so a failed write does not leak the handle;
    // closing can itself fail, as it writes out what is left.
    if (sf_close(file) != 0 || !ok) throw cli_error(file_message(path, "cannot write"));
}

}  // namespace

std::vector<std::string> write_example_tracks(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // A folder that exists already is fine, so the folder itself decides and `error` only supplies
    // the reason.
    if (!std::filesystem::is_directory(dir)) throw cli_error(file_message(dir, "cannot create the folder: " + error.message()));

    auto flat = [](double) { return 1.0; };
    // A mastered fade: the last `length` seconds fall along a power curve to nothing.
    auto fade_end = [](double total, double length) {
        // With total 16 and length 5 the gain is 1 up to 11 s, 0.25 at 13.5 s (half the fade left,
        // squared) and 0 from 16 s on. Both values are captured by copy because the returned
        // function outlives this call.
        return [=](double t) { return t < total - length ? 1.0 : std::pow(std::max(0.0, (total - t) / length), 2.0); };
    };
    struct example {
        const char* name;
        std::vector<float> samples;
        const char* tag;
    };
    // A fade counts from the start of its own music, not of the file: in the last piece it begins
    // at 7 s of music, 8.5 s into the file after the silence.
    const example examples[] = {
        {"01-fade-ending.flac", music(16.0, 7, fade_end(16.0, 5.0)), nullptr},
        {"02-silent-tail.flac", joined({music(12.0, 11, flat, 246.94), silence(3.0)}), nullptr},
        {"03-gapless-part-1.flac", pad(10.0, 0.0), nullptr},
        {"04-gapless-part-2.flac", joined({pad(8.0, 10.0), music(0.0, 1, flat)}), nullptr},
        {"05-tagged-crossfade.flac", music(12.0, 23, flat, 196.0), "crossfade,3000"},
        {"06-quiet-start.flac", joined({silence(1.5), music(10.0, 31, fade_end(10.0, 3.0), 261.63)}), nullptr},
    };
    std::vector<std::string> paths;
    std::string playlist = "# Merivane example tracks, in playing order\n";
    for (const example& e : examples) {
        const std::string path = (std::filesystem::path(dir) / e.name).string();
        write_flac(path, e.samples);
        // The tag goes into a finished file, so this must follow `write_flac`, which has closed it
        // by then.
        if (e.tag && !write_merivane_tag(path, e.tag)) throw cli_error(file_message(path, "cannot write its tag"));
        paths.push_back(path);
        playlist += std::string(e.name) + "\n";
    }
    // Written last, so a failed track means no new playlist. It holds bare file names, which
    // resolve beside it and survive a move of the folder.
    write_file_atomically((std::filesystem::path(dir) / "examples.m3u").string(), playlist);
    return paths;
}
