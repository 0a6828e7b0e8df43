#pragma once
// Shared fixtures of the processor-core tests: a guard for the global settings,
// processors, batches through the driver, tokenised audio and the ring invariants.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/dsp_vorlend.h"
#include "player_api/service_impl.h"
#include "player_standin/audio_blocks.h"
#include "settings/settings.h"
#include "tests/support/settings_guard.h"

namespace core_test {
using test_support::settings_guard;

/// A counted processor of type `T` (a `dsp_vorlend` or a test subclass), holding one reference.
template <typename T = dsp_vorlend>
class processor_ref {
public:
    /// A new processor built from the current settings.
    processor_ref() : ptr_(new service_impl_t<T>()) {}
    T& operator*() const { return *ptr_.get(); }
    T* operator->() const { return ptr_.get(); }

private:
    service_ptr_t<T> ptr_;
};

/// A new processor of type `T`, built from the current settings.
template <typename T = dsp_vorlend>
processor_ref<T> make_processor() {
    return processor_ref<T>();
}

/// A processor whose track end only empties the ring: drives `emit_buffered` through the driver.
class emit_probe : public dsp_vorlend {
public:
    void on_track_end(abort_callback&) override { emit_buffered(); }
};

/// One block handed to the processor or returned by it.
struct block_data {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t mask = 0;  ///< speaker mask of a returned block
    std::vector<float> samples;
    std::int64_t frames() const { return channels ? static_cast<std::int64_t>(samples.size() / channels) : 0; }
};

/// A block of `frames` frames whose sample (frame f, channel c) is `value(f, c)`.
block_data make_block(std::uint32_t rate, std::uint32_t channels, std::int64_t frames,
                      const std::function<float(std::int64_t, std::uint32_t)>& value);
/// A block of `frames` frames holding `level` in every sample.
block_data constant_block(std::uint32_t rate, std::uint32_t channels, std::int64_t frames, float level);

/// Runs one `process` call with `in` and `flags`; returns the blocks left in the list, in order.
std::vector<block_data> process_batch(dsp_vorlend& p, const std::vector<block_data>& in, std::uint32_t flags = 0);

/// The sample that marks channel `c` of stream frame `k`: audible, exact, distinct within 2^21 frames.
float token(std::int64_t k, std::uint32_t c);

/// Hands out consecutive tokenised frames.
class token_source {
public:
    /// The next `frames` frames of the stream in the given format.
    block_data next(std::uint32_t rate, std::uint32_t channels, std::int64_t frames);
    /// Frames handed out so far.
    std::int64_t frames() const { return next_; }

private:
    std::int64_t next_ = 0;
};

/// Checks that returned blocks carry the source's frames once each, in order, unchanged and in their
/// own format. The format of every source frame is looked up from the runs recorded with `expect_format`.
class token_sink {
public:
    /// Source frames from `first` on are in this format (until the next call).
    void expect_format(std::int64_t first, std::uint32_t rate, std::uint32_t channels);
    /// Consumes one returned block; fails at its first wrong frame.
    testing::AssertionResult take(const block_data& block);
    /// Marks `frames` source frames as dropped (for example by a host flush).
    void skip(std::int64_t frames) { next_ += frames; }
    /// Frames received (or skipped) so far.
    std::int64_t frames() const { return next_; }

private:
    struct run {
        std::int64_t first;
        std::uint32_t rate;
        std::uint32_t channels;
    };
    const run& format_of(std::int64_t k) const;
    std::vector<run> runs_;
    std::int64_t next_ = 0;
};

/// The ring invariants that every engine operation keeps.
testing::AssertionResult ring_invariants(const dsp_vorlend& p);

/// Puts the processor into a running state in `rate`/`channels` with a ring of `capacity` frames
/// (0: the size the next block would give it) and the given positions, as a test starting point.
void set_ring(dsp_vorlend& p, std::uint32_t rate, std::uint32_t channels, std::int64_t capacity, std::int64_t read_pos,
              std::int64_t buffered, std::int64_t overlap_left);
/// Writes `frames` frames into the ring from ring frame `at` on, wrapping at `ring_capacity`.
void write_ring(dsp_vorlend& p, std::int64_t at, std::int64_t frames,
                const std::function<float(std::int64_t, std::uint32_t)>& value);
/// Sample (frame, channel) of the ring.
float& ring_sample(dsp_vorlend& p, std::int64_t frame, std::uint32_t channel);

/// All samples of `blocks`, concatenated.
std::vector<float> concat(const std::vector<block_data>& blocks);

}  // namespace core_test
