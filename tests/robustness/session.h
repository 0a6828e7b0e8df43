#pragma once
// A processor driven as the player drives it: generated tracks in blocks,
// track ends and playback ends, every call checked by `checked_processor`.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "player_api/service_impl.h"
#include "player_standin/audio_blocks.h"
#include "settings/settings.h"
#include "tests/robustness/engine_probe.h"
#include "tests/support/settings_guard.h"

/// Puts every setting at its value at first start; what was there before comes back when the scope ends.
class first_start_settings : test_support::settings_guard {
public:
    first_start_settings() {
        for (const setting_entry& e : setting_entries) set_setting_value(e, e.first_start);
    }
};

/// Music-like test sound: a triangle tone under a little noise, with a level that can be set per block.
class test_sound {
public:
    /// Fills `frames` frames; the level moves linearly from the last block's to `level` across the block.
    void fill(std::vector<float>& out, std::uint32_t frames, std::uint32_t channels, std::uint32_t rate, float level) {
        out.resize(std::size_t{frames} * channels);
        const double step = 220.0 / rate;
        for (std::uint32_t f = 0; f < frames; ++f) {
            const float g =
                last_level_ + (level - last_level_) * static_cast<float>(f + 1) / static_cast<float>(frames);
            phase_ += step;
            phase_ -= std::floor(phase_);
            const float tone = static_cast<float>(4.0 * std::fabs(phase_ - 0.5) - 1.0);
            for (std::uint32_t c = 0; c < channels; ++c)
                out[std::size_t{f} * channels + c] = g * (0.8f * tone + 0.2f * noise());
        }
        last_level_ = level;
    }

private:
    float noise() {
        seed_ = seed_ * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(seed_)) * (1.0f / 2147483648.0f);
    }
    double phase_ = 0.0;
    float last_level_ = 0.0f;
    std::uint32_t seed_ = 1;
};

/// One processor and the block list the player hands it, batch after batch.
class session {
public:
    session() { renew(); }
    ~session() { proc_->release(); }
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    /// Replaces the processor by a new one, which takes `cfg_buffer_ms` anew.
    void renew() {
        if (proc_) proc_->release();
        proc_ = new service_impl_t<checked_processor>();
        proc_->add_ref();
        proc_->expect_finite(true);
    }

    checked_processor& proc() { return *proc_; }
    owning_block_list& list() { return list_; }

    /// One batch of one block of generated sound at `level`, with the end flags given.
    void block(std::uint32_t frames, std::uint32_t channels, std::uint32_t rate, float level, std::uint32_t flags = 0) {
        list_.clear();
        sound_.fill(samples_, frames, channels, rate, level);
        list_.append(samples_.data(), frames, channels, rate);
        call(flags);
    }

    /// A batch without blocks that carries only the end flags.
    void end(std::uint32_t flags) {
        list_.clear();
        call(flags);
    }

private:
    void call(std::uint32_t flags) {
        proc_->watch_list(&list_);
        proc_->process(list_, nullptr, flags, abort_);
        proc_->watch_list(nullptr);
        proc_->check_state("process");
        proc_->check_ledger("process");
    }

    service_impl_t<checked_processor>* proc_ = nullptr;
    owning_block_list list_;
    std::vector<float> samples_;
    test_sound sound_;
    abort_callback_dummy abort_;
};
