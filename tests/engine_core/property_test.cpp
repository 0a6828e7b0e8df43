// Random streams through the driver: block sizes from 1 to 70000 frames, formats from 8 kHz to
// 384 kHz with 1 to 8 channels, format changes, ends of playback, pending overlap regions that a
// format change or an end of playback must give back, and host flushes. After every operation the
// ring invariants hold; every frame that goes in comes out once, in order, unchanged, in its own format.
#include <random>
#include <string>

#include "tests/engine_core/support.h"

namespace core_test {
namespace {

// Checks the ring after every operation of the engine, including those it makes itself.
class checked_processor : public dsp_vorlend {
public:
    bool on_block(audio_block& block, abort_callback& abort) override {
        const std::size_t storage = ring.size();
        const bool kept = dsp_vorlend::on_block(block, abort);
        check("on_block", storage);
        return kept;
    }
    void on_playback_end(abort_callback& abort) override {
        const std::size_t storage = ring.size();
        dsp_vorlend::on_playback_end(abort);
        check("on_playback_end", storage);
    }
    void flush() override {
        const std::size_t storage = ring.size();
        dsp_vorlend::flush();
        check("flush", storage);
    }

    /// The first broken invariant seen, or empty.
    std::string failure;

private:
    void check(const char* operation, std::size_t storage_before) {
        if (!failure.empty()) return;
        const testing::AssertionResult ok = ring_invariants(*this);
        if (!ok)
            failure = std::string("after ") + operation + ": " + ok.message();
        else if (ring.size() < storage_before)
            failure = std::string("after ") + operation + ": the ring storage shrank";
    }
};

struct format {
    std::uint32_t rate;
    std::uint32_t channels;
};

class stream_runner {
public:
    stream_runner(std::uint64_t seed, bool host_flushes) : rng_(seed), host_flushes_(host_flushes) {
        const int lookaheads[] = {-40, 0, 10, 75, 300};
        cfg_buffer_ms = lookaheads[pick(0, 4)];
        cfg_enabled = true;
        p_ = make_processor<checked_processor>();
        change_format();
    }

    void run(int operations) {
        for (int op = 0; op < operations && !testing::Test::HasFailure(); ++op) {
            const int roll = pick(0, 99);
            if (pending_region_) {
                // Only a format change, an end of playback or a flush may follow: a block in the
                // same format would be mixed onto the region, which this test does not follow.
                if (roll < 40)
                    end_playback();
                else if (roll < 80 || !host_flushes_)
                    format_change();
                else
                    host_flush();
            } else if (roll < 6) {
                end_playback();
            } else if (roll < 12) {
                format_change();
            } else if (roll < 16 && p_->buffered > 0) {
                carve_region();
            } else if (host_flushes_ && roll < 20) {
                host_flush();
            } else {
                std::vector<block_data> batch;
                for (int i = pick(1, 3); i > 0; --i) batch.push_back(src_.next(fmt_.rate, fmt_.channels, block_size()));
                send(batch, 0);
            }
            ASSERT_EQ(p_->failure, "") << "seed operation " << op;
        }
        end_playback();
        EXPECT_EQ(sink_.frames(), src_.frames());
        EXPECT_EQ(p_->failure, "");
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::int64_t block_size() {
        const int roll = pick(0, 9);
        if (roll < 6) return pick(1, 2000);
        if (roll < 9) return pick(2000, 12000);
        return pick(12000, 70000);
    }

    void change_format() {
        const std::uint32_t common[] = {8000, 11025, 22050, 44100, 48000, 88200, 96000, 192000, 384000};
        fmt_.rate = pick(0, 2) == 0 ? static_cast<std::uint32_t>(pick(8000, 384000)) : common[pick(0, 8)];
        fmt_.channels = static_cast<std::uint32_t>(pick(1, 8));
        sink_.expect_format(src_.frames(), fmt_.rate, fmt_.channels);
    }

    void send(const std::vector<block_data>& batch, std::uint32_t flags) {
        for (const block_data& b : process_batch(*p_, batch, flags)) ASSERT_TRUE(sink_.take(b));
        ASSERT_TRUE(ring_invariants(*p_));
    }

    void end_playback() {
        std::vector<block_data> batch;
        if (!pending_region_ && pick(0, 1)) batch.push_back(src_.next(fmt_.rate, fmt_.channels, block_size()));
        send(batch, flag_playback_end);
        EXPECT_EQ(p_->buffered, 0);
        EXPECT_EQ(p_->overlap_left, 0);
        pending_region_ = false;
    }

    void format_change() {
        const format old = fmt_;
        do change_format();
        while (fmt_.rate == old.rate && fmt_.channels == old.channels);
        send({src_.next(fmt_.rate, fmt_.channels, block_size())}, 0);
        pending_region_ = false;
    }

    // As a track end would: the end of the held audio becomes a region that waits for the next track.
    void carve_region() {
        const std::int64_t x = std::uniform_int_distribution<std::int64_t>(1, p_->buffered)(rng_);
        p_->buffered -= x;
        p_->write_pos = (p_->write_pos - x + p_->ring_capacity) % p_->ring_capacity;
        p_->overlap_left = x;
        p_->hold = 0;
        ASSERT_TRUE(ring_invariants(*p_));
        pending_region_ = true;
    }

    // A flush drops what is held, by design: exactly the frames that went in and did not come out.
    void host_flush() {
        EXPECT_EQ(p_->buffered + p_->overlap_left, src_.frames() - sink_.frames());
        sink_.skip(src_.frames() - sink_.frames());
        p_->flush();
        EXPECT_EQ(p_->latency_seconds(), 0.0);
        pending_region_ = false;
    }

    std::mt19937_64 rng_;
    bool host_flushes_;
    processor_ref<checked_processor> p_;
    format fmt_{};
    token_source src_;
    token_sink sink_;
    bool pending_region_ = false;
};

TEST(RingProperty, EveryFrameComesOutOnceInOrderInItsOwnFormat) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        settings_guard settings;
        stream_runner(seed, false).run(120);
        if (HasFailure()) break;
    }
}

TEST(RingProperty, HostFlushDropsExactlyTheHeldFrames) {
    for (std::uint64_t seed = 101; seed <= 108; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        settings_guard settings;
        stream_runner(seed, true).run(120);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace core_test
