// Steady-state cost of `on_block`, stereo 44.1 kHz in blocks of 4096 frames with a 10 s look-ahead,
// against a plain delay line that copies each block into a ring and back out. Two engine cases:
// a plain pass-through, and a transition with a fade-in curve running and an overlap pending.
// After the runs one `ratio:` line per engine case gives its frame rate over the baseline's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/engine/engine_workloads.h"

namespace {

// Times `run_block` of a workload; the items are frames.
template <typename Workload>
void run(benchmark::State& state) {
    Workload w;
    for (auto _ : state) {
        w.run_block();
        benchmark::DoNotOptimize(w.output());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * engine_workloads::frames);
}

BENCHMARK(run<engine_workloads::delay_line>)->Name("baseline/delay_line");
BENCHMARK(run<engine_workloads::pass_through>)->Name("engine/pass_through");
BENCHMARK(run<engine_workloads::fade_in_and_overlap>)->Name("engine/fade_in_and_overlap");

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
