#include <algorithm>
#include <cstring>

#include "engine/dsp_vorlend.h"
#include "settings/settings.h"

namespace {

// New blocks stay this small so a long delay reaches the host in pieces of bounded size.
constexpr std::int64_t max_emit_frames = 16384;

}  // namespace

dsp_vorlend::dsp_vorlend() : buffer_ms(cfg_buffer_ms.get()), threshold_db(cfg_threshold.get() * 0.1) {}

bool dsp_vorlend::query_interface(service_base*& out, const guid& cls) {
    if (!(cls == dsp_class || cls == dsp_v2_class)) return false;
    service_assign(out, static_cast<service_base*>(this));
    return true;
}

void dsp_vorlend::flush() {
    threshold_db = cfg_threshold.get() * 0.1;
    ring_capacity = 0;
    buffered = 0;
    read_pos = 0;
    write_pos = 0;
    lead_silence = 0;
    overlap_left = 0;
    hold = 0;
    track_start = 0;
    max_chunk = 8192;
    block_powers.clear();
    block_levels.clear();
    smoothed_levels.clear();
    block_frames = std::int64_t{sample_rate} * 20 / 1000;
    partial_frames = 0;
    partial_sumsq = 0.0;
    prev_end_level = level_floor;
    track_frames = 0;
    end_pending_ = false;
    head_waiting = false;
    spectrum.forget();
}

double dsp_vorlend::latency_seconds() {
    if (sample_rate == 0) return 0.0;
    return static_cast<double>(buffered) / sample_rate;
}

std::int64_t dsp_vorlend::buffer_frames() const {
    // Only a stored blob can bring a negative or absurd length: no look-ahead, or one
    // that saturates instead of wrapping (the ring allocation then fails cleanly).
    if (buffer_ms <= 0 || sample_rate == 0) return 0;
    if (buffer_ms > INT64_MAX / sample_rate) return INT64_MAX / 1000;
    return buffer_ms * sample_rate / 1000;
}

void dsp_vorlend::emit_buffered() {
    while (buffered > 0) {
        const std::int64_t n = std::min(buffered, max_emit_frames);
        const std::size_t samples = static_cast<std::size_t>(n) * channels;
        audio_block& out = insert_output_block(samples);
        if (out.capacity() < samples) out.resize_buffer(samples);
        float* dst = out.samples();
        out.set_channel_format(channels, speaker_mask_for(channels));
        out.set_rate(sample_rate);
        out.set_frame_count(static_cast<std::uint32_t>(n));

        const std::int64_t first = std::min(n, ring_capacity - read_pos);
        const float* ring_at_read = ring.data() + static_cast<std::size_t>(read_pos) * channels;
        std::memcpy(dst, ring_at_read, static_cast<std::size_t>(first) * channels * sizeof(float));
        if (n > first) {
            std::memcpy(dst + static_cast<std::size_t>(first) * channels, ring.data(),
                        static_cast<std::size_t>(n - first) * channels * sizeof(float));
        }

        read_pos += n;
        if (read_pos >= ring_capacity) read_pos -= ring_capacity;
        buffered -= n;
    }
}

void dsp_vorlend::take_back_overlap() {
    if (overlap_left <= 0) return;
    buffered += overlap_left;
    write_pos += overlap_left;
    if (write_pos >= ring_capacity) write_pos -= ring_capacity;
    overlap_left = 0;
}

void dsp_vorlend::stop_fade_in() {
    fadein_curve.clear();
    fadein_gains.clear();
    fadein_pos = 0;
    fadein_gain = 1.0f;
}

void dsp_vorlend::on_playback_end(abort_callback&) {
    release_head();
    settle_track_end(nullptr);
    // The tail of the last track, still waiting for a successor to overlap, is played out as it is.
    take_back_overlap();
    emit_buffered();
    flush();
}
