// BENCHMARK, not a test: a small timing harness for the builds that have no Google Benchmark
// (no mingw build of it is packaged), run under Wine for the 32-bit build. It times the same
// workloads as merivane-bench-engine and prints the same `ratio:` lines: each workload's frame rate,
// the median of several repetitions, over the baseline's. Each repetition times every workload in
// turn for a fixed time, so a change in the machine's load reaches all of them alike.
//
// Usage: merivane-bench-engine-ratios [--repetitions N] [--seconds S]   (S per workload and repetition)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/engine/engine_workloads.h"

namespace {

using clock_type = std::chrono::steady_clock;

// What a repetition times: a workload made once, then run block after block.
class timed_workload {
public:
    virtual ~timed_workload() = default;
    /// Runs `blocks` blocks; returns a value of the output, so that the work cannot be left out.
    virtual float run(int blocks) = 0;
};

template <typename Workload>
class timed : public timed_workload {
public:
    float run(int blocks) override {
        float seen = 0.0f;
        for (int i = 0; i < blocks; ++i) {
            w_.run_block();
            seen += w_.output()[i % engine_workloads::frames];
        }
        return seen;
    }

private:
    Workload w_;
};

// Frames per second of `w` over at least `seconds`, in batches that double until one takes 10 ms.
double frame_rate(timed_workload& w, double seconds, volatile float& sink) {
    int batch = 1;
    for (;;) {
        const auto start = clock_type::now();
        sink = sink + w.run(batch);
        if (std::chrono::duration<double>(clock_type::now() - start).count() >= 0.01 || batch >= (1 << 20)) break;
        batch *= 2;
    }
    long blocks = 0;
    const auto start = clock_type::now();
    double elapsed = 0.0;
    while (elapsed < seconds) {
        sink = sink + w.run(batch);
        blocks += batch;
        elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    }
    return static_cast<double>(blocks) * engine_workloads::frames / elapsed;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 5;
    double seconds = 0.3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) {
            repetitions = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(0.01, std::atof(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: merivane-bench-engine-ratios [--repetitions N] [--seconds S]\n");
            return 2;
        }
    }
    struct entry {
        const char* name;
        std::unique_ptr<timed_workload> workload;
        std::vector<double> rates;
    };
    entry entries[] = {
        {"baseline/delay_line", std::make_unique<timed<engine_workloads::delay_line>>(), {}},
        {"engine/pass_through", std::make_unique<timed<engine_workloads::pass_through>>(), {}},
        {"engine/fade_in_and_overlap", std::make_unique<timed<engine_workloads::fade_in_and_overlap>>(), {}},
    };
    volatile float sink = 0.0f;
    for (int r = 0; r < repetitions; ++r)
        for (entry& e : entries) e.rates.push_back(frame_rate(*e.workload, seconds, sink));
    for (entry& e : entries)
        std::printf("%-28s %8.1f M frames/s  (median of %d)\n", e.name, median(e.rates) / 1e6, repetitions);
    const double base = median(entries[0].rates);
    for (int k = 1; k < 3; ++k)
        std::printf("ratio: %.3f  %s / %s\n", median(entries[k].rates) / base, entries[k].name, entries[0].name);
    return 0;
}
