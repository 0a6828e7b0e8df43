// What one transition costs: a track end and its join on a processor that has played 60 s of stereo 44.1 kHz
// audio with a 10 s look-ahead, for the main settings. Each run starts from the same state (copied
// back untimed), and only the track end itself is timed. The `allocs` counter gives the heap
// allocations per track end once the processor's storage has grown to the transition's size.
// `join_with_seamless_test` times the join onto the next track's first block of 4096 frames, which
// carries the seamless test: the level test, or the spectral one (the old track's last second and the
// new track's first 1024 frames as mel bands).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/dsp_vorlend.h"
#include "player_api/service_impl.h"
#include "player_standin/audio_blocks.h"
#include "settings/settings.h"

namespace {

std::atomic<long> allocations{0};

constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t channels = 2;
constexpr std::uint32_t host_block = 4096;
constexpr int lookahead_ms = 10000;
constexpr int track_seconds = 60;

// The settings of one case, put back when it ends.
struct transition_settings {
    const char* name;
    int mode;
    int crossfade_ms;
    int fadeout_curve;
    int fadeout_ms;
    bool no_overlap_seamless;
    int fadein_curve;
    int fadein_ms;
};

constexpr transition_settings cases[] = {
    // At first start: overlap, the "Const dB/s" curve built but, under the seamless rule, not applied.
    {"first_start_settings", 0, 10000, 1, 1000, true, 0, 1000},
    {"overlap_linear_fades_1s", 0, 10000, 0, 1000, false, 0, 1000},
    {"crossfade_10s_s_curve_fades_10s", 1, 10000, 2, 10000, false, 2, 10000},
};

class settings_scope {
public:
    explicit settings_scope(const transition_settings& s) {
        for (std::size_t i = 0; i < saved_.size(); ++i) saved_[i] = setting_value(setting_entries[i]);
        cfg_buffer_ms = lookahead_ms;
        cfg_mode = s.mode;
        cfg_crossfade_ms = s.crossfade_ms;
        cfg_fadeout_curve = s.fadeout_curve;
        cfg_fadeout_ms = s.fadeout_ms;
        cfg_no_overlap_seamless = s.no_overlap_seamless;
        cfg_fadein_curve = s.fadein_curve;
        cfg_fadein_ms = s.fadein_ms;
    }
    ~settings_scope() {
        for (std::size_t i = 0; i < saved_.size(); ++i) set_setting_value(setting_entries[i], saved_[i]);
    }
    settings_scope(const settings_scope&) = delete;
    settings_scope& operator=(const settings_scope&) = delete;

private:
    std::array<int, std::size(setting_entries)> saved_{};
};

// A music-like level: a tone whose loudness drifts slowly, so the level history is not flat.
void fill_block(owning_audio_block& block, std::int64_t first_frame) {
    std::vector<float> s(std::size_t{host_block} * channels);
    for (std::uint32_t f = 0; f < host_block; ++f) {
        const double t = static_cast<double>(first_frame + f) / rate;
        const double v = (0.3 + 0.2 * std::sin(0.7 * t)) * std::sin(2 * 3.14159265358979 * 440 * t);
        for (std::uint32_t c = 0; c < channels; ++c) s[f * channels + c] = static_cast<float>(v);
    }
    block.assign(s.data(), host_block, channels, rate);
}

void track_end(benchmark::State& state) {
    const transition_settings& s = cases[state.range(0)];
    state.SetLabel(s.name);
    settings_scope settings(s);

    service_impl_t<dsp_vorlend> played;
    owning_audio_block block;
    abort_callback_dummy abort;
    for (std::int64_t at = 0; at < std::int64_t{track_seconds} * rate; at += host_block) {
        fill_block(block, at);
        played.on_block(block, abort);
    }
    service_impl_t<dsp_vorlend> p;
    static_cast<dsp_vorlend&>(p) = played;
    // The join is made when what follows the end comes; here, with nothing after it.
    p.on_track_end(abort);
    p.settle_track_end(nullptr);  // grows the profile and the curves to this transition's size

    long allocs = 0;
    for (auto _ : state) {
        static_cast<dsp_vorlend&>(p) = played;
        const long before = allocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        p.on_track_end(abort);
        p.settle_track_end(nullptr);
        const auto stop = std::chrono::steady_clock::now();
        allocs += allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(p.overlap_left);
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.counters["overlap_ms"] = static_cast<double>(p.overlap_left) * 1000.0 / rate;
    state.counters["faded_ms"] =
        static_cast<double>(p.last_transition().fadeout_applied ? p.last_transition().fade_steps * 20 : 0);
}

BENCHMARK(track_end)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The join at the first start settings, by the level test (0) or the spectral test (1): the track end
// and the next track's first block, which makes the join and the test, timed together.
void join_with_seamless_test(benchmark::State& state) {
    const bool spectrum = state.range(0) == 1;
    state.SetLabel(spectrum ? "spectrum" : "level");
    settings_scope settings(cases[0]);
    cfg_mode = 1;  // a crossfade of 10 s: every join has an overlap for the test to cancel
    cfg_seamless_test = spectrum ? 1 : 0;

    service_impl_t<dsp_vorlend> played;
    owning_audio_block block;
    abort_callback_dummy abort;
    std::int64_t at = 0;
    for (; at < std::int64_t{track_seconds} * rate; at += host_block) {
        fill_block(block, at);
        played.on_block(block, abort);
    }
    // Copied into the timed processor, the storage sized for this format is copied into storage of its size.
    played.spectrum.prepare(rate, channels);
    owning_audio_block next;
    fill_block(next, at);  // the stream goes on: a seamless join
    service_impl_t<dsp_vorlend> p;
    static_cast<dsp_vorlend&>(p) = played;
    p.on_track_end(abort);
    p.on_block(next, abort);  // sizes the spectral test's storage for this format

    long allocs = 0;
    for (auto _ : state) {
        static_cast<dsp_vorlend&>(p) = played;
        fill_block(next, at);
        const long before = allocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        p.on_track_end(abort);
        p.on_block(next, abort);
        const auto stop = std::chrono::steady_clock::now();
        allocs += allocations.load(std::memory_order_relaxed) - before;
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.counters["seamless"] = p.last_transition().seamless_test.seamless ? 1 : 0;
    state.counters["ratio"] = p.last_transition().seamless_test.ratio;
}

BENCHMARK(join_with_seamless_test)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Counts every allocation of the program. The heap calls stay out of line, so the compiler does
// not pair an inlined malloc with the replaced delete.
namespace {
[[gnu::noinline]] void* heap_take(std::size_t n) { return std::malloc(n ? n : 1); }
[[gnu::noinline]] void heap_give(void* p) { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = heap_take(n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { heap_give(p); }
void operator delete(void* p, std::size_t) noexcept { heap_give(p); }

BENCHMARK_MAIN();
