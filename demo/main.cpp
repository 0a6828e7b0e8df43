// Pushes two generated tracks through the processor, as the player's DSP chain would, and prints
// what happened: frames in and out, the latency along the way and the record of the transition.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/dsp_vorlend.h"
#include "player_api/service_impl.h"
#include "player_standin/audio_blocks.h"
#include "player_standin/track.h"

namespace {

constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t channels = 2;
// About 93 ms at 44100 Hz. It stays below the processor's initial max_chunk of 8192, so grow_ring
// returns at once for these blocks.
constexpr std::uint32_t block_frames = 4096;
constexpr double pi = 3.14159265358979323846;

// A tone of `seconds` that fades to nothing over its last `decay` seconds, then `silence` seconds
// of digital silence; `lead` seconds of silence before it.
std::vector<float> make_track(double lead, double seconds, double decay, double silence, double hz) {
    // Truncates to whole frames. The buffer is sized from the sum of the truncated parts, so the
    // tone loop cannot write past its end.
    const auto frames_of = [](double s) { return static_cast<std::size_t>(s * rate); };
    std::vector<float> samples((frames_of(lead) + frames_of(seconds) + frames_of(silence)) * channels, 0.0f);
    const std::size_t start = frames_of(lead);
    const std::size_t tone = frames_of(seconds);
    // Needs decay no longer than seconds: both counts are unsigned, and a longer fade would wrap
    // to a huge index.
    const std::size_t decay_from = tone - frames_of(decay);
    for (std::size_t f = 0; f < tone; ++f) {
        // For track A the tone has 352800 frames and the fade starts at 220500, so frame 286650
        // gets 0.5. With a decay of 0, decay_from equals tone and the division by zero is never
        // reached.
        const double envelope = f < decay_from ? 1.0 : 1.0 - static_cast<double>(f - decay_from) / (tone - decay_from);
        const double v = 0.5 * envelope * std::sin(2.0 * pi * hz * static_cast<double>(f) / rate);
        for (std::uint32_t c = 0; c < channels; ++c) samples[(start + f) * channels + c] = static_cast<float>(v);
    }
    return samples;
}

// One object goes through both play calls, so the figures add up over the whole demo.
struct counts {
    std::int64_t in = 0;
    std::int64_t out = 0;
    std::int64_t blocks_out = 0;
};

// Hands `samples` to the processor in blocks; the last batch carries `end_flags`.
void play(dsp_vorlend& p, player_track& track, const std::vector<float>& samples, std::uint32_t end_flags, counts& n) {
    owning_block_list list;
    const std::size_t total = samples.size() / channels;
    for (std::size_t first = 0; first < total; first += block_frames) {
        // The last block takes the remainder: track A has 418950 frames, which makes 102 full
        // blocks and one of 1158.
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block_frames, total - first));
        // The list is both input and output, so the blocks that came out last time must go before
        // the next one is appended.
        list.clear();
        list.append(samples.data() + first * channels, frames, channels, rate);
        n.in += frames;
        // Using >= also catches a total that is an exact multiple of the block size. With no
        // samples the loop never runs, and end_flags is not delivered.
        const bool last = first + block_frames >= total;
        p.process_without_abort(list, &track, last ? end_flags : 0);
        // The processor has changed the list in place: it may now be empty while the delay builds
        // up, or hold extra blocks when held audio is given back.
        for (std::size_t i = 0; i < list.count(); ++i) {
            n.out += list.at(i).frame_count();
            ++n.blocks_out;
        }
    }
}

void print_transition(const transition_record& r) {
    // Serial 0 means that no track end has been recorded, so the other fields would be defaults
    // only.
    if (r.serial == 0) {
        std::printf("no track end recorded\n");
        return;
    }
    std::printf("transition #%llu: %s\n", static_cast<unsigned long long>(r.serial),
                r.acted ? (r.crossfade ? "crossfade" : "overlap") : "processor off, nothing done");
    std::printf("  format                 %u Hz, %u ch, %lld frames per 20 ms step\n", r.sample_rate, r.channels,
                static_cast<long long>(r.block_frames));
    std::printf("  trailing silence cut   %lld frames\n", static_cast<long long>(r.trimmed_frames));
    std::printf("  held after the cut     %lld frames\n", static_cast<long long>(r.held_frames));
    std::printf("  threshold / cut level  %.1f dB / %.1f dB\n", r.threshold_db, r.cut_level_db);
    std::printf("  end level kept         %.1f dB\n", r.prev_end_level_db);
    std::printf("  fade-out               %lld steps%s\n", static_cast<long long>(r.fade_steps),
                r.fadeout_applied ? ", applied" : ", not applied");
    std::printf("  overlap region         %lld frames\n", static_cast<long long>(r.overlap_frames));
    std::printf("  fade-in curve          %zu steps\n", r.fadein_curve.size());
    std::printf("  next track: lead silence dropped %lld frames, start level %.1f dB, seamless: %s\n",
                static_cast<long long>(r.lead_silence_frames), r.next_start_level_db,
                r.seamless_cancelled ? "yes, overlap cancelled" : "no");
}

}  // namespace

int main() {
    // Lifetime goes by reference count: this add_ref pairs with the release at the end of main,
    // and p must not be used after that.
    auto* processor = new service_impl_t<dsp_vorlend>();
    processor->add_ref();
    dsp_vorlend& p = *processor;

    player_track first;
    player_track second;
    // Track A: 8 s of A4 fading out over its last 3 s, then 1.5 s of silence.
    // Track B: 0.4 s of silence, then 6 s of E5 that ends abruptly.
    const std::vector<float> a = make_track(0.0, 8.0, 3.0, 1.5, 440.0);
    const std::vector<float> b = make_track(0.4, 6.0, 0.0, 0.0, 659.25);

    counts n;
    std::printf("merivane demo: %u Hz, %u channels, blocks of %u frames, look-ahead %lld ms\n", rate, channels,
                block_frames, static_cast<long long>(p.buffer_ms));
    // Ending the track only marks its join as pending. Some of its audio is still held, so out
    // lags behind in here.
    play(p, first, a, flag_track_end, n);
    std::printf("after track A: %lld frames in, %lld out, latency %.3f s; its join is made at track B's first block\n",
                static_cast<long long>(n.in), static_cast<long long>(n.out), p.latency_seconds());
    // The first block settles track A's join, and the end of playback gives back what is still
    // held. Only then does in minus out mean frames that were dropped or overlapped.
    play(p, second, b, flag_playback_end, n);
    std::printf("after track B and the end of playback: %lld frames in, %lld out in %lld blocks, latency %.3f s\n",
                static_cast<long long>(n.in), static_cast<long long>(n.out), static_cast<long long>(n.blocks_out),
                p.latency_seconds());
    std::printf(
        "frames not played: %lld (leading silence dropped: %lld; the rest is trailing silence cut and "
        "overlapped frames)\n",
        static_cast<long long>(n.in - n.out), static_cast<long long>(p.total_lead_dropped()));
    print_transition(p.last_transition());

    processor->release();
    return 0;
}
