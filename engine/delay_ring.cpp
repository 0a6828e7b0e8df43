#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/dsp_vorlend.h"
#include "engine/sample_loops.h"
#include "settings/settings.h"

namespace {

// Grows the sample storage to hold `frames` frames, keeping its contents. It never shrinks,
// and it is sized exactly: a ring of many seconds gets no hidden doubling on top of its own.
void grow_storage(std::vector<float>& ring, std::uint32_t channels, std::int64_t frames) {
    if (frames <= 0 || channels == 0) return;
    // A look-ahead no memory can hold must fail as an allocation, not wrap a 32-bit size.
    if (static_cast<std::uint64_t>(frames) > ring.max_size() / channels) throw std::bad_alloc();
    const std::size_t samples = static_cast<std::size_t>(frames) * channels;
    if (samples <= ring.size()) return;
    ring.reserve(samples);
    ring.resize(samples);
}

void copy_frames(float* dst, const float* src, std::int64_t frames, std::uint32_t channels) {
    std::memcpy(dst, src, static_cast<std::size_t>(frames) * channels * sizeof(float));
}

// Writes the incoming frames of one block at `write_pos`, run by run: a run ends at the ring's end or
// at the block's end. Whether a run is copied unchanged, or faded in and mixed frame by frame, is
// decided once at its start; within a per-frame run the gain and the choice between adding and
// storing change only at the pieces that `uniform` gives, so each piece is one vector loop. When the
// block is passed on as it is stored, the frames from `read_pos` take the place of the stored ones in
// the same pass, and a piece also ends where those reach the ring's end.
class ring_writer {
public:
    ring_writer(dsp_vorlend& p, std::int64_t frames, bool pass_on)
        : p_(p), left_(frames), read_(pass_on ? p.read_pos : -1) {}

    /// Frames from `write_pos` on that are stored in one way: one gain, all added or none, one run.
    std::int64_t uniform() {
        if (run_left_ == 0) {
            run_left_ = std::min(left_, p_.ring_capacity - p_.write_pos);
            per_frame_ = p_.fadein_pos < p_.fadein_gains.size() || p_.overlap_left > 0;
        }
        std::int64_t piece = run_left_;
        if (per_frame_) {
            // A format change can leave the step counter beyond a smaller step: the next frame steps.
            piece = std::min(piece, std::max<std::int64_t>(step() - p_.fadein_block_pos, 1));
            if (p_.overlap_left > 0) piece = std::min(piece, p_.overlap_left);
        }
        return read_ < 0 ? piece : std::min(piece, p_.ring_capacity - read_);
    }

    /// Stores the next `frames` frames (at most `uniform()`) from `src`, adding their squares to the
    /// first of `sums` that still takes samples, and on; when the block is passed on, `src` then holds
    /// the frames that left the ring.
    void store(float* src, std::int64_t frames, square_sum* sums) {
        const std::uint32_t ch = p_.channels;
        float* dst = p_.ring.data() + static_cast<std::size_t>(p_.write_pos) * ch;
        const float* out = read_ < 0 ? nullptr : p_.ring.data() + static_cast<std::size_t>(read_) * ch;
        const std::size_t count = static_cast<std::size_t>(frames) * ch;
        if (!per_frame_) {
            store_samples(dst, src, out, count, store_mode::copy, 1.0f, sums);
        } else {
            const bool mixing = p_.overlap_left > 0;
            store_samples(dst, src, out, count, mixing ? store_mode::mix : store_mode::scale, p_.fadein_gain, sums);
            if (mixing) p_.overlap_left -= frames;
            p_.fadein_block_pos += frames;
            if (p_.fadein_block_pos >= step()) {
                p_.fadein_block_pos = 0;
                if (p_.fadein_pos < p_.fadein_gains.size()) {
                    p_.fadein_gain = p_.fadein_gains[p_.fadein_pos];
                    ++p_.fadein_pos;
                }
            }
        }
        p_.buffered += frames;
        p_.write_pos += frames;
        if (p_.write_pos >= p_.ring_capacity) p_.write_pos -= p_.ring_capacity;
        if (read_ >= 0 && (read_ += frames) >= p_.ring_capacity) read_ -= p_.ring_capacity;
        run_left_ -= frames;
        left_ -= frames;
    }

private:
    // Below 50 Hz a 20 ms step holds no frame; the curve then steps every frame, so it still ends.
    std::int64_t step() const { return std::max<std::int64_t>(p_.block_frames, 1); }

    dsp_vorlend& p_;
    std::int64_t left_;          // frames of the block still to store
    std::int64_t run_left_ = 0;  // frames of the current run still to store
    bool per_frame_ = false;     // the current run is faded or mixed
    std::int64_t read_;          // ring frame of the next frame handed out, or -1 when none is
};

}  // namespace

bool dsp_vorlend::on_block(audio_block& block, abort_callback&) {
    const std::int64_t n = block.frame_count();
    const std::uint32_t rate = block.rate();
    const std::uint32_t ch = block.channel_count();
    if (n == 0 || rate == 0 || ch == 0) return false;

    // The join at the last track's end is made now that the next track is known, before this block
    // is looked at in any way.
    if (end_pending_) settle_track_end(&block);

    if (sample_rate != 0 && channels != 0 && (rate != sample_rate || ch != channels)) {
        // Formats are never mixed: the old audio, with the tail that waited for an overlap and the
        // frames held back behind it, leaves in its own format before this block, and the block
        // starts a new ring.
        take_back_overlap();
        release_head();
        emit_buffered();
        flush();
    }
    sample_rate = rate;
    channels = ch;
    grow_ring(block);
    block_frames = std::int64_t{rate} * 20 / 1000;
    const std::int64_t lookahead = buffer_frames();
    const std::int64_t capacity = std::max(ring_capacity, lookahead + 2 * max_chunk);
    grow_storage(ring, channels, capacity);
    ring_capacity = capacity;

    const std::int64_t skip = cfg_enabled.get() ? skip_lead_silence(block, lookahead) : 0;
    if (skip > 0) {
        lead_dropped_total += skip;
        record.lead_silence_frames += skip;
    }
    if (n - skip > 0) check_seamless(block, skip);
    // Under the spectral test the new track's first 1024 frames wait outside the ring until all have
    // come, whatever the block size; the verdict on them decides how they and the rest are stored.
    std::int64_t from = skip;
    bool head_complete = false;
    if (head_waiting && n - skip > 0) {
        from += spectrum.take_head(block.samples() + static_cast<std::size_t>(skip) * channels, n - skip);
        head_complete = spectrum.head_frames() == mel_band_match::frame_length;
        if (head_complete) judge_by_spectrum();
    }
    const std::int64_t stored = (head_complete ? mel_band_match::frame_length : 0) + (n - from);
    // The delay builds up gradually: a block is passed on only while `hold` frames stay behind it.
    const bool passes = buffered + stored >= hold + n;
    // Where the frames that leave were all held before this block came, they take its place as it is
    // stored: the block's samples are read and written in one pass.
    const bool pass_on_storing = passes && from == 0 && buffered >= n;
    if (n - skip > 0) {
        if (head_complete) {
            store_frames(spectrum.head(), mel_band_match::frame_length, false);
            spectrum.forget();
        }
        store_block(block, from, pass_on_storing);
        track_frames += stored;
        track_start = 0;
    }
    if (!passes) return false;
    if (hold < lookahead) hold = std::min(hold + n, lookahead);

    if (!pass_on_storing) {
        float* out = block.samples();
        const std::int64_t first = std::min(n, ring_capacity - read_pos);
        copy_frames(out, ring.data() + static_cast<std::size_t>(read_pos) * channels, first, channels);
        if (n > first) copy_frames(out + static_cast<std::size_t>(first) * channels, ring.data(), n - first, channels);
    }
    buffered -= n;
    read_pos += n;
    if (read_pos >= ring_capacity) read_pos -= ring_capacity;
    return true;
}

void dsp_vorlend::grow_ring(audio_block& block) {
    const std::int64_t n = block.frame_count();
    if (n <= max_chunk) return;
    const std::int64_t old = ring_capacity;
    const std::int64_t lookahead = buffer_frames();
    std::int64_t chunk = n + 1024;
    std::int64_t capacity = lookahead + 2 * chunk;
    if (capacity < 2 * old) {
        // At least double, so that a stream of ever larger blocks reallocates only rarely.
        chunk = (2 * old - lookahead) / 2 + 512;
        capacity = lookahead + 2 * chunk;
    }
    grow_storage(ring, channels, capacity);

    // Held frames and a pending overlap region form one span from `read_pos`. Where it wrapped
    // past the old end, its start now also lies behind that end, so the span runs on unbroken.
    if (buffered + overlap_left > 0) {
        const std::int64_t t = std::min(capacity - old, old);
        copy_frames(ring.data() + static_cast<std::size_t>(old) * channels, ring.data(), t, channels);
        if (read_pos == 0) read_pos = old;
        write_pos = read_pos + buffered;
    }
    max_chunk = chunk;
    ring_capacity = capacity;
}

void dsp_vorlend::store_block(audio_block& block, std::int64_t skip, bool pass_on) {
    const std::int64_t m = std::int64_t{block.frame_count()} - skip;
    if (m <= 0) return;
    store_frames(block.samples() + static_cast<std::size_t>(skip) * channels, m, pass_on && skip == 0);
}

void dsp_vorlend::store_frames(float* src, std::int64_t m, bool pass_on) {
    if (m <= 0) return;
    ring_writer writer(*this, m, pass_on);
    // One pass over the samples: the frames of up to `batch` level blocks at a time are stored and
    // measured together, in as many pieces as the ring's end, the fade-in steps and the overlap's end
    // cut them into, each level block into a sum of its own.
    constexpr std::size_t batch = 16;
    square_sum sums[batch];
    std::int64_t takes[batch];
    const bool measuring = measuring_levels();
    for (std::int64_t left = m; left > 0;) {
        std::size_t blocks = 0;
        std::int64_t frames = measuring ? 0 : left;
        for (; measuring && blocks < batch && frames < left; ++blocks) {
            // The first takes what the incomplete level block lacks; those after it start afresh.
            const std::int64_t take = blocks == 0 ? level_take(left) : std::min(block_frames, left - frames);
            sums[blocks] = square_sum(static_cast<std::size_t>(take) * channels);
            takes[blocks] = take;
            frames += take;
        }
        for (std::int64_t done = 0; done < frames;) {
            const std::int64_t piece = std::min(frames - done, writer.uniform());
            writer.store(src + static_cast<std::size_t>(done) * channels, piece, measuring ? sums : nullptr);
            done += piece;
        }
        for (std::size_t k = 0; k < blocks; ++k) record_level_sum(takes[k], sums[k].total());
        src += static_cast<std::size_t>(frames) * channels;
        left -= frames;
    }
}
