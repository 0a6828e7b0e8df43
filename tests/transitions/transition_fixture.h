#pragma once
// Shared pieces of the transition tests: a guard for the global settings, processors with
// audio put straight into their ring, and a player that pushes whole tracks through `process`.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dsp_vorlend.h"
#include "player_api/dsp.h"
#include "player_api/service_impl.h"
#include "player_standin/audio_blocks.h"
#include "player_standin/track.h"
#include "settings/settings.h"
#include "tests/support/settings_guard.h"

using test_support::settings_guard;

/// Index of a name in a name table (the tests choose curves by name, as the page does).
template <std::size_t N>
int index_of(const char* const (&table)[N], const char* name) {
    for (std::size_t i = 0; i < N; ++i)
        if (std::string_view(table[i]) == name) return static_cast<int>(i);
    return -1;
}

/// Settings under which a transition does only what a test asks for: no fades, no alignment,
/// no seamless rule, overlap mode with a 12 dB threshold. Restored by the guard.
inline void plain_settings() {
    cfg_enabled = true;
    cfg_mode = 0;
    cfg_tag_override = false;
    cfg_threshold = 120;
    cfg_empty_buffer = false;
    cfg_no_overlap_seamless = false;
    cfg_cd_align = false;
    cfg_crossfade_ms = 10000;
    cfg_fadeout_curve = 3;  // the empty end text: no fade-out
    cfg_fadeout_ms = 1000;
    cfg_fadeout_param = 0;
    cfg_fadein_curve = 3;  // no fade-in
    cfg_fadein_ms = 1000;
    cfg_fadein_param = 0;
    cfg_only_full_tail = false;
}

using processor = service_impl_t<dsp_vorlend>;

/// Tag fields of a track, each (name, value).
using tag_fields = std::vector<std::pair<std::string, std::string>>;

/// `frames` frames of `channels` channels, every sample `value`.
inline std::vector<float> constant(std::int64_t frames, std::uint32_t channels, float value) {
    return std::vector<float>(static_cast<std::size_t>(frames) * channels, value);
}

/// The pieces one after the other.
inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

/// Makes `samples` the held audio of an otherwise silent ring of `capacity` frames, its oldest
/// frame at ring frame `read_pos`, with no overlap pending; the format fields follow `rate` and `channels`.
inline void hold_audio(dsp_vorlend& p, std::uint32_t rate, std::uint32_t channels, std::int64_t capacity,
                       std::int64_t read_pos, const std::vector<float>& samples) {
    p.sample_rate = rate;
    p.channels = channels;
    p.block_frames = std::int64_t{rate} * 20 / 1000;
    p.ring_capacity = capacity;
    p.ring.assign(static_cast<std::size_t>(capacity) * channels, 0.0f);
    p.read_pos = read_pos;
    p.buffered = static_cast<std::int64_t>(samples.size() / channels);
    p.write_pos = (read_pos + p.buffered) % capacity;
    p.overlap_left = 0;
    for (std::int64_t f = 0; f < p.buffered; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            p.ring[static_cast<std::size_t>(((read_pos + f) % capacity) * channels + c)] =
                samples[static_cast<std::size_t>(f * channels + c)];
}

/// Sample `c` of the frame `frame` places after `read_pos` (held audio, then a pending region).
inline float ring_sample(const dsp_vorlend& p, std::int64_t frame, std::uint32_t c = 0) {
    return p.ring[static_cast<std::size_t>(((p.read_pos + frame) % p.ring_capacity) * p.channels + c)];
}

/// True when two samples agree to within float rounding: 32-bit x86 keeps products in extended
/// precision before they are stored, so a mix there can round differently in the last bits.
inline bool same_sample(float a, float b) {
    return a == b ||
           std::fabs(a - b) <= 4 * std::numeric_limits<float>::epsilon() * std::max(std::fabs(a), std::fabs(b));
}

/// The linear gain of a curve entry, as the engine applies it.
inline float gain_of(double db) { return static_cast<float>(std::pow(10.0, db * 0.05)); }

/// Plays tracks through a processor in host blocks of a fixed size and collects what comes out.
class player {
public:
    /// A processor made now, so that it takes the look-ahead set before.
    explicit player(std::uint32_t channels, std::uint32_t rate, std::uint32_t block_frames = 1000)
        : channels_(channels), rate_(rate), block_frames_(block_frames) {}

    processor dsp;
    std::vector<float> out;  ///< every sample that left the processor, in order
    std::int64_t frames_in = 0;

    /// Plays `samples`; the batch with the last block carries the end of the track when `end`.
    void play(const std::vector<float>& samples, track_handle* track = nullptr, bool end = true) {
        const auto frames = static_cast<std::int64_t>(samples.size() / channels_);
        frames_in += frames;
        std::int64_t at = 0;
        do {
            const std::int64_t n = std::min<std::int64_t>(block_frames_, frames - at);
            list_.clear();
            if (n > 0) list_.append(samples.data() + at * channels_, static_cast<std::uint32_t>(n), channels_, rate_);
            at += n;
            const bool last = at >= frames;
            run(track, last && end ? flag_track_end : 0);
        } while (at < frames);
    }
    /// Makes the join at the last track's end now, as an end with no track after it, so that a test
    /// can look at it before the next track plays (the next track's first block would make it).
    /// Not for joins that give back held audio at once: those need a `process` call.
    void join() { dsp.settle_track_end(nullptr); }
    /// Ends playback: everything held comes out.
    void stop() {
        list_.clear();
        run(nullptr, flag_playback_end);
    }
    /// Frames that left the processor.
    std::int64_t frames_out() const { return static_cast<std::int64_t>(out.size() / channels_); }
    /// Sample `c` of output frame `frame`.
    float at(std::int64_t frame, std::uint32_t c = 0) const {
        return out[static_cast<std::size_t>(frame * channels_ + c)];
    }

private:
    void run(track_handle* track, std::uint32_t flags) {
        dsp.process(list_, track, flags, abort_);
        for (std::size_t i = 0; i < list_.count(); ++i) {
            const owning_audio_block& b = list_.at(i);
            EXPECT_EQ(b.channel_count(), channels_);
            EXPECT_EQ(b.rate(), rate_);
            out.insert(out.end(), b.data(), b.data() + std::size_t{b.frame_count()} * b.channel_count());
        }
    }

    std::uint32_t channels_;
    std::uint32_t rate_;
    std::uint32_t block_frames_;
    owning_block_list list_;
    abort_callback_dummy abort_;
};
