#pragma once
// The per-block workloads the engine benchmarks time: stereo 44.1 kHz in blocks of 4096 frames with
// a 10 s look-ahead. A plain delay line that copies each block into a ring and back out is the
// baseline, the least any delay line must do; the engine runs a plain pass-through and a
// transition with a fade-in curve running and an overlap pending. Shared by the Google Benchmark
// program, the small timing harness of the 32-bit build and the test that pins their output.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/dsp_vorlend.h"
#include "player_api/service_impl.h"
#include "player_standin/audio_blocks.h"
#include "settings/settings.h"

namespace engine_workloads {

constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t channels = 2;
constexpr std::int64_t frames = 4096;  ///< frames per block
constexpr int lookahead_ms = 10000;
constexpr std::int64_t lookahead_frames = std::int64_t{rate} * lookahead_ms / 1000;
constexpr std::int64_t ring_frames = lookahead_frames + 2 * 8192;  ///< what the engine's ring holds

/// One block of a 0.5-amplitude sine.
inline std::vector<float> test_signal() {
    std::vector<float> s(static_cast<std::size_t>(frames) * channels);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    return s;
}

/// A processor built with the workloads' look-ahead, the setting put back afterwards.
class processor {
public:
    processor() {
        const int saved = cfg_buffer_ms.get();
        cfg_buffer_ms = lookahead_ms;
        p_ = new service_impl_t<dsp_vorlend>();
        p_->add_ref();
        cfg_buffer_ms = saved;
    }
    ~processor() { p_->release(); }
    processor(const processor&) = delete;
    processor& operator=(const processor&) = delete;
    dsp_vorlend& operator*() const { return *p_; }
    dsp_vorlend* operator->() const { return p_; }

private:
    dsp_vorlend* p_;
};

/// The baseline: each block copied into a ring and the block a look-ahead older copied out.
class delay_line {
public:
    /// Passes one block; `output()` holds what came out.
    void run_block() {
        const std::int64_t w1 = std::min(frames, ring_frames - write_);
        copy(ring_.data() + write_ * channels, in_.data(), w1);
        copy(ring_.data(), in_.data() + w1 * channels, frames - w1);
        write_ = (write_ + frames) % ring_frames;
        const std::int64_t r1 = std::min(frames, ring_frames - read_);
        copy(out_.data(), ring_.data() + read_ * channels, r1);
        copy(out_.data() + r1 * channels, ring_.data(), frames - r1);
        read_ = (read_ + frames) % ring_frames;
    }
    /// The block last passed on.
    const float* output() const { return out_.data(); }

private:
    static void copy(float* dst, const float* src, std::int64_t n) {
        std::memcpy(dst, src, static_cast<std::size_t>(n) * channels * sizeof(float));
    }
    std::vector<float> in_ = test_signal();
    std::vector<float> out_ = std::vector<float>(in_.size());
    std::vector<float> ring_ = std::vector<float>(static_cast<std::size_t>(ring_frames) * channels);
    std::int64_t write_ = lookahead_frames;
    std::int64_t read_ = 0;
};

/// A processor whose delay is built up: every further block passes. The block handed in is the
/// one handed back, so the output is fed in again, block after block.
class pass_through {
public:
    pass_through() {
        while (p->hold < lookahead_frames) p->on_block(block, abort);
        for (int i = 0; i < 8; ++i) p->on_block(block, abort);
    }
    virtual ~pass_through() = default;
    pass_through(const pass_through&) = delete;
    pass_through& operator=(const pass_through&) = delete;

    /// Passes one block; `output()` holds what came out.
    virtual void run_block() { p->on_block(block, abort); }
    /// The block last passed on.
    const float* output() const { return block.data(); }

protected:
    processor p;
    std::vector<float> in = test_signal();
    owning_audio_block block{in.data(), frames, channels, rate};
    abort_callback_dummy abort;
};

/// A transition in progress: 5 s of the old track pending as an overlap region and a long fade-in
/// curve running. Both are re-armed before they run out, so every block is mixed, faded and passed
/// on. The curve's gains are tiny so that the audio fed back into the processor block after block
/// does not grow; the work per sample does not depend on them.
class fade_in_and_overlap : public pass_through {
public:
    fade_in_and_overlap() {
        p->fadein_curve.resize(20000);
        for (std::size_t i = 0; i < p->fadein_curve.size(); ++i) p->fadein_curve[i] = i % 2 ? -190.0 : -200.0;
        p->compute_fadein_gains();
        arm();
    }
    void run_block() override {
        if (p->overlap_left < frames) arm();
        if (p->fadein_pos >= p->fadein_curve.size()) p->fadein_pos = 0;
        p->on_block(block, abort);
    }

private:
    static constexpr std::int64_t region = 5 * rate;
    void arm() {
        p->take_back_overlap();
        p->buffered -= region;
        p->write_pos = (p->write_pos - region + p->ring_capacity) % p->ring_capacity;
        p->overlap_left = region;
        p->hold = 0;
    }
};

}  // namespace engine_workloads
