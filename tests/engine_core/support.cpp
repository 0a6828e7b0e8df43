/*
 * Builds interleaved float blocks, runs them through the processor and judges what comes back.
 * Tokenised audio joins the two halves: a source stamps each sample with its stream frame and
 * channel, and a sink recomputes the stamp for the frame it expects next, so a lost, repeated or
 * reordered frame shows as a mismatch. The sink must be told a format before it takes a block with
 * frames. The remaining helpers reach into the ring itself, to place positions, write samples
 * modulo the capacity and check that positions and counts agree.
 */
#include "tests/engine_core/support.h"

#include <algorithm>

namespace core_test {

block_data make_block(std::uint32_t rate, std::uint32_t channels, std::int64_t frames,
                      const std::function<float(std::int64_t, std::uint32_t)>& value) {
    block_data b;
    b.rate = rate;
    b.channels = channels;
    b.mask = speaker_mask_for(channels);
    // `frames` must not be negative, as the cast would turn it into a huge size. Zero gives a
    // block with a format but no samples.
    b.samples.resize(static_cast<std::size_t>(frames) * channels);
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            b.samples[static_cast<std::size_t>(f) * channels + c] = value(f, c);
    return b;
}

block_data constant_block(std::uint32_t rate, std::uint32_t channels, std::int64_t frames, float level) {
    return make_block(rate, channels, frames, [level](std::int64_t, std::uint32_t) { return level; });
}

std::vector<block_data> process_batch(dsp_vorlend& p, const std::vector<block_data>& in, std::uint32_t flags) {
    owning_block_list list;
    for (const block_data& b : in)
        list.append(b.samples.data(), static_cast<std::uint32_t>(b.frames()), b.channels, b.rate);
    p.process_without_abort(list, nullptr, flags);
    std::vector<block_data> out;
    for (std::size_t i = 0; i < list.count(); ++i) {
        owning_audio_block& b = list.at(i);
        block_data d;
        d.rate = b.rate();
        d.channels = b.channel_count();
        d.mask = b.channel_mask();
        // The samples are copied out because `list` ends with this call.
        d.samples.assign(b.data(), b.data() + std::size_t{b.frame_count()} * b.channel_count());
        out.push_back(std::move(d));
    }
    return out;
}

// Frame 2, channel 1 gives ((2 << 3) | 1) + 1 = 18. The + 1 keeps a token from being 0, which
// would look like silence. The largest value is 2^24, which a float still holds exactly; frame
// 2^21 repeats the tokens of frame 0, and channel 8 those of channel 0.
float token(std::int64_t k, std::uint32_t c) { return static_cast<float>((((k & 0x1FFFFF) << 3) | (c & 7)) + 1); }

block_data token_source::next(std::uint32_t rate, std::uint32_t channels, std::int64_t frames) {
    const std::int64_t first = next_;
    next_ += frames;
    return make_block(rate, channels, frames, [first](std::int64_t f, std::uint32_t c) { return token(first + f, c); });
}

// Calls must come in ascending order of `first`, because `format_of` does a binary search over the
// runs.
void token_sink::expect_format(std::int64_t first, std::uint32_t rate, std::uint32_t channels) {
    runs_.push_back({first, rate, channels});
}

const token_sink::run& token_sink::format_of(std::int64_t k) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), k, [](std::int64_t v, const run& r) { return v < r.first; });
    // With runs starting at 0 and 100, frame 99 finds the first and frame 100 the second. Some run
    // must start at or before `k`, or there is no element to step back to.
    return *(it - 1);
}

testing::AssertionResult token_sink::take(const block_data& block) {
    // `next_` moves only past frames that matched, so after a failure it still names the wrong
    // frame. The format is looked up per frame, so a block that straddles a format change fails at
    // the first frame of the new run.
    for (std::int64_t f = 0; f < block.frames(); ++f, ++next_) {
        const run& fmt = format_of(next_);
        if (block.rate != fmt.rate || block.channels != fmt.channels || block.mask != speaker_mask_for(fmt.channels))
            return testing::AssertionFailure()
                   << "frame " << next_ << " came out as " << block.rate << " Hz, " << block.channels << " ch, mask "
                   << block.mask << "; it went in as " << fmt.rate << " Hz, " << fmt.channels << " ch";
        for (std::uint32_t c = 0; c < block.channels; ++c) {
            const float got = block.samples[static_cast<std::size_t>(f) * block.channels + c];
            if (got != token(next_, c))
                return testing::AssertionFailure()
                       << "expected frame " << next_ << " channel " << c << " (" << token(next_, c) << "), got " << got;
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult ring_invariants(const dsp_vorlend& p) {
    if (p.ring_capacity < 0 || p.buffered < 0 || p.overlap_left < 0 || p.hold < 0)
        return testing::AssertionFailure() << "negative count: capacity " << p.ring_capacity << ", buffered "
                                           << p.buffered << ", overlap " << p.overlap_left << ", hold " << p.hold;
    // Storage may exceed the capacity, since `set_ring` grows it but does not shrink it.
    if (p.ring.size() < static_cast<std::size_t>(p.ring_capacity) * p.channels)
        return testing::AssertionFailure() << "storage of " << p.ring.size() << " samples for " << p.ring_capacity
                                           << " frames of " << p.channels << " channels";
    if (p.fadein_pos > p.fadein_curve.size()) return testing::AssertionFailure() << "fade-in position past the curve";
    if (p.fadein_gains.size() != p.fadein_curve.size())
        return testing::AssertionFailure()
               << p.fadein_gains.size() << " fade-in gains for a curve of " << p.fadein_curve.size() << " entries";
    // Handled before the position checks, which would otherwise divide by zero.
    if (p.ring_capacity == 0) {
        if (p.buffered != 0 || p.overlap_left != 0) return testing::AssertionFailure() << "frames held without a ring";
        return testing::AssertionSuccess();
    }
    if (p.read_pos < 0 || p.read_pos >= p.ring_capacity || p.write_pos < 0 || p.write_pos >= p.ring_capacity)
        return testing::AssertionFailure()
               << "positions " << p.read_pos << "/" << p.write_pos << " outside a ring of " << p.ring_capacity;
    // With capacity 10, read_pos 7 and buffered 5, write_pos must be 2. A full ring and an empty
    // one both have equal positions; only `buffered` tells them apart.
    if (p.write_pos != (p.read_pos + p.buffered) % p.ring_capacity)
        return testing::AssertionFailure() << "write_pos " << p.write_pos << " is not read_pos " << p.read_pos
                                           << " + buffered " << p.buffered << " mod " << p.ring_capacity;
    if (p.buffered + p.overlap_left > p.ring_capacity)
        return testing::AssertionFailure() << "buffered " << p.buffered << " + overlap " << p.overlap_left
                                           << " exceed the ring of " << p.ring_capacity;
    return testing::AssertionSuccess();
}

void set_ring(dsp_vorlend& p, std::uint32_t rate, std::uint32_t channels, std::int64_t capacity, std::int64_t read_pos,
              std::int64_t buffered, std::int64_t overlap_left) {
    p.sample_rate = rate;
    p.channels = channels;
    // The frames in 20 ms, rounded down: 882 at 44100 Hz.
    p.block_frames = std::int64_t{rate} * 20 / 1000;
    p.ring_capacity = capacity > 0 ? capacity : p.buffer_frames() + 2 * p.max_chunk;
    p.ring.resize(std::max(p.ring.size(), static_cast<std::size_t>(p.ring_capacity) * channels));
    p.read_pos = read_pos;
    p.buffered = buffered;
    p.write_pos = (read_pos + buffered) % p.ring_capacity;
    p.overlap_left = overlap_left;
}

// Changes samples only; positions and counts stay as they are. With capacity 10 and `at` 8, four
// frames land in ring frames 8, 9, 0 and 1.
void write_ring(dsp_vorlend& p, std::int64_t at, std::int64_t frames,
                const std::function<float(std::int64_t, std::uint32_t)>& value) {
    for (std::int64_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < p.channels; ++c) ring_sample(p, (at + i) % p.ring_capacity, c) = value(i, c);
}

// `frame` must already be wrapped into the ring, as nothing is checked here.
float& ring_sample(dsp_vorlend& p, std::int64_t frame, std::uint32_t channel) {
    return p.ring[static_cast<std::size_t>(frame) * p.channels + channel];
}

std::vector<float> concat(const std::vector<block_data>& blocks) {
    std::vector<float> all;
    for (const block_data& b : blocks) all.insert(all.end(), b.samples.begin(), b.samples.end());
    return all;
}

}  // namespace core_test
