#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/dsp_vorlend.h"
#include "engine/gain.h"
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

// The two per-sample kernels; `__restrict` lets the compiler vectorise them.
void scale_into(float* __restrict dst, const float* __restrict src, std::size_t count, float gain) {
    for (std::size_t i = 0; i < count; ++i) dst[i] = src[i] * gain;
}

void mix_into(float* __restrict dst, const float* __restrict src, std::size_t count, float gain) {
    for (std::size_t i = 0; i < count; ++i) dst[i] += src[i] * gain;
}

// Writes one contiguous run of incoming frames at ring frame `at`. While a fade-in runs or an
// overlap is pending the run is cut into segments over which the gain and the choice between
// adding and storing stay the same, so each segment is one vectorised loop.
void write_run(dsp_vorlend& p, const float* src, std::int64_t at, std::int64_t frames) {
    const std::uint32_t ch = p.channels;
    float* dst = p.ring.data() + static_cast<std::size_t>(at) * ch;
    if (p.fadein_pos >= p.fadein_curve.size() && p.overlap_left <= 0) {
        copy_frames(dst, src, frames, ch);
        return;
    }
    // Below 50 Hz a 20 ms step holds no frame; the curve then steps every frame, so it still ends.
    const std::int64_t step = std::max<std::int64_t>(p.block_frames, 1);
    while (frames > 0) {
        // A format change can leave the step counter beyond a smaller step: the next frame steps.
        std::int64_t seg = std::min(frames, std::max<std::int64_t>(step - p.fadein_block_pos, 1));
        const bool mixing = p.overlap_left > 0;
        if (mixing) seg = std::min(seg, p.overlap_left);
        const std::size_t count = static_cast<std::size_t>(seg) * ch;
        if (mixing) {
            mix_into(dst, src, count, p.fadein_gain);
            p.overlap_left -= seg;
        } else {
            scale_into(dst, src, count, p.fadein_gain);
        }
        dst += count;
        src += count;
        frames -= seg;
        p.fadein_block_pos += seg;
        if (p.fadein_block_pos >= step) {
            p.fadein_block_pos = 0;
            if (p.fadein_pos < p.fadein_curve.size()) {
                p.fadein_gain = db_to_gain(p.fadein_curve[p.fadein_pos]);
                ++p.fadein_pos;
            }
        }
    }
}

}  // namespace

bool dsp_vorlend::on_block(audio_block& block, abort_callback&) {
    const std::int64_t n = block.frame_count();
    const std::uint32_t rate = block.rate();
    const std::uint32_t ch = block.channel_count();
    if (n == 0 || rate == 0 || ch == 0) return false;

    if (sample_rate != 0 && channels != 0 && (rate != sample_rate || ch != channels)) {
        // Formats are never mixed: the old audio, with the tail that waited for an overlap,
        // leaves in its own format before this block, and the block starts a new ring.
        take_back_overlap();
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
    if (n - skip > 0) {
        check_seamless(block, skip);
        store_block(block, skip);
        record_levels(block, skip);
        track_frames += n - skip;
        track_start = 0;
    }

    // The delay builds up gradually: a block is passed on only while `hold` frames stay behind it.
    if (buffered < hold + n) return false;
    if (hold < lookahead) hold = std::min(hold + n, lookahead);

    float* out = block.samples();
    const std::int64_t first = std::min(n, ring_capacity - read_pos);
    copy_frames(out, ring.data() + static_cast<std::size_t>(read_pos) * channels, first, channels);
    if (n > first) copy_frames(out + static_cast<std::size_t>(first) * channels, ring.data(), n - first, channels);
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

void dsp_vorlend::store_block(audio_block& block, std::int64_t skip) {
    const std::int64_t m = std::int64_t{block.frame_count()} - skip;
    if (m <= 0) return;
    const float* src = block.samples() + static_cast<std::size_t>(skip) * channels;
    const std::int64_t first = std::min(m, ring_capacity - write_pos);
    write_run(*this, src, write_pos, first);
    if (m > first) write_run(*this, src + static_cast<std::size_t>(first) * channels, 0, m - first);
    buffered += m;
    write_pos += m;
    if (write_pos >= ring_capacity) write_pos -= ring_capacity;
}
