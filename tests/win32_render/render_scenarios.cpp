/*
 * Builds short tuneful tracks from a seed, plays them through a DSP module in blocks of uneven
 * size, and saves or reloads the blocks that come back. render_cases supplies settings, tracks and
 * block sizes; render_through synthesizes each track with make_track, folds its samples into a
 * digest and collects the output in order. The synthesis keeps to plain arithmetic and constants
 * so that builds with different C runtimes can play the same input, and the digest tells whether
 * they did. write_renderings and read_renderings must agree field by field, because the file
 * carries no field names.
 */
#include "tests/win32_render/render_scenarios.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "player_api/dsp.h"
#include "player_standin/audio_blocks.h"
#include "player_standin/track.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Equal-tempered semitones above a root, as decimal constants: both compilers read them alike.
constexpr double semitone[12] = {1.0,
                                 1.0594630943592953,
                                 1.122462048309373,
                                 1.189207115002721,
                                 1.2599210498948732,
                                 1.3348398541700344,
                                 1.4142135623730951,
                                 1.4983070768766815,
                                 1.5874010519681994,
                                 1.681792830507429,
                                 1.7817974362806785,
                                 1.8877486253633868};

// Sine and cosine of an angle below one radian, by their series: plain arithmetic, no C runtime.
void small_angle_sin_cos(double x, double& sine, double& cosine) {
    // Each pass adds one term to both series and turns it into the next: at n = 0 the sine term x
    // becomes -x^3/6 and the cosine term 1 becomes -x^2/2. Twelve terms reach x^23 and x^22, so
    // below one radian the remainder is far under the resolution of a double.
    const double x2 = x * x;
    double s_term = x, c_term = 1.0;
    sine = 0.0;
    cosine = 0.0;
    for (int n = 0; n < 12; ++n) {
        sine += s_term;
        cosine += c_term;
        s_term *= -x2 / static_cast<double>((2 * n + 2) * (2 * n + 3));
        c_term *= -x2 / static_cast<double>((2 * n + 1) * (2 * n + 2));
    }
}

// A 32-bit generator of note choices, the same sequence everywhere.
class note_picker {
public:
    // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same states with
    // either compiler. The added 1 keeps seed 0 from starting at state 0.
    explicit note_picker(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    std::uint32_t next(std::uint32_t below) {
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after very few steps, so they are dropped before
        // the remainder is taken. below must not be 0.
        return (state_ >> 8) % below;
    }

private:
    std::uint32_t state_;
};

// make_track fills this by position and all fields are doubles, so reordering them would compile
// and quietly change the sound.
struct note {
    double start;       // s
    double length;      // s
    double frequency;   // Hz
    double gain;        // peak amplitude
    double pan;         // -0.3 (left) to 0.3 (right)
    double decay_rate;  // 1/s of the exponential decay after the attack
};

// Adds a plucked note with three harmonics, from a phasor turned by one step a frame.
void add_note(std::vector<float>& out, const track_spec& t, const note& n) {
    const double rate = t.rate;
    const auto frames = static_cast<std::int64_t>(out.size() / t.channels);
    const auto first = static_cast<std::int64_t>(n.start * rate);
    // A note running past the end of the track is shortened to what is left, which keeps the
    // writes inside the buffer and moves the release to the new end. In a track of 0.02 s at 44100
    // Hz, a one-second note shrinks to 882 frames.
    const auto count = std::min<std::int64_t>(static_cast<std::int64_t>(n.length * rate), frames - first);
    if (count <= 0) return;
    double step_sin = 0.0, step_cos = 1.0;
    // The series needs an angle below one radian. The highest note make_track asks for, about 1245
    // Hz, turns by some 0.18 radians a frame at 44100 Hz.
    small_angle_sin_cos(2.0 * pi * n.frequency / rate, step_sin, step_cos);
    // The first-order form of exp(-decay_rate / rate), which spares a call to the runtime's exp.
    // It needs decay_rate well below the sample rate.
    const double decay = 1.0 - n.decay_rate / rate;
    const double attack = rate / 200.0, release = rate / 100.0;  // 5 ms and 10 ms
    // The two sides add up to 1, so left plus right equals the mono signal: a pan of 0.3 gives 0.2
    // and 0.8.
    const double left = 0.5 - n.pan, right = 0.5 + n.pan;
    double s = 0.0, c = 1.0, envelope = n.gain;
    for (std::int64_t i = 0; i < count; ++i) {
        // Frame 0 has gain 0 and the last frame 1/release, so a note neither starts nor stops with
        // a click. Taking the smallest value lets a note too short for both ramps peak below its
        // full gain.
        const double edge = std::min({1.0, static_cast<double>(i) / attack, static_cast<double>(count - i) / release});
        // sin 2θ = 2 sin θ cos θ, sin 3θ = 3 sin θ − 4 sin³ θ: harmonics without further oscillators.
        const double v = envelope * edge * (s + 0.4 * (2.0 * s * c) + 0.15 * (3.0 * s - 4.0 * s * s * s));
        // Samples are added, not stored, because bass, chord and melody notes overlap.
        float* frame = out.data() + static_cast<std::size_t>(first + i) * t.channels;
        if (t.channels == 1) {
            frame[0] += static_cast<float>(v);
        } else {
            frame[0] += static_cast<float>(v * left);
            frame[1] += static_cast<float>(v * right);
        }
        // Rotation by the angle sum formulas. The new sine waits in a temporary because the cosine
        // on the next line still needs the old one.
        const double turned = s * step_cos + c * step_sin;
        c = c * step_cos - s * step_sin;
        s = turned;
        envelope *= decay;
    }
}

// The level at time `t` of a track `seconds` long that ends as `ending` says.
double ending_level(track_ending ending, double t, double seconds) {
    switch (ending) {
        // Fades linearly over two seconds, then stays silent for the last half second: a 7 s track
        // is full until 4.5 s, at half level at 5.5 s and silent from 6.5 s.
        case track_ending::fades_away: {
            const double silent_from = seconds - 0.5, fade_from = silent_from - 2.0;
            if (t >= silent_from) return 0.0;
            return t <= fade_from ? 1.0 : (silent_from - t) / 2.0;
        }
        // The last 1.5 s drop at once to about 30 dB below the rest, without a ramp.
        case track_ending::quiet_close:
            return t >= seconds - 1.5 ? 0.0316 : 1.0;
        case track_ending::full:
            break;
    }
    return 1.0;
}

// Takes the running digest so that several tracks can be chained. It hashes bit patterns, not
// values, so 0.0 and -0.0 count as different; shifting the bytes out low end first makes the
// result independent of byte order.
std::uint64_t fnv1a(std::uint64_t digest, const std::vector<float>& samples) {
    for (const float x : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int i = 0; i < 4; ++i) digest = (digest ^ ((bits >> (8 * i)) & 0xffu)) * 0x100000001b3ull;
    }
    return digest;
}

}  // namespace

std::vector<float> make_track(const track_spec& t) {
    const auto frames = static_cast<std::size_t>(t.seconds * t.rate);
    std::vector<float> out(frames * t.channels, 0.0f);
    // Consecutive seeds get different roots, from 196 Hz to about 247 Hz.
    const double root = 196.0 * semitone[t.seed % 5];
    const double beat = 0.25;
    static constexpr int scale[] = {0, 2, 4, 7, 9, 12, 14, 16};
    static constexpr int chords[4][3] = {{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {-3, 0, 4}};
    const auto ratio = [](int steps) {
        // Folds the step count into 0 to 11 before the table lookup. For -3 it adds 12 and halves
        // once, giving 0.5 * semitone[9], about 0.841. Doubling and halving are exact in binary,
        // so octaves add no rounding.
        double r = 1.0;
        for (; steps >= 12; steps -= 12) r *= 2.0;
        for (; steps < 0; steps += 12) r *= 0.5;
        return r * semitone[steps];
    };
    // The order of draws is part of the tune: one for each bar's chord, then one for a rest or
    // three for a sounded beat. An extra or moved draw changes the notes after it and the input
    // digest, so stored renderings no longer match.
    note_picker pick(t.seed);
    const double begin = t.leading_silence ? 0.25 : 0.0;
    // A bar lasts one second. The last one may run over the end, where add_note cuts it.
    for (int bar = 0; begin + bar * 4 * beat < t.seconds; ++bar) {
        const double at = begin + bar * 4 * beat;
        const int* chord = chords[pick.next(4)];
        add_note(out, t, {at, 4 * beat, root / 2 * ratio(chord[0]), 0.22, 0.0, 1.2});
        for (int k = 0; k < 3; ++k) add_note(out, t, {at, 4 * beat, root * ratio(chord[k]), 0.05, 0.2 * (k - 1), 0.2});
        for (int b = 0; b < 4; ++b) {
            if (pick.next(5) == 0) continue;  // a rest
            // The draw is unsigned, so it becomes a double before 3 is subtracted; otherwise draws
            // of 0 to 2 would wrap to huge values. The result runs from -0.3 to 0.3.
            const double pan = 0.1 * (static_cast<double>(pick.next(7)) - 3.0);
            add_note(out, t, {at + b * beat, beat * 0.9, root * 2 * ratio(scale[pick.next(8)]), 0.16, pan, 3.0});
        }
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const double level = ending_level(t.ending, static_cast<double>(f) / t.rate, t.seconds);
        // The exact comparison holds because ending_level returns the literal 1.0 wherever the
        // track is at full level.
        if (level == 1.0) continue;
        for (std::uint32_t c = 0; c < t.channels; ++c) {
            float& x = out[f * t.channels + c];
            // A negative sample times 0.0 would give -0.0, whose bits differ from those of plain
            // silence.
            x = level == 0.0 ? 0.0f : static_cast<float>(x * level);
        }
    }
    return out;
}

const std::vector<render_case>& render_cases() {
    using e = track_ending;
    // Built on first call, so the list is ready even when tests are registered during static
    // initialization. The test pairs cases with stored renderings by index and name: adding,
    // renaming or reordering one calls for a newly written file.
    static const std::vector<render_case> cases{
        {"overlap, constant dB/s fade-out, linear fade-in",
         {{"buffer_ms", 4000}, {"fadeout_curve", 1}, {"fadeout_ms", 1500}, {"fadein_curve", 0}, {"fadein_ms", 700}},
         {{44100, 2, 7.0, 1, e::fades_away}, {44100, 2, 6.0, 2, e::quiet_close, true}, {44100, 2, 5.0, 3, e::full}},
         {1031, 17, 4410, 333, 1, 2048}},
        {"crossfade, S-curves both ways",
         {{"buffer_ms", 4000},
          {"mode", 1},
          {"crossfade_ms", 2000},
          {"fadeout_curve", 2},
          {"fadeout_param", 50},
          {"fadeout_ms", 2000},
          {"fadein_curve", 2},
          {"fadein_param", 35},
          {"fadein_ms", 2000}},
         {{44100, 2, 6.0, 4, e::full}, {44100, 2, 6.5, 5, e::full}, {44100, 2, 5.0, 6, e::fades_away}},
         {588, 4097, 99, 1500}},
        {"crossfade, linear fade-out, constant dB/s fade-in, no CD alignment",
         {{"buffer_ms", 3000},
          {"mode", 1},
          {"crossfade_ms", 1500},
          {"cd_align", 0},
          {"fadeout_curve", 0},
          {"fadeout_ms", 1500},
          {"fadein_curve", 1},
          {"fadein_param", 60},
          {"fadein_ms", 1500}},
         {{44100, 2, 5.5, 7, e::quiet_close}, {44100, 2, 5.0, 8, e::full, true}, {44100, 2, 4.0, 9, e::full}},
         {7, 3001, 257}},
        {"overlap, S-curve fade-out of full tails only, no seamless check",
         {{"buffer_ms", 5000},
          {"threshold", 200},
          {"no_overlap_seamless", 0},
          {"only_full_tail", 1},
          {"cd_align", 0},
          {"fadeout_curve", 2},
          {"fadeout_param", 0},
          {"fadein_curve", 2},
          {"fadein_param", 100}},
         {{44100, 2, 6.0, 10, e::full}, {44100, 2, 6.0, 11, e::fades_away}, {44100, 2, 5.0, 12, e::quiet_close}},
         {2000, 1, 441, 5003}},
        {"crossfade across changes of rate and channel count",
         {{"buffer_ms", 3000},
          {"mode", 1},
          {"crossfade_ms", 1000},
          {"no_overlap_seamless", 0},
          {"fadeout_curve", 0},
          {"fadein_curve", 0}},
         {{44100, 2, 4.0, 13, e::full}, {48000, 1, 4.0, 14, e::full}, {48000, 1, 4.0, 15, e::full}},
         {1111, 480, 3}},
        {"a tag asks for a crossfade in overlap mode; the delay emptied at each change",
         {{"buffer_ms", 3000}, {"tag_override", 1}, {"empty_buffer", 1}, {"fadeout_curve", 1}, {"fadein_curve", 2}},
         {{44100, 1, 5.0, 16, e::full, false, {{"MERIVANE", "crossfade,1200"}}},
          {44100, 1, 4.0, 17, e::fades_away},
          {44100, 1, 4.0, 18, e::full}},
         {960, 8191, 29}},
        {"an album left alone, then a join into another album",
         {{"buffer_ms", 3000}, {"fadeout_curve", 0}, {"no_overlap_seamless", 0}},
         {{44100, 2, 5.0, 19, e::fades_away, false, {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "1/2"}}},
          {44100,
           2,
           4.0,
           20,
           e::fades_away,
           true,
           {{"album", " Blue"}, {"Album Artist", "Ann"}, {"TRACKNUMBER", "2/2"}}},
          {44100, 2, 4.0, 21, e::full, false, {{"ALBUM", "Red"}, {"ARTIST", "Bob"}, {"TRACKNUMBER", "1"}}}},
         {1024, 333, 4096}},
        {"crossfade judged by the spectral seamless test, through a track shorter than the head it waits for",
         {{"buffer_ms", 3000}, {"mode", 1}, {"crossfade_ms", 1500}, {"seamless_test", 1}},
         {{44100, 2, 5.0, 22, e::full},
          {44100, 2, 4.0, 23, e::quiet_close, true},
          {44100, 2, 0.02, 24, e::full},
          {44100, 2, 4.0, 25, e::full}},
         {700, 1, 4096, 313}},
    };
    return cases;
}

rendered_case render_through(const loaded_component& module, const render_case& c) {
    // Settings go in before the processor is made, so they are in place from its creation on.
    module.set_settings(c.settings);
    const service_ptr_t<dsp> processor = module.new_processor();
    dsp_v2& driver = as_dsp_v2(processor);
    abort_callback_dummy abort;
    // The standard starting value of 64-bit FNV-1a. The digest runs on through all tracks, so
    // their order counts as well as their content.
    rendered_case result{c.name, 0xcbf29ce484222325ull, {}};
    // Not reset between tracks, so block sizes and batch lengths fall differently on each one.
    std::size_t turn = 0;
    for (std::size_t k = 0; k < c.tracks.size(); ++k) {
        const track_spec& t = c.tracks[k];
        const std::vector<float> samples = make_track(t);
        result.input_digest = fnv1a(result.input_digest, samples);
        player_track track(t.tags);
        const std::size_t frames = samples.size() / t.channels;
        const bool last = k + 1 == c.tracks.size();
        for (std::size_t at = 0; at < frames;) {
            // One to three blocks a batch, as a player's decoder delivers them.
            owning_block_list list;
            // The batch length is fixed from turn at the start, while turn advances with each
            // block. From 0 this alternates one and two blocks; when a track's end cuts a pair
            // after its first block, turn is left at 2 modulo 3 and batches of three follow.
            for (std::size_t b = 0, blocks = 1 + turn % 3; b < blocks && at < frames; ++b, ++turn) {
                // Cutting the block at the end of the track keeps two tracks, which may differ in
                // rate and channels, out of one block.
                const std::size_t n = std::min<std::size_t>(c.block_frames[turn % c.block_frames.size()], frames - at);
                list.append(samples.data() + at * t.channels, static_cast<std::uint32_t>(n), t.channels, t.rate);
                at += n;
            }
            // at has already moved past this batch, so reaching frames means the batch holds the
            // track's last block. Only the last track adds the end of playback.
            const std::uint32_t flags = at < frames ? 0 : last ? flag_track_end | flag_playback_end : flag_track_end;
            driver.process(list, &track, flags, abort);
            // The same list carries input in and output back, so its block count may differ from
            // what was appended. The samples are copied because the list ends with this batch.
            for (std::size_t i = 0; i < list.count(); ++i) {
                const owning_audio_block& block = list.at(i);
                const float* data = block.data();
                result.blocks.push_back(
                    {block.rate(), block.channel_count(),
                     std::vector<float>(data, data + std::size_t{block.frame_count()} * block.channel_count())});
            }
        }
    }
    return result;
}

namespace {

constexpr char file_magic[8] = {'M', 'R', 'V', 'R', 'E', 'N', 'D', '1'};

// unique_ptr does not call its deleter on null, so a failed fopen needs no check here. The deleter
// also closes the file when a read throws.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Once a write fails, ok stays false and later writes are skipped, so the caller checks once at
// the end. Zero bytes count as success, because fwrite returns 0 for them.
void put(std::FILE* f, const void* data, std::size_t bytes, bool& ok) {
    ok = ok && (bytes == 0 || std::fwrite(data, bytes, 1, f) == 1);
}
void put_u32(std::FILE* f, std::uint32_t v, bool& ok) { put(f, &v, sizeof v, ok); }

// A short read throws, so callers never go on with a partly filled value. Empty names and blocks
// skip fread, which would return 0 for them.
void get(std::FILE* f, void* data, std::size_t bytes) {
    if (bytes != 0 && std::fread(data, bytes, 1, f) != 1) throw std::runtime_error("the renderings file ends early");
}
std::uint32_t get_u32(std::FILE* f) {
    std::uint32_t v = 0;
    get(f, &v, sizeof v);
    return v;
}

}  // namespace

// Both systems are little-endian x86 with IEEE floats: the values are written as they lie in memory.
bool write_renderings(const std::string& path, const std::vector<rendered_case>& cases) {
    file_ptr f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    bool ok = true;
    put(f.get(), file_magic, sizeof file_magic, ok);
    put_u32(f.get(), static_cast<std::uint32_t>(cases.size()), ok);
    for (const rendered_case& c : cases) {
        put_u32(f.get(), static_cast<std::uint32_t>(c.name.size()), ok);
        put(f.get(), c.name.data(), c.name.size(), ok);
        put(f.get(), &c.input_digest, sizeof c.input_digest, ok);
        put_u32(f.get(), static_cast<std::uint32_t>(c.blocks.size()), ok);
        for (const rendered_block& b : c.blocks) {
            put_u32(f.get(), b.rate, ok);
            put_u32(f.get(), b.channels, ok);
            // Counts floats over all channels, not frames.
            put_u32(f.get(), static_cast<std::uint32_t>(b.samples.size()), ok);
            put(f.get(), b.samples.data(), b.samples.size() * sizeof(float), ok);
        }
    }
    // fclose comes first so that the file is closed even after a failed write, and its result
    // counts because it flushes buffered data. release keeps the deleter from closing it a second
    // time.
    return std::fclose(f.release()) == 0 && ok;
}

std::vector<rendered_case> read_renderings(const std::string& path) {
    file_ptr f(std::fopen(path.c_str(), "rb"));
    if (!f) throw std::runtime_error(path + " cannot be opened");
    char magic[sizeof file_magic];
    get(f.get(), magic, sizeof magic);
    if (std::memcmp(magic, file_magic, sizeof magic) != 0) throw std::runtime_error(path + " is no renderings file");
    // Counts are checked against what a sane file holds before anything is allocated.
    constexpr std::uint32_t most_cases = 1000, most_blocks = 1u << 20, most_samples = 1u << 24;
    std::vector<rendered_case> cases(get_u32(f.get()));
    if (cases.size() > most_cases) throw std::runtime_error(path + ": too many cases");
    for (rendered_case& c : cases) {
        const std::uint32_t name_size = get_u32(f.get());
        if (name_size > 4096) throw std::runtime_error(path + ": a name too long");
        c.name.resize(name_size);
        get(f.get(), c.name.data(), c.name.size());
        get(f.get(), &c.input_digest, sizeof c.input_digest);
        const std::uint32_t blocks = get_u32(f.get());
        if (blocks > most_blocks) throw std::runtime_error(path + ": too many blocks");
        c.blocks.resize(blocks);
        for (rendered_block& b : c.blocks) {
            // These reads must follow the order in write_renderings exactly; a field added on one
            // side only would shift everything after it.
            b.rate = get_u32(f.get());
            b.channels = get_u32(f.get());
            const std::uint32_t samples = get_u32(f.get());
            if (samples > most_samples) throw std::runtime_error(path + ": a block too large");
            b.samples.resize(samples);
            get(f.get(), b.samples.data(), b.samples.size() * sizeof(float));
        }
    }
    return cases;
}
