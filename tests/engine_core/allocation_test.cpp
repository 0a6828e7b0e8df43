// The audio path allocates only when the ring or a sequence must grow. This program replaces the
// global allocator with a counting one, so it is kept apart from the other tests.
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include "tests/engine_core/support.h"

// The replaced operators pair malloc with free; the compiler, seeing a new-expression end in free
// after inlining, would warn about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

#if defined(__SANITIZE_ADDRESS__)
// A ring no memory can hold must fail as an allocation; the sanitizer's allocator would abort instead.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace core_test {
namespace {

struct allocation_fixture : testing::Test {
    settings_guard settings;
    processor_ref<> p = make_processor();
    block_data signal = make_block(44100, 2, 4096, [](std::int64_t f, std::uint32_t c) {
        return 0.25f + 0.0001f * static_cast<float>((f * 7 + c) % 100);
    });
    owning_audio_block block{signal.samples.data(), 4096, 2, 44100};
    abort_callback_dummy abort;

    // Runs `blocks` blocks through `on_block`; every allocation must come with a grown ring or history.
    void expect_no_allocation_but_growth(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            block.assign(signal.samples.data(), 4096, 2, 44100);
            const std::size_t levels = p->block_powers.capacity();
            const std::size_t storage = p->ring.capacity();
            const long before = allocations.load();
            p->on_block(block, abort);
            const long made = allocations.load() - before;
            const bool grew = p->block_powers.capacity() != levels || p->ring.capacity() != storage;
            if (!grew) {
                ASSERT_EQ(made, 0) << "block " << i;
            }
        }
    }
};

// The level history grows only as long as a track end may read it (the look-ahead and 10 s before):
// a track of any length, or a stream that never ends, then plays on without a single allocation.
TEST_F(allocation_fixture, SteadyPassThroughStopsAllocatingOnceTheLevelHistoryIsFull) {
    expect_no_allocation_but_growth(3000);  // 4.6 minutes, over four times the history kept
    ASSERT_FALSE(HasFatalFailure());
    const long before = allocations.load();
    const std::size_t levels = p->block_powers.capacity();
    expect_no_allocation_but_growth(3000);
    EXPECT_EQ(allocations.load(), before);
    EXPECT_EQ(p->block_powers.capacity(), levels);
    EXPECT_LE(p->block_powers.capacity(), 4 * static_cast<std::size_t>(p->levels_kept()));
}

TEST_F(allocation_fixture, FadeInAndOverlapAllocateNothing) {
    expect_no_allocation_but_growth(200);
    ASSERT_FALSE(HasFatalFailure());
    // As a track end leaves it: a region of 3 s pending and a fade-in of 2 s running.
    const std::int64_t x = 3 * 44100;
    p->buffered -= x;
    p->write_pos = (p->write_pos - x + p->ring_capacity) % p->ring_capacity;
    p->overlap_left = x;
    p->hold = 0;
    p->fadein_curve.assign(100, -6.0);
    p->compute_fadein_gains();
    p->fadein_pos = 0;
    p->fadein_block_pos = 0;
    p->fadein_gain = 0.01f;
    expect_no_allocation_but_growth(100);
    EXPECT_EQ(p->overlap_left, 0);
    EXPECT_EQ(p->fadein_pos, 100u);
}

// Only a stored blob can bring such a look-ahead: the ring cannot be had, the block's call fails with
// the standard allocation failure, and the processor is left as it was, without a ring.
TEST(Allocation, ALookAheadNoMemoryCanHoldFailsAsAnAllocation) {
    settings_guard settings;
    cfg_buffer_ms = std::numeric_limits<int>::max();
    auto p = make_processor();
    const block_data b = constant_block(384000, 8, 1000, 0.5f);
    owning_audio_block block(b.samples.data(), 1000, 8, 384000);
    abort_callback_dummy abort;
    EXPECT_THROW(p->on_block(block, abort), std::bad_alloc);
    EXPECT_EQ(p->ring_capacity, 0);
    EXPECT_EQ(p->buffered, 0);
    EXPECT_TRUE(ring_invariants(*p));
}

}  // namespace
}  // namespace core_test
