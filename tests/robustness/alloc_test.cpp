// Allocation on the audio path, counted by a replaced global operator new.
// A warmed-up processor allocates in `on_block` only when the level history
// must grow, and `on_track_end` reuses the storage of its sequences; an
// allocation that fails leaves the processor consistent and usable.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "tests/robustness/session.h"

namespace {

// Counting is switched on only around the engine's handlers; the player's list pauses it
// while it makes and recycles blocks, which are the host's storage, not the engine's.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local std::size_t fail_from = 0;  // 0: never fail; else fail requests of at least this many bytes

void* counted_alloc(std::size_t size) {
    if (counting) {
        ++allocations;
        if (fail_from != 0 && size >= fail_from) throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

class pause_counting {
public:
    pause_counting() : was_(counting) { counting = false; }
    ~pause_counting() { counting = was_; }

private:
    bool was_;
};

// A block list whose own work is not counted.
class host_list final : public block_list {
public:
    std::size_t count() const override { return inner_.count(); }
    audio_block* item(std::size_t i) override { return inner_.item(i); }
    void remove_at(std::size_t i) override {
        pause_counting p;
        inner_.remove_at(i);
    }
    audio_block* insert_new(std::size_t i, std::size_t hint) override {
        pause_counting p;
        return inner_.insert_new(i, hint);
    }
    owning_block_list& inner() { return inner_; }

private:
    owning_block_list inner_;
};

// Counts allocations made inside the processor's handlers, and notes which of them came with a
// growth of the level history.
class counted_processor : public checked_processor {
public:
    long block_allocs = 0;              ///< allocations in `on_block` since the last reset
    long block_allocs_unexplained = 0;  ///< of those, in calls that grew neither the history nor the ring
    long growing_blocks = 0;            ///< `on_block` calls that allocated
    long track_end_allocs = 0;          ///< allocations in the last join made at a track end

    bool on_block(audio_block& block, abort_callback& abort) override {
        const std::size_t history = block_powers.capacity();
        const std::size_t ring_size = ring.capacity();
        const long before = allocations;
        joining_allocs_ = 0;
        counting = true;
        const bool kept = checked_processor::on_block(block, abort);
        counting = false;
        // The join of the last track's end, made at this block, is counted as a track end.
        const long made = allocations - before - joining_allocs_;
        if (made > 0) {
            ++growing_blocks;
            block_allocs += made;
            if (block_powers.capacity() == history && ring.capacity() == ring_size) block_allocs_unexplained += made;
        }
        return kept;
    }

    void settle_track_end(const audio_block* next) override {
        if (!end_pending()) return checked_processor::settle_track_end(next);
        const long before = allocations;
        const bool was_counting = counting;
        counting = true;
        checked_processor::settle_track_end(next);
        counting = was_counting;
        track_end_allocs = allocations - before;
        joining_allocs_ += track_end_allocs;
    }

private:
    long joining_allocs_ = 0;
};

struct shape {
    int mode, fadeout_curve, fadein_curve, fadeout_param, fadein_param;
    bool seamless_rule, empty_buffer, cd_align;
    int seamless_test = 0;  // index into `seamless_test_names`
};

// Four kinds of transition, taken in turn.
const shape shapes[] = {
    {0, 1, 0, 0, 0, true, false, true},      // the settings at first start
    {1, 2, 2, 40, 30, false, true, false},   // crossfade, S-curves, empty buffer
    {0, 0, 1, 0, 60, false, false, true},    // overlap with a linear fade-out that is applied
    {1, 1, 0, 0, 0, true, false, false, 1},  // crossfade judged by the spectral test
};

void use(const shape& s) {
    cfg_mode = s.mode;
    cfg_fadeout_curve = s.fadeout_curve;
    cfg_fadein_curve = s.fadein_curve;
    cfg_fadeout_param = s.fadeout_param;
    cfg_fadein_param = s.fadein_param;
    cfg_no_overlap_seamless = s.seamless_rule;
    cfg_empty_buffer = s.empty_buffer;
    cfg_cd_align = s.cd_align;
    cfg_seamless_test = s.seamless_test;
    cfg_crossfade_ms = 3000;
    cfg_fadeout_ms = 2000;
    cfg_fadein_ms = 1500;
}

class driver {
public:
    driver() {
        proc_ = new service_impl_t<counted_processor>();
        proc_->add_ref();
        proc_->expect_finite(true);
    }
    ~driver() { proc_->release(); }

    counted_processor& proc() { return *proc_; }

    void block(std::uint32_t frames, float level, std::uint32_t flags = 0) {
        {
            pause_counting p;
            list_.inner().clear();
            sound_.fill(samples_, frames, 2, 44100, level);
            list_.inner().append(samples_.data(), frames, 2, 44100);
        }
        proc_->watch_list(&list_);
        proc_->process(list_, nullptr, flags, abort_);
        proc_->watch_list(nullptr);
        proc_->check_ledger("process");
    }

    // A track of `seconds` seconds in blocks of random sizes, loud, then fading for its last 2 s.
    void track(double seconds, std::mt19937& rng) {
        std::uniform_int_distribution<std::uint32_t> size(200, 8192);
        const auto total = static_cast<std::int64_t>(seconds * 44100);
        for (std::int64_t at = 0; at < total;) {
            const std::uint32_t n = size(rng);
            block(n, total - at > 2 * 44100 ? 0.5f : 0.02f);
            at += n;
        }
        proc_->watch_list(&list_);
        {
            pause_counting p;
            list_.inner().clear();
        }
        proc_->process(list_, nullptr, flag_track_end, abort_);
        proc_->watch_list(nullptr);
    }

private:
    service_impl_t<counted_processor>* proc_ = nullptr;
    host_list list_;
    std::vector<float> samples_;
    test_sound sound_;
    abort_callback_dummy abort_;
};

TEST(AudioPathAllocation, WarmProcessorAllocatesOnlyToGrowTheHistory) {
    first_start_settings restore;
    driver d;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> length(30.0, 50.0);

    // Warm-up: the largest block the player will send, and one track of each shape at the longest length.
    d.block(16384, 0.5f);
    for (const shape& s : shapes) {
        use(s);
        d.track(50.0, rng);
    }

    // Ten minutes of audio with transitions, after which nothing may have grown behind our back.
    double played = 0.0;
    int transitions = 0;
    int spectral_joins = 0;
    for (int t = 0; played < 600.0; ++t) {
        const shape& s = shapes[t % std::size(shapes)];
        use(s);
        const double seconds = length(rng);
        d.proc().block_allocs = d.proc().block_allocs_unexplained = d.proc().growing_blocks = 0;
        d.track(seconds, rng);
        played += seconds;
        ++transitions;
        SCOPED_TRACE(transitions);
        EXPECT_EQ(d.proc().block_allocs_unexplained, 0) << "on_block allocated without growing the history";
        EXPECT_LE(d.proc().growing_blocks, 4) << "the history grew more than a handful of times in one track";
        EXPECT_EQ(d.proc().track_end_allocs, 0) << "on_track_end did not reuse its sequences";
        // The join at this track's start was made with its shape's settings.
        const seamless_test_facts& test = d.proc().last_transition().seamless_test;
        if (s.seamless_test == 1) spectral_joins += test.kind == seamless_test_kind::spectrum && test.measured;
    }
    EXPECT_GE(transitions, 12);
    EXPECT_GE(spectral_joins, 3) << "the spectral test was not made: it was not shown to allocate nothing";
}

TEST(AudioPathAllocation, ColdProcessorGrowsTheHistoryAHandfulOfTimesPerTrack) {
    first_start_settings restore;
    driver d;
    std::mt19937 rng(5);
    d.proc().block_allocs = d.proc().block_allocs_unexplained = d.proc().growing_blocks = 0;
    // The first block allocates the ring; every other allocation of the track grows the history.
    d.block(1024, 0.5f);
    const long ring_allocs = d.proc().block_allocs;
    d.proc().block_allocs_unexplained = 0;
    d.track(60.0, rng);
    EXPECT_GT(ring_allocs, 0);
    EXPECT_EQ(d.proc().block_allocs_unexplained, 0);
    EXPECT_LE(d.proc().growing_blocks, 16);  // a doubling vector reaches 3000 levels in about a dozen steps
}

TEST(AudioPathAllocation, FailedRingGrowthLeavesTheProcessorUsable) {
    first_start_settings restore;
    cfg_buffer_ms = 2000;
    driver d;
    for (int i = 0; i < 40; ++i) d.block(4096, 0.5f);
    const std::int64_t held = d.proc().held();
    ASSERT_GT(held, 0);

    // A block larger than the headroom must grow the ring; the allocation fails.
    fail_from = 1 << 20;
    EXPECT_THROW(d.block(60000, 0.5f), std::bad_alloc);
    fail_from = 0;
    d.proc().check_state("after the failed growth");
    EXPECT_EQ(d.proc().held(), held) << "held audio was lost or invented by the failed growth";

    // The processor goes on: the same block now fits, and all audio comes out at the end of playback.
    d.block(60000, 0.5f);
    for (int i = 0; i < 10; ++i) d.block(4096, 0.5f);
    d.block(1024, 0.5f, flag_playback_end);
    EXPECT_EQ(d.proc().held(), 0);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
