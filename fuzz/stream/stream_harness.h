#pragma once
// The processor's whole operation stream, decoded from arbitrary bytes: blocks
// of any format and content, track ends with or without a tag, playback ends,
// flushes, setting changes and new processors, each checked as it runs.

#include <cstddef>
#include <cstdint>

/// Bounds of one run, so that any input finishes quickly.
struct stream_limits {
    std::int64_t sample_budget = 1'500'000;    ///< samples of audio per input, all blocks together
    std::int64_t ring_sample_cap = 1'200'000;  ///< blocks whose ring would need more samples are left out
    int max_ops = 4096;                        ///< operations per input
    double call_seconds = 0.0;                 ///< longest `process` call allowed; 0 for no limit
};

/// Runs the operations encoded in `data` and aborts with a message at the first broken check.
void run_stream(const std::uint8_t* data, std::size_t size, const stream_limits& limits);
