// Pins the processor's output bit for bit: playlists in several formats, block sizes and settings
// are played through `process`, and a hash of every sample that comes out, of every level the
// history held at each track end and of what each transition decided is compared with the value
// the processor gave when it was recorded. A change to the audio path that is meant to be only
// faster (a fused loop, another order of work) must leave these hashes as they are; a change
// meant to alter the sound must record new ones, and say why. The signals are made with plain
// arithmetic, without the maths library, so each platform hashes the same input; the engine's own
// levels, curves and gains come from the platform's `log10`, `cos` and `pow`, whose last bits differ:
// Windows has mingw-w64's own `cos` and `pow` (the same in both widths) and the system's msvcrt.dll
// `log10` (under Wine, another in each width), so each Windows width keeps hashes of its own. The
// samples that come out agree with Linux's all the same (tests/win32_render).
#include <cstring>

#include "bench/engine/engine_workloads.h"
#include "tests/transitions/transition_fixture.h"

namespace {

// 64-bit FNV-1a over the bytes of the values fed in.
class output_hash {
public:
    template <typename T>
    void add(const T& value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) state_ = (state_ ^ b) * 0x100000001b3ull;
    }
    void add(const float* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) add(samples[i]);
    }
    std::uint64_t value() const { return state_; }

private:
    std::uint64_t state_ = 0xcbf29ce484222325ull;
};

// The blocks that left the processor in one call, kept until they are hashed.
struct output_block {
    std::uint32_t rate;
    std::uint32_t channels;
    std::vector<float> samples;
};

void hash_blocks(output_hash& hash, std::vector<output_block>& blocks) {
    for (const output_block& b : blocks) {
        hash.add(b.rate);
        hash.add(b.channels);
        hash.add(b.samples.data(), b.samples.size());
    }
    blocks.clear();
}

// A processor that hashes the level history, bits and all, as each track end's join finds it. The
// join is made at the next track's first block, but the hash takes what it found before the output
// of the call that ended the track, held back until then, so the recorded hashes keep their order.
class hashing_processor : public dsp_vorlend {
public:
    void settle_track_end(const audio_block* next) override {
        if (!end_pending()) return;
        for (double power : block_powers) hash->add(power_to_db(power));
        hash->add(partial_sumsq);
        hash->add(partial_frames);
        dsp_vorlend::settle_track_end(next);
        const transition_record& r = last_transition();
        for (double level : r.smoothed_levels) hash->add(level);
        for (double gain : r.fadeout_curve) hash->add(gain);
        for (double gain : r.fadein_curve) hash->add(gain);
        hash->add(r.cut_level_db);
        hash->add(r.trimmed_frames);
        hash->add(r.overlap_frames);
        hash->add(r.fade_steps);
        hash_blocks(*hash, *held_output);
    }
    output_hash* hash = nullptr;
    std::vector<output_block>* held_output = nullptr;  ///< output of the call that ended the track
};

// One track of a playlist: a two-tone signal with a little noise, its loudness ramping from
// `start_amp` to `end_amp`, with digital silence before and after it.
struct track_shape {
    std::uint32_t rate;
    std::uint32_t channels;
    double seconds;
    float start_amp;
    float end_amp;
    double lead_silence_s = 0;
    double trail_silence_s = 0;
};

std::vector<float> make_track(const track_shape& t, std::uint32_t seed) {
    const auto frames = static_cast<std::int64_t>(t.seconds * t.rate);
    const auto lead = static_cast<std::int64_t>(t.lead_silence_s * t.rate);
    const auto trail = static_cast<std::int64_t>(t.trail_silence_s * t.rate);
    std::vector<float> s(static_cast<std::size_t>(lead + frames + trail) * t.channels, 0.0f);
    // Oscillators by recurrence, y[n] = 2 cos(w) y[n-1] - y[n-2]: no maths library involved.
    const double k1 = 1.99 - 0.001 * (seed % 7), k2 = 1.9 - 0.01 * (seed % 5);
    double a0 = 0.0, a1 = 0.05, b0 = 0.0, b1 = 0.1;
    std::uint32_t noise = seed * 2654435761u + 1;
    for (std::int64_t f = 0; f < frames; ++f) {
        const double a = k1 * a1 - a0, b = k2 * b1 - b0;
        a0 = a1, a1 = a, b0 = b1, b1 = b;
        const double ramp = t.start_amp + (t.end_amp - t.start_amp) * static_cast<double>(f) / frames;
        for (std::uint32_t c = 0; c < t.channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double n = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
            const double v = ramp * ((c % 2 ? b : a) * 4.0 + 0.05 * n);
            s[static_cast<std::size_t>((lead + f) * t.channels + c)] = static_cast<float>(v);
        }
    }
    return s;
}

struct golden_case {
    const char* name;
    std::uint32_t host_block;  ///< frames per block handed to the processor
    std::vector<std::pair<const char*, int>> settings;
    std::vector<track_shape> tracks;
    std::uint64_t hash;        ///< on Linux
    std::uint64_t hash_win32;  ///< on 32-bit Windows
    std::uint64_t hash_win64;  ///< on 64-bit Windows
};

void apply(const char* name, int value) {
    for (const setting_entry& e : setting_entries)
        if (std::string_view(e.name) == name) return set_setting_value(e, value);
    FAIL() << "no setting " << name;
}

// Plays the tracks one after the other, each in its own format, ends playback; returns the hash.
std::uint64_t play(const golden_case& c) {
    output_hash hash;
    std::vector<output_block> held_output;
    service_impl_t<hashing_processor> dsp;
    dsp.hash = &hash;
    dsp.held_output = &held_output;
    owning_block_list list;
    abort_callback_dummy abort;
    auto run = [&](std::uint32_t flags) {
        dsp.process(list, nullptr, flags, abort);
        hash_blocks(hash, held_output);
        std::vector<output_block> blocks;
        for (std::size_t i = 0; i < list.count(); ++i) {
            const owning_audio_block& b = list.at(i);
            blocks.push_back(
                {b.rate(), b.channel_count(),
                 std::vector<float>(b.data(), b.data() + std::size_t{b.frame_count()} * b.channel_count())});
        }
        held_output = std::move(blocks);
        if (!(flags & flag_track_end)) hash_blocks(hash, held_output);
    };
    std::uint32_t seed = 1;
    for (const track_shape& t : c.tracks) {
        const std::vector<float> samples = make_track(t, seed++);
        const auto frames = static_cast<std::int64_t>(samples.size() / t.channels);
        for (std::int64_t at = 0; at < frames;) {
            const std::int64_t n = std::min<std::int64_t>(c.host_block, frames - at);
            list.clear();
            list.append(samples.data() + at * t.channels, static_cast<std::uint32_t>(n), t.channels, t.rate);
            at += n;
            run(at >= frames ? flag_track_end : 0);
        }
    }
    list.clear();
    run(flag_playback_end);
    return hash.value();
}

void PrintTo(const golden_case& c, std::ostream* os) { *os << c.name; }

class golden_output : public ::testing::TestWithParam<golden_case> {
protected:
    settings_guard settings;
};

TEST_P(golden_output, is_bit_identical_to_the_recorded_output) {
    const golden_case& c = GetParam();
    for (const auto& [name, value] : c.settings) apply(name, value);
    const std::uint64_t h = play(c);
#if defined(_WIN64)
    const std::uint64_t want = c.hash_win64;
#elif defined(_WIN32)
    const std::uint64_t want = c.hash_win32;
#else
    const std::uint64_t want = c.hash;
#endif
    EXPECT_EQ(h, want) << std::hex << "hash 0x" << h << ", recorded 0x" << want;
}

// Loud music whose last seconds fall away, so that the overlap search has a point to find.
track_shape falling(std::uint32_t rate, std::uint32_t channels, double seconds) {
    return {rate, channels, seconds, 0.6f, 0.02f};
}
track_shape steady(std::uint32_t rate, std::uint32_t channels, double seconds, float amp) {
    return {rate, channels, seconds, amp, amp};
}

const golden_case cases[] = {
    {"first_start_settings_cd_blocks_of_4096",
     4096,
     {{"buffer_ms", 3000}},
     {falling(44100, 2, 8), {44100, 2, 6, 0.3f, 0.5f, 0.7, 1.3}, falling(44100, 2, 7), steady(44100, 2, 5, 0.4f)},
     0xade93f4b251deea8,
     0x4b81d014fc04b47,
     0x3ad4be8c56ef2408},
    {"crossfade_s_curves_48k_blocks_of_1000",
     1000,
     {{"buffer_ms", 4000},
      {"mode", 1},
      {"crossfade_ms", 2500},
      {"fadeout_curve", 2},
      {"fadeout_ms", 2000},
      {"fadein_curve", 2},
      {"fadein_ms", 2000},
      {"no_overlap_seamless", 0}},
     {falling(48000, 2, 7), steady(48000, 2, 6, 0.5f), falling(48000, 2, 6), steady(48000, 2, 3, 0.2f)},
     0x66e04a8527012773,
     0xd6effa3e0c6b4c74,
     0x20f23447f7a1d7a6},
    {"overlap_linear_fades_mono_22k_odd_blocks",
     333,
     {{"buffer_ms", 2500},
      {"fadeout_curve", 0},
      {"fadein_curve", 1},
      {"fadein_ms", 1500},
      {"no_overlap_seamless", 0},
      {"threshold", 60}},
     {falling(22050, 1, 6), {22050, 1, 5, 0.5f, 0.1f, 0.2, 0.5}, falling(22050, 1, 5), steady(22050, 1, 2, 0.3f)},
     0x244faf1c215e1c15,
     0xf88df45935a733ce,
     0xf88df45935a733ce},
    {"six_channels_96k_blocks_that_grow_the_ring",
     70000,
     {{"buffer_ms", 1000}, {"mode", 1}, {"crossfade_ms", 800}, {"fadein_curve", 0}, {"no_overlap_seamless", 0}},
     {falling(96000, 6, 4), steady(96000, 6, 3, 0.4f), falling(96000, 6, 3)},
     0x17a9b145ee05ba7f,
     0x7d24a813c7c50faa,
     0xe31093a4b514e0f3},
    {"single_frames_8k_short_tracks",
     1,
     {{"buffer_ms", 500}, {"fadeout_curve", 0}, {"no_overlap_seamless", 0}, {"cd_align", 0}},
     {falling(8000, 1, 2), {8000, 1, 1.5, 0.2f, 0.6f, 0.1, 0.3}, falling(8000, 1, 1)},
     0x62be2bdcc51d11de,
     0x875577665f44905a,
     0xe3bbbeec33e26563},
    {"format_changes_and_a_seamless_join",
     2048,
     {{"buffer_ms", 2000}, {"empty_buffer", 1}},
     {falling(44100, 2, 4),
      {44100, 2, 4, 0.02f, 0.4f},
      falling(48000, 2, 4),
      falling(44100, 1, 3),
      steady(44100, 2, 3, 0.3f)},
     0xe763c6e61d3f5094,
     0x75b907ded8c2ca6a,
     0xbe355634eafdb2f2},
    {"below_50_hz_no_level_is_measured",
     7,
     {{"buffer_ms", 2000}},
     {steady(40, 2, 20, 0.5f), steady(40, 2, 20, 0.5f)},
     0x1c1a0d5d3c90a525,
     0x1c1a0d5d3c90a525,
     0x1c1a0d5d3c90a525},
};

INSTANTIATE_TEST_SUITE_P(playlists, golden_output, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the engine benchmarks time must stay what they timed before.
template <typename Workload>
std::uint64_t workload_hash(int blocks) {
    output_hash hash;
    Workload w;
    for (int i = 0; i < blocks; ++i) {
        w.run_block();
        hash.add(w.output(), std::size_t{engine_workloads::frames} * engine_workloads::channels);
    }
    return hash.value();
}

TEST(golden_output_of_the_benchmarks, is_bit_identical_to_the_recorded_output) {
    settings_guard settings;
    // The same on every platform: these blocks are only copied, mixed and scaled by exact gains.
    constexpr std::uint64_t pass = 0x71cfd4d4790cd5a5, transition = 0x58e693e62901842a;
    const std::uint64_t h1 = workload_hash<engine_workloads::pass_through>(300);
    const std::uint64_t h2 = workload_hash<engine_workloads::fade_in_and_overlap>(300);
    EXPECT_EQ(h1, pass) << std::hex << "pass-through hash 0x" << h1;
    EXPECT_EQ(h2, transition) << std::hex << "transition hash 0x" << h2;
}

}  // namespace
