// Steady-state cost of `on_block`, stereo 44.1 kHz in blocks of 4096 frames with a 10 s look-ahead,
// against a plain delay line that copies each block into a ring and back out. Two engine cases:
// a plain pass-through, and a transition with a fade-in curve running and an overlap pending.
// After the runs one `ratio:` line per engine case gives its frame rate over the baseline's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/dsp_vorlend.h"
#include "player_api/service_impl.h"
#include "player_standin/audio_blocks.h"
#include "settings/settings.h"

namespace {

constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t channels = 2;
constexpr std::int64_t frames = 4096;
constexpr int lookahead_ms = 10000;
constexpr std::int64_t lookahead_frames = std::int64_t{rate} * lookahead_ms / 1000;
constexpr std::int64_t ring_frames = lookahead_frames + 2 * 8192;  // what the engine's ring holds

std::vector<float> test_signal() {
    std::vector<float> s(static_cast<std::size_t>(frames) * channels);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    return s;
}

// A processor built with the benchmark's look-ahead, the setting put back afterwards.
class processor {
public:
    processor() {
        const int saved = cfg_buffer_ms.get();
        cfg_buffer_ms = lookahead_ms;
        p_ = new service_impl_t<dsp_vorlend>();
        p_->add_ref();
        cfg_buffer_ms = saved;
    }
    ~processor() { p_->release(); }
    processor(const processor&) = delete;
    processor& operator=(const processor&) = delete;
    dsp_vorlend& operator*() const { return *p_; }
    dsp_vorlend* operator->() const { return p_; }

private:
    dsp_vorlend* p_;
};

// A processor whose delay is built up: every further block passes.
struct running_engine {
    processor p;
    std::vector<float> in = test_signal();
    owning_audio_block block{in.data(), frames, channels, rate};
    abort_callback_dummy abort;

    running_engine() {
        while (p->hold < lookahead_frames) p->on_block(block, abort);
        for (int i = 0; i < 8; ++i) p->on_block(block, abort);
    }
    void run_block() {
        p->on_block(block, abort);
        benchmark::DoNotOptimize(block.samples());
        benchmark::ClobberMemory();
    }
};

void baseline_delay_line(benchmark::State& state) {
    const std::vector<float> in = test_signal();
    std::vector<float> out(in.size());
    std::vector<float> ring(static_cast<std::size_t>(ring_frames) * channels);
    std::int64_t write = lookahead_frames;
    std::int64_t read = 0;
    auto copy = [](float* dst, const float* src, std::int64_t n) {
        std::memcpy(dst, src, static_cast<std::size_t>(n) * channels * sizeof(float));
    };
    for (auto _ : state) {
        const std::int64_t w1 = std::min(frames, ring_frames - write);
        copy(ring.data() + write * channels, in.data(), w1);
        copy(ring.data(), in.data() + w1 * channels, frames - w1);
        write = (write + frames) % ring_frames;
        const std::int64_t r1 = std::min(frames, ring_frames - read);
        copy(out.data(), ring.data() + read * channels, r1);
        copy(out.data() + r1 * channels, ring.data(), frames - r1);
        read = (read + frames) % ring_frames;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void engine_pass_through(benchmark::State& state) {
    running_engine engine;
    for (auto _ : state) engine.run_block();
    state.SetItemsProcessed(state.iterations() * frames);
}

// A transition in progress: 5 s of the old track pending as an overlap region and a long
// fade-in curve running. Both are re-armed before they run out, so every block is mixed,
// faded and passed on. The curve's gains are tiny so that the audio fed back into the
// processor block after block does not grow; the work per sample does not depend on them.
void engine_fade_in_and_overlap(benchmark::State& state) {
    running_engine engine;
    processor& p = engine.p;
    constexpr std::int64_t region = 5 * rate;
    p->fadein_curve.resize(20000);
    for (std::size_t i = 0; i < p->fadein_curve.size(); ++i) p->fadein_curve[i] = i % 2 ? -190.0 : -200.0;
    auto arm = [&] {
        p->take_back_overlap();
        p->buffered -= region;
        p->write_pos = (p->write_pos - region + p->ring_capacity) % p->ring_capacity;
        p->overlap_left = region;
        p->hold = 0;
    };
    arm();
    for (auto _ : state) {
        if (p->overlap_left < frames) arm();
        if (p->fadein_pos >= p->fadein_curve.size()) p->fadein_pos = 0;
        engine.run_block();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

BENCHMARK(baseline_delay_line)->Name("baseline/delay_line");
BENCHMARK(engine_pass_through)->Name("engine/pass_through");
BENCHMARK(engine_fade_in_and_overlap)->Name("engine/fade_in_and_overlap");

// Keeps the frame rate of every benchmark for the ratio lines: its median when it was repeated.
class rate_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) continue;
            const std::string name = run.run_name.str();
            if (median || !medians.count(name)) rates[name] = it->second.value;
            if (median) medians.insert(name);
        }
    }
    std::set<std::string> medians;
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto base = reporter.rates.find("baseline/delay_line");
    if (base == reporter.rates.end() || base->second <= 0) return 0;
    for (const char* name : {"engine/pass_through", "engine/fade_in_and_overlap"}) {
        const auto it = reporter.rates.find(name);
        if (it != reporter.rates.end())
            std::printf("ratio: %.3f  %s / baseline/delay_line\n", it->second / base->second, name);
    }
    return 0;
}
