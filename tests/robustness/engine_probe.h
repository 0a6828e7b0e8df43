#pragma once
// A processor that checks itself around every handler: the ring invariants,
// the formats of the blocks it hands out, and a ledger in which every frame
// that went in is accounted for as played, still held, dropped as leading
// silence, trimmed as trailing silence, mixed onto an overlap region or
// dropped by a flush. Shared by the stream fuzzer and the robustness tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/dsp_vorlend.h"
#include "player_api/audio.h"

/// Where each frame that went into a processor ended up, in frames.
struct frame_ledger {
    std::int64_t in = 0;       ///< frames of usable blocks handed to `on_block`
    std::int64_t out = 0;      ///< frames of blocks passed on or inserted
    std::int64_t trimmed = 0;  ///< trailing silence cut at track ends
    std::int64_t mixed = 0;    ///< frames of next tracks added onto overlap regions
    std::int64_t dropped = 0;  ///< frames held when a flush (host's, format change, playback end) came
};

/// Prints what failed and where, then aborts: a fuzzer records the input, a test fails.
[[noreturn]] inline void probe_fail(const char* where, const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "engine probe: %s: %s (%lld vs %lld)\n", where, what, a, b);
    std::fflush(stderr);
    std::abort();
}

#define PROBE_CHECK(cond, where, a, b)                                                               \
    do {                                                                                             \
        if (!(cond)) probe_fail(where, #cond, static_cast<long long>(a), static_cast<long long>(b)); \
    } while (0)

/// A `dsp_vorlend` whose handlers check the state before and after they run.
class checked_processor : public dsp_vorlend {
public:
    /// The list handed to the running `process` call, so inserted blocks can be counted.
    void watch_list(block_list* list) { list_ = list; }
    /// When true, every block handed out must hold finite samples only.
    void expect_finite(bool on) { expect_finite_ = on; }
    /// The accounting so far.
    const frame_ledger& ledger() const { return ledger_; }
    /// Frames held: counted in `buffered`, a pending overlap region, and a new track's first frames
    /// waiting outside the ring for the spectral test.
    std::int64_t held() const { return buffered + overlap_left + waiting_frames(); }
    /// Leading silence dropped since construction.
    std::int64_t lead() const { return total_lead_dropped(); }

    /// Every frame that went in is somewhere: out, held, or dropped for a reason.
    void check_ledger(const char* where) const {
        const std::int64_t accounted =
            ledger_.out + held() + lead() + ledger_.trimmed + ledger_.mixed + ledger_.dropped;
        PROBE_CHECK(ledger_.in == accounted, where, ledger_.in, accounted);
    }

    /// The ring invariants and the bounds of the other positions.
    void check_state(const char* where) const {
        PROBE_CHECK(buffered >= 0, where, buffered, 0);
        PROBE_CHECK(overlap_left >= 0, where, overlap_left, 0);
        PROBE_CHECK(lead_silence >= 0, where, lead_silence, 0);
        PROBE_CHECK(fadein_pos <= fadein_curve.size(), where, fadein_pos, fadein_curve.size());
        PROBE_CHECK(fadein_gains.size() == fadein_curve.size(), where, fadein_gains.size(), fadein_curve.size());
        if (ring_capacity > 0) {
            PROBE_CHECK(read_pos >= 0 && read_pos < ring_capacity, where, read_pos, ring_capacity);
            PROBE_CHECK(write_pos >= 0 && write_pos < ring_capacity, where, write_pos, ring_capacity);
            PROBE_CHECK(buffered <= ring_capacity, where, buffered, ring_capacity);
            PROBE_CHECK(write_pos == (read_pos + buffered) % ring_capacity, where, write_pos,
                        (read_pos + buffered) % ring_capacity);
            PROBE_CHECK(buffered + overlap_left <= ring_capacity, where, buffered + overlap_left, ring_capacity);
            PROBE_CHECK(channels > 0, where, channels, 0);
            PROBE_CHECK(ring.size() / channels >= static_cast<std::size_t>(ring_capacity), where, ring.size(),
                        ring_capacity);
        } else {
            PROBE_CHECK(buffered == 0 && overlap_left == 0, where, buffered, overlap_left);
        }
        const double latency = const_cast<checked_processor*>(this)->latency_seconds();
        PROBE_CHECK(std::isfinite(latency) && latency >= 0.0, where, static_cast<long long>(latency), 0);
    }

    void flush() override {
        ledger_.dropped += held();
        ++flushes_;
        dsp_vorlend::flush();
        check_state("flush");
        PROBE_CHECK(held() == 0, "flush", buffered, overlap_left);
    }

    bool on_block(audio_block& block, abort_callback& abort) override {
        const std::int64_t n = block.frame_count();
        const std::uint32_t rate = block.rate();
        const std::uint32_t ch = block.channel_count();
        const std::uint32_t old_rate = sample_rate;
        const std::uint32_t old_channels = channels;
        const before b = snapshot();
        const std::size_t blocks_before = list_ ? list_->count() : 0;
        const std::int64_t others_before = list_ ? list_frames() - n : 0;
        forget_settle();

        const bool kept = dsp_vorlend::on_block(block, abort);

        check_state("on_block");
        // A join settled at this block changed the state before the block was taken in.
        const before& s = settled_ ? after_settle_ : b;
        const std::int64_t passed = kept ? block.frame_count() : 0;
        if (kept) {
            PROBE_CHECK(block.frame_count() == n, "on_block: passed block keeps its length", block.frame_count(), n);
            PROBE_CHECK(block.rate() == rate && block.channel_count() == ch, "on_block: passed block keeps its format",
                        block.rate(), rate);
            check_finite(block, "on_block: passed block");
        }
        const std::int64_t emitted = list_frames() - (list_ ? block.frame_count() : 0) - others_before;
        const std::size_t inserted = list_ ? list_->count() - blocks_before : 0;
        if (inserted > 0) check_inserted_before(block, inserted, old_rate, old_channels);

        const bool flushed = flushes_ != b.flushes;
        const bool cancelled =
            last_transition().serial == s.serial && last_transition().seamless_cancelled && !s.seamless_cancelled;
        PROBE_CHECK(overlap_left <= s.overlap_left, "on_block: the overlap region only shrinks", overlap_left,
                    s.overlap_left);
        const std::int64_t mixed = flushed || cancelled ? 0 : s.overlap_left - overlap_left;
        const std::int64_t lead_dropped = lead() - b.lead;
        PROBE_CHECK(lead_dropped >= 0 && lead_dropped <= n, "on_block: leading silence dropped", lead_dropped, n);
        // Each frame taken in is added onto the old tail while any of it is left: no more, no fewer.
        const std::int64_t into_ring = n - lead_dropped - (waiting_frames() - s.waiting);
        const std::int64_t expected_mix = flushed || cancelled ? 0 : std::min(s.overlap_left, into_ring);
        PROBE_CHECK(mixed == expected_mix, "on_block: frames mixed onto the overlap region", mixed, expected_mix);

        ledger_.in += n;
        ledger_.out += passed + emitted - settle_emitted_;
        ledger_.mixed += mixed;
        const std::int64_t accounted = passed + emitted + (held() - b.held) + lead_dropped + mixed +
                                       (ledger_.dropped - b.dropped) + settle_trimmed_;
        if (n != accounted)
            std::fprintf(stderr,
                         "on_block: %lld in: %lld passed, %lld emitted, %lld more held, %lld lead, %lld mixed, %lld "
                         "dropped, %lld trimmed\n",
                         static_cast<long long>(n), static_cast<long long>(passed), static_cast<long long>(emitted),
                         static_cast<long long>(held() - b.held), static_cast<long long>(lead_dropped),
                         static_cast<long long>(mixed), static_cast<long long>(ledger_.dropped - b.dropped),
                         static_cast<long long>(settle_trimmed_));
        PROBE_CHECK(n == accounted, "on_block: frames in = out + newly held + dropped + mixed + trimmed", n, accounted);
        check_ledger("on_block");
        return kept;
    }

    void settle_track_end(const audio_block* next) override {
        if (!end_pending()) return dsp_vorlend::settle_track_end(next);
        const before b = snapshot();
        const std::size_t blocks_before = list_ ? list_->count() : 0;
        const std::int64_t frames_before = list_frames();

        dsp_vorlend::settle_track_end(next);

        check_state("settle_track_end");
        const transition_record& r = last_transition();
        PROBE_CHECK(r.serial == b.serial + 1, "settle_track_end: one record per track end", r.serial, b.serial);
        PROBE_CHECK(!end_pending(), "settle_track_end: nothing left pending", 1, 0);
        const std::int64_t emitted = list_frames() - frames_before;
        // From a block the held audio goes before it (checked there); from an end handler it is appended.
        if (list_ && !next) check_appended(list_->count() - blocks_before);
        PROBE_CHECK(r.trimmed_frames >= 0, "settle_track_end: trimmed", r.trimmed_frames, 0);
        if (r.acted) PROBE_CHECK(emitted == r.emptied_frames, "settle_track_end: emptied", emitted, r.emptied_frames);
        ledger_.out += emitted;
        ledger_.trimmed += r.trimmed_frames;
        const std::int64_t accounted = emitted + (held() - b.held) + r.trimmed_frames + (ledger_.dropped - b.dropped);
        PROBE_CHECK(accounted == 0, "settle_track_end: no frame appears or vanishes", accounted, 0);
        check_ledger("settle_track_end");
        settled_ = true;
        settle_emitted_ += emitted;
        settle_trimmed_ += r.trimmed_frames;
        after_settle_ = snapshot();
    }

    void on_track_end(abort_callback& abort) override {
        const before b = snapshot();
        const std::int64_t frames_before = list_frames();
        forget_settle();

        dsp_vorlend::on_track_end(abort);

        check_state("on_track_end");
        PROBE_CHECK(end_pending(), "on_track_end: the join waits for what follows", 0, 1);
        // Only the join of an earlier end, settled by this one, may give audio back or trim it.
        const std::int64_t emitted = list_frames() - frames_before;
        PROBE_CHECK(emitted == settle_emitted_, "on_track_end: emitted", emitted, settle_emitted_);
        // Frames that waited for the spectral test go into the ring first, added onto the old tail.
        const std::int64_t mixed = std::min(b.overlap_left, b.waiting);
        ledger_.mixed += mixed;
        PROBE_CHECK(held() - b.held == -settle_emitted_ - settle_trimmed_ - mixed, "on_track_end: held",
                    held() - b.held, -settle_emitted_ - settle_trimmed_ - mixed);
        check_ledger("on_track_end");
    }

    void on_playback_end(abort_callback& abort) override {
        const before b = snapshot();
        const std::size_t blocks_before = list_ ? list_->count() : 0;
        const std::int64_t frames_before = list_frames();
        forget_settle();

        dsp_vorlend::on_playback_end(abort);

        check_state("on_playback_end");
        const std::int64_t emitted = list_frames() - frames_before;
        if (list_) check_appended(list_->count() - blocks_before);
        PROBE_CHECK(ledger_.dropped == b.dropped, "on_playback_end: every held frame is played",
                    ledger_.dropped - b.dropped, 0);
        const std::int64_t mixed = std::min(b.overlap_left, b.waiting);
        ledger_.mixed += mixed;
        PROBE_CHECK(emitted == b.held - settle_trimmed_ - mixed, "on_playback_end: emits all held frames", emitted,
                    b.held - settle_trimmed_ - mixed);
        ledger_.out += emitted - settle_emitted_;
        check_ledger("on_playback_end");
        // With nothing held any more, what came out is what went in less what was dropped for a reason.
        const std::int64_t expected = ledger_.in - lead() - ledger_.trimmed - ledger_.mixed - ledger_.dropped;
        PROBE_CHECK(ledger_.out == expected, "on_playback_end: frames out", ledger_.out, expected);
    }

private:
    struct before {
        std::int64_t held, overlap_left, lead, dropped, waiting;
        std::uint64_t flushes, serial;
        bool seamless_cancelled;
    };

    before snapshot() const {
        return {held(),
                overlap_left,
                lead(),
                ledger_.dropped,
                waiting_frames(),
                flushes_,
                last_transition().serial,
                last_transition().seamless_cancelled};
    }

    std::int64_t list_frames() const {
        if (!list_) return 0;
        std::int64_t total = 0;
        for (std::size_t i = 0; i < list_->count(); ++i) total += list_->item(i)->frame_count();
        return total;
    }

    void check_finite(audio_block& block, const char* where) const {
        if (!expect_finite_) return;
        const float* s = block.samples();
        const std::size_t count = std::size_t{block.frame_count()} * block.channel_count();
        for (std::size_t i = 0; i < count; ++i)
            if (!std::isfinite(s[i])) probe_fail(where, "non-finite sample out of finite input", i, count);
    }

    void check_new_block(audio_block& block, std::uint32_t rate, std::uint32_t ch, const char* where) const {
        PROBE_CHECK(block.frame_count() > 0 && block.frame_count() <= 16384, where, block.frame_count(), 16384);
        PROBE_CHECK(block.rate() == rate && block.channel_count() == ch, where, block.rate(), rate);
        PROBE_CHECK(block.capacity() >= std::size_t{block.frame_count()} * ch, where, block.capacity(),
                    block.frame_count());
        check_finite(block, where);
    }

    // Blocks inserted by `on_block` sit right before the block being handled, in the old format.
    void check_inserted_before(audio_block& current, std::size_t inserted, std::uint32_t rate, std::uint32_t ch) const {
        std::size_t at = 0;
        while (at < list_->count() && list_->item(at) != &current) ++at;
        PROBE_CHECK(at < list_->count() && at >= inserted, "on_block: inserted blocks precede the block", at, inserted);
        for (std::size_t i = at - inserted; i < at; ++i)
            check_new_block(*list_->item(i), rate, ch, "on_block: block emitted at a format change");
    }

    // Blocks inserted by the end handlers are appended, in the held format.
    void check_appended(std::size_t inserted) const {
        const std::size_t total = list_->count();
        for (std::size_t i = total - inserted; i < total; ++i)
            check_new_block(*list_->item(i), sample_rate, channels, "end handler: appended block");
    }

    void forget_settle() {
        settled_ = false;
        settle_emitted_ = 0;
        settle_trimmed_ = 0;
    }

    block_list* list_ = nullptr;
    bool expect_finite_ = false;
    // What a join settled within the running handler did, so that handler counts it once.
    bool settled_ = false;
    std::int64_t settle_emitted_ = 0;
    std::int64_t settle_trimmed_ = 0;
    before after_settle_{};
    frame_ledger ledger_;
    std::uint64_t flushes_ = 0;
};
