/*
 * Decodes a byte string into a sequence of player operations, runs them against a processor and
 * checks it after each call. `stream_run` reads one operation at a time through `byte_reader`, has
 * `sound_source` fill the blocks and passes the list to `process` in `call`, where nearly all
 * checks sit. While the processor is still a pure delay, `delay_reference` holds the input that
 * has yet to come out. Settings are global, so a run first puts them back to their starting
 * values, then makes its processor. A sample budget, an operation count and a cap on ring size
 * bound the work of one input.
 */
#include "fuzz/stream/stream_harness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "player_api/service_impl.h"
#include "player_standin/audio_blocks.h"
#include "player_standin/track.h"
#include "settings/settings.h"
#include "tests/robustness/engine_probe.h"

// Encoding of the stream (every byte string is a valid stream; reads past the end give 0):
//   op = u8, by op % 16:
//     0..5, 13..15  blocks: fmt = u8; bit 7: a new format follows (rate, u8 channels % 8 + 1);
//                   bits 0-1: 1 + n blocks in the list; bits 2-3: end flags of the call (3 = both);
//                   then per block: frames, content; then a track when the flags ask for a track end
//     6             track end alone: track
//     7             playback end alone
//     8             host flush
//     9, 10         setting change: u8 index % 18, value
//     11            new processor (takes cfg_buffer_ms anew)
//     12            a call with blocks the driver must drop unseen (no frames, no rate, no channels)
//   rate    = u8 < 240 ? rate_table[u8 % 16] : 1 + u32 % 768000
//   frames  = u8 < 224 ? frame_table[u8 % 16] : u32 % 131073
//   value   = u8 < 240 ? value_table[u8 % n] : u32
//   content = u8 kind % 13, u8 parameter
//   track   = u8 % 6: none, no info, track 1 of the album the blocks play, "MERIVANE" of u8 % 48 raw bytes,
//             "MERIVANE" keyword(u8 % 4) "," value, two "MERIVANE" values

namespace {

// Selectors below 240 go round this table 15 times exactly, so each entry is equally likely. The
// table holds no zero; a rate of 0 comes from `unusable_blocks`.
constexpr std::uint32_t rate_table[16] = {44100, 48000, 96000, 192000, 22050, 8000, 768000, 88200,
                                          11025, 1,     49,    50,     51,    1000, 384000, 176400};
// The sizes 8192 and 8193 lie on either side of the chunk that `ring_need` assumes for a new
// format.
constexpr std::uint32_t frame_table[16] = {0,    1,    2,    7,    441,  882,   1000,  1024,
                                           2048, 4096, 8192, 8193, 9216, 16384, 65536, 131072};
// Picked by selector modulo the table's length, so adding or removing an entry changes what
// existing inputs decode to.
constexpr std::int32_t value_table[] = {0,
                                        1,
                                        -1,
                                        2,
                                        3,
                                        10,
                                        12,
                                        20,
                                        49,
                                        50,
                                        99,
                                        100,
                                        101,
                                        120,
                                        250,
                                        500,
                                        588,
                                        1000,
                                        2000,
                                        3000,
                                        9999,
                                        10000,
                                        20000,
                                        20001,
                                        60000,
                                        -1000,
                                        -20000,
                                        255,
                                        256,
                                        std::numeric_limits<std::int32_t>::max(),
                                        std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max() - 1};
constexpr float amplitude_table[16] = {1.0f,        0.5f,     0.25f, 0.1f, 0.03f, 0.01f, 0.001f, 0.0001f,
                                       0.00010001f, 0.00001f, 2.0f,  0.8f, 0.3f,  0.05f, 0.003f, 0.0002f};
// The mixed-case entry and "none" go through the same value syntax as the plain keywords, a number
// appended after a comma.
constexpr const char* keywords[4] = {"crossfade", "overlap", "Crossfade Overlap", "none"};

// Reading past the end yields zeros and leaves the position alone, so decoding needs no error path
// and a cut-off operation is completed with zeros.
class byte_reader {
public:
    byte_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        // Lowest byte first, one `u8` per turn: the bytes 01 02 give 0x0201 when the stream ends
        // after them.
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{u8()} << (8 * i);
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A triangle wave and a small noise source: cheap, deterministic sound.
class sound_source {
public:
    // Writes `frames * channels` interleaved samples. One parameter byte sets both loudness and
    // pitch: 17 gives amplitude 0.5 (17 % 16 = 1) and a tone of 55 * 18 = 990 Hz.
    void fill(float* out, std::uint32_t frames, std::uint32_t channels, std::uint32_t rate, std::uint8_t kind,
              std::uint8_t param) {
        const float amp = amplitude_table[param % 16];
        const std::size_t count = std::size_t{frames} * channels;
        switch (kind % 13) {
            case 0:
                std::fill(out, out + count, 0.0f);
                break;
            case 1:
                triangle(out, frames, channels, rate, amp, param, 1.0f);
                break;
            case 2:
                for (std::size_t i = 0; i < count; ++i) out[i] = amp * noise();
                break;
            case 3:
                std::fill(out, out + count, (param & 1) ? amp : -amp);
                break;
            case 4:
                std::fill(out, out + count, std::numeric_limits<float>::quiet_NaN());
                break;
            case 5:
                for (std::size_t i = 0; i < count; ++i)
                    out[i] = (i & 1) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
                break;
            case 6:
                std::fill(out, out + count, (param & 1) ? -1e30f : 1e30f);
                break;
            case 7:
                // Below the smallest normal float, so these samples are subnormal.
                std::fill(out, out + count, (param & 1) ? -1e-40f : 1e-40f);
                break;
            case 8: {  // a tone with a special value every so often
                triangle(out, frames, channels, rate, amp, param, 1.0f);
                const float specials[4] = {std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(), 1e30f, 1e-42f};
                // The added 1 keeps the stride above zero, without which parameter 0 would loop
                // for ever. Parameter 2 gives stride 75 from index 2: samples 2, 77 and 152 become
                // 1e30, infinity and NaN.
                const std::size_t every = std::size_t{param} * 37 + 1;
                for (std::size_t i = param % 7; i < count; i += every) out[i] = specials[i % 4];
                break;
            }
            case 9: {  // a tone dying away toward silence within the block
                // Multiplying by the `frames`-th root of 1e-5 once a frame brings the gain to
                // amplitude * 1e-5 at the block's end; for 1000 frames the ratio is about 0.9886.
                // The guard also keeps an empty block from dividing by zero.
                const float ratio = frames > 1 ? static_cast<float>(std::pow(1e-5, 1.0 / frames)) : 1.0f;
                triangle(out, frames, channels, rate, amp, param, ratio);
                break;
            }
            case 10:  // signal in the last channel only
                triangle(out, frames, channels, rate, amp, param, 1.0f);
                // The tone is written to all channels first and then cleared from all but the
                // last, so a mono block keeps it.
                for (std::uint32_t f = 0; f < frames; ++f)
                    for (std::uint32_t c = 0; c + 1 < channels; ++c) out[std::size_t{f} * channels + c] = 0.0f;
                break;
            case 11:  // one loud sample in silence
                std::fill(out, out + count, 0.0f);
                // An empty block has no sample to set, and the modulo would divide by zero.
                // Parameter 3 in 200 samples hits index 291 % 200 = 91.
                if (count) out[(std::size_t{param} * 97) % count] = amp;
                break;
            default:  // quiet noise just around the audibility limit
                // Magnitudes run from 0.00005 to 0.00015, so samples fall on both sides of 0.0001.
                for (std::size_t i = 0; i < count; ++i) out[i] = 0.0001f * (1.0f + 0.5f * noise());
                break;
        }
    }

    /// True when the kind can put a non-finite or huge value in a block.
    static bool unsafe(std::uint8_t kind) {
        // Reduced as in `fill`, so that both read a raw byte alike: 17 is kind 4 in either.
        const int k = kind % 13;
        return k == 4 || k == 5 || k == 8;
    }

private:
    void triangle(float* out, std::uint32_t frames, std::uint32_t channels, std::uint32_t rate, float amp,
                  std::uint8_t param, float ratio) {
        // Cycles per frame, from 55 to 1760 Hz. At very low rates this exceeds 1, which the
        // `floor` below takes care of by removing all whole cycles.
        const double step = (55.0 * (1 + param % 32)) / std::max<std::uint32_t>(rate, 1);
        float gain = amp;
        for (std::uint32_t f = 0; f < frames; ++f) {
            phase_ += step;
            phase_ -= std::floor(phase_);
            // Phase 0 gives +1, 0.25 gives 0 and 0.5 gives -1. Odd channels get the negated value,
            // so swapped channels show up as different samples.
            const float v = gain * static_cast<float>(4.0 * std::fabs(phase_ - 0.5) - 1.0);
            for (std::uint32_t c = 0; c < channels; ++c) out[std::size_t{f} * channels + c] = c & 1 ? -v : v;
            gain *= ratio;
        }
    }

    float noise() {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; the result is then
        // read as signed and scaled to -1..1.
        seed_ = seed_ * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(seed_)) * (1.0f / 2147483648.0f);
    }

    // Phase and seed carry on from block to block, so a tone continues across block borders. Each
    // run starts with a fresh source, which makes an input reproducible.
    double phase_ = 0.0;
    std::uint32_t seed_ = 12345;
};

// Until it first acts on a track end, the processor is a pure delay: every sample comes out as it
// went in, bit for bit and in order, across ring growth, wrap-around, format changes and flushes.
class delay_reference {
public:
    void reset() {
        samples_.clear();
        runs_.clear();
        head_ = 0;
        first_run_ = 0;
    }

    void push(audio_block& b) {
        const std::size_t n = std::size_t{b.frame_count()} * b.channel_count();
        samples_.insert(samples_.end(), b.samples(), b.samples() + n);
        // Neighbouring blocks of one format merge into one run, since the processor may cut its
        // output differently from its input. The size test keeps a used-up last run from being
        // extended: it lies before `first_run_`, where `take` would not find the new frames.
        if (runs_.size() > first_run_ && runs_.back().rate == b.rate() && runs_.back().channels == b.channel_count())
            runs_.back().frames += b.frame_count();
        else
            runs_.push_back({b.rate(), b.channel_count(), b.frame_count()});
    }

    // Format and length are checked before the samples, because a block that fits its run is what
    // guarantees that `samples_` still holds `n` values from `head_` on.
    void take(audio_block& b) {
        PROBE_CHECK(runs_.size() > first_run_, "pass-through: more came out than went in", b.frame_count(), 0);
        run& r = runs_[first_run_];
        PROBE_CHECK(b.rate() == r.rate && b.channel_count() == r.channels, "pass-through: format", b.rate(), r.rate);
        PROBE_CHECK(b.frame_count() <= r.frames, "pass-through: a block spans a format change", b.frame_count(),
                    r.frames);
        const std::size_t n = std::size_t{b.frame_count()} * b.channel_count();
        // Compared as bytes, not as floats: a NaN must come out with the same bits, and -0 does
        // not pass for 0.
        if (std::memcmp(b.samples(), samples_.data() + head_, n * sizeof(float)) != 0)
            probe_fail("pass-through", "samples differ from the input", static_cast<long long>(head_), 0);
        head_ += n;
        r.frames -= b.frame_count();
        if (r.frames == 0) ++first_run_;
        // Waits until over 2^20 samples are used up and they make up more than half, so each erase
        // moves fewer samples than it frees. Both indexes go back to 0 together with their
        // vectors.
        if (head_ > (1u << 20) && head_ * 2 > samples_.size()) {  // keep the buffer small
            samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
            runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(first_run_));
            first_run_ = 0;
        }
    }

    /// Frames not yet come out.
    std::int64_t frames() const {
        std::int64_t total = 0;
        for (std::size_t i = first_run_; i < runs_.size(); ++i) total += runs_[i].frames;
        return total;
    }

private:
    struct run {
        std::uint32_t rate, channels, frames;
    };
    std::vector<float> samples_;
    std::vector<run> runs_;
    // Index in `samples_` of the next sample due out; `first_run_` is the run it belongs to.
    std::size_t head_ = 0;
    std::size_t first_run_ = 0;
};

class stream_run {
public:
    // The list and the sample scratch outlive the run: fresh megabyte buffers for every input would
    // cost more than the processor's own work.
    stream_run(const std::uint8_t* data, std::size_t size, const stream_limits& limits, owning_block_list& list,
               std::vector<float>& scratch)
        : in_(data, size), limits_(limits), budget_(limits.sample_budget), list_(list), scratch_(scratch) {}

    // Releases the processor while the list, the tracks and the abort callback it was given still
    // exist.
    ~stream_run() { drop_processor(); }

    void run() {
        // Must come before `new_processor`, which derives `tainted_` from the settings; values
        // left by the previous input would otherwise leak into this one.
        for (const setting_entry& e : setting_entries) set_setting_value(e, e.first_start);
        new_processor();
        for (int ops = 0; ops < limits_.max_ops && !in_.done() && budget_ > 0; ++ops) {
            const std::uint8_t op = in_.u8();
            switch (op % 16) {
                case 6:
                    end_call(flag_track_end);
                    break;
                case 7:
                    end_call(flag_playback_end);
                    break;
                case 8:
                    host_flush();
                    break;
                case 9:
                case 10:
                    change_setting();
                    break;
                case 11:
                    new_processor();
                    break;
                case 12:
                    unusable_blocks();
                    break;
                default:
                    blocks();
                    break;
            }
        }
        // Every run closes with a playback end, also when the budget or the operation count
        // stopped the loop early.
        end_call(flag_playback_end);
    }

private:
    void new_processor() {
        drop_processor();
        proc_ = new service_impl_t<checked_processor>();
        proc_->add_ref();
        // The settings outlive the processor, so a new one may start tainted; the pass-through
        // reference starts empty.
        tainted_ = curves_amplify();
        transparent_ = true;
        reference_.reset();
    }

    void drop_processor() {
        if (proc_) proc_->release();
        proc_ = nullptr;
    }

    static bool curves_amplify() {
        // Both fade parameters are expected within 0..100; outside it the run no longer demands
        // finite output.
        const auto out_of_range = [](int v) { return v < 0 || v > 100; };
        return out_of_range(cfg_fadeout_param.get()) || out_of_range(cfg_fadein_param.get());
    }

    void change_setting() {
        const setting_entry& e = setting_entries[in_.u8() % std::size(setting_entries)];
        set_setting_value(e, read_value());
        // Set here but not cleared: putting the setting back in range does not restore the
        // finiteness check. Only a new processor decides it afresh.
        if (curves_amplify()) tainted_ = true;
        proc_->expect_finite(!tainted_);
    }

    std::int32_t read_value() {
        const std::uint8_t sel = in_.u8();
        if (sel < 240) return value_table[sel % std::size(value_table)];
        return static_cast<std::int32_t>(in_.u32());
    }

    std::uint32_t read_rate() {
        const std::uint8_t r = in_.u8();
        // The 1 added keeps the rate within 1..768000, so a rate read here is not zero.
        return r < 240 ? rate_table[r % 16] : 1 + in_.u32() % 768000;
    }

    std::uint32_t read_frames() {
        const std::uint8_t f = in_.u8();
        return f < 224 ? frame_table[f % 16] : in_.u32() % 131073;
    }

    // The result is null for kind 0, or a track owned by `track_`, valid until the next track is
    // made.
    player_track* read_track() {
        const std::uint8_t kind = in_.u8() % 6;
        if (kind == 0) return nullptr;
        std::vector<std::pair<std::string, std::string>> fields;
        // Its join onto the blocks that follow, which play track 2, is one the album rule leaves alone.
        if (kind == 2) fields = {{"title", "a track"}, {"ALBUM", "A"}, {"TRACKNUMBER", "1"}};
        if (kind == 3) {
            std::string value(in_.u8() % 48, '\0');
            for (char& c : value) c = static_cast<char>(in_.u8());
            fields.emplace_back("merivane", value);
        }
        if (kind == 4 || kind == 5) {
            // One byte holds five choices. With `how` = 13 and `v` = 12 the field is "Merivane"
            // with the value "overlap, 1.200000": keyword 1, a space after the comma, tenths, and
            // the mixed-case name.
            const std::uint8_t how = in_.u8();
            const std::int32_t v = read_value();
            std::string value = keywords[how % 4];
            value += how & 4 ? ", " : ",";
            value += how & 8 ? std::to_string(v / 10.0) : std::to_string(v);
            fields.emplace_back(how & 16 ? "MERIVANE" : "Merivane", value);
            // A second field of the same name, so the processor meets a track with two values.
            if (kind == 5) fields.emplace_back("MERIVANE", "crossfade,1");
        }
        track_ = std::make_unique<player_track>(std::move(fields));
        if (kind == 1) track_->set_info_available(false);
        return track_.get();
    }

    // Ring samples the processor would need for a block of `frames` frames in this format.
    std::int64_t ring_need(std::uint32_t frames, std::uint32_t rate, std::uint32_t channels) const {
        // The buffer length in frames, in 64 bits so that a huge setting times the rate does not
        // overflow; 2000 ms at 44100 Hz gives 88200.
        const std::int64_t b = proc_->buffer_ms > 0 ? proc_->buffer_ms * std::int64_t{rate} / 1000 : 0;
        const bool same = rate == proc_->sample_rate && channels == proc_->channels;
        // A format change is reckoned from an empty ring and a chunk of 8192. With that 88200, a
        // stereo block of 1024 frames needs (88200 + 2 * 8192) * 2 = 209168 samples.
        const std::int64_t chunk = same ? proc_->max_chunk : 8192;
        const std::int64_t capacity = same ? proc_->ring_capacity : 0;
        std::int64_t need = b + 2 * std::max<std::int64_t>(chunk, std::int64_t{frames} + 1024);
        // A block longer than the chunk counts as growing the ring to at least twice its capacity.
        // Too low an estimate would let oversized rings past the cap in `blocks`.
        if (frames > chunk) need = std::max(need, 2 * capacity + 1024);
        return std::max(need, capacity) * channels;
    }

    void blocks() {
        const std::uint8_t fmt = in_.u8();
        // The first block operation has to read a format whatever its bit 7 says, as `channels_`
        // is 0 until then. Later ones without the bit keep the last format, even across a new
        // processor.
        if ((fmt & 0x80) || channels_ == 0) {
            rate_ = read_rate();
            channels_ = in_.u8() % 8 + 1;
        }
        // For example, 0x86 means a new format, three blocks and end flags of 1.
        const int count = 1 + (fmt & 3);
        const std::uint32_t flags = (fmt >> 2) & 3;
        list_.clear();
        std::uint32_t largest = 0;
        for (int i = 0; i < count; ++i) {
            std::uint32_t frames = read_frames();
            const std::uint8_t kind = in_.u8();
            const std::uint8_t param = in_.u8();
            // Cut to whole frames that the budget still covers, so it does not go negative. With
            // 1000 samples left, 441 frames of 6 channels become 166, and 4 samples remain. Later
            // blocks may then be empty, but their bytes are still read.
            frames = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, budget_ / channels_));
            budget_ -= std::int64_t{frames} * channels_;
            largest = std::max(largest, frames);
            scratch_.resize(std::size_t{frames} * channels_);
            sound_.fill(scratch_.data(), frames, channels_, rate_, kind, param);
            if (sound_source::unsafe(kind)) tainted_ = true;
            // The scratch is refilled for the next block, so the list has to hold samples of its
            // own.
            list_.append(scratch_.data(), frames, channels_, rate_);
        }
        // Read before the cap is tested, so that a call left out still uses up its bytes and the
        // operations after it decode the same.
        player_track* track = flags & flag_track_end ? read_track() : &playing_;
        // Rings beyond the cap only cost time to zero; such a call is left out.
        if (ring_need(largest, rate_, channels_) > limits_.ring_sample_cap) return;
        call(flags, track);
    }

    void end_call(std::uint32_t flags) {
        list_.clear();
        call(flags, flags & flag_track_end ? read_track() : &playing_);
    }

    void host_flush() {
        // A flush discards the held frames, so the reference has to forget them too. Pass-through
        // goes on if it was in force, and `tainted_` stays as it is.
        proc_->flush();
        reference_.reset();
        proc_->check_ledger("host flush");
    }

    void unusable_blocks() {
        list_.clear();
        const float one[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
        // One block each without frames, rate and channels. `call` leaves all three out of the
        // pass-through reference.
        list_.append(one, 0, 2, 44100);
        list_.append(one, 1, 2, 0);
        list_.append(one, 1, 0, 44100);
        // A copy, since the call changes the ledger it is compared with.
        const frame_ledger before = proc_->ledger();
        call(0, &playing_);
        PROBE_CHECK(list_.count() == 0, "unusable blocks are removed unseen", list_.count(), 0);
        PROBE_CHECK(proc_->ledger().in == before.in, "unusable blocks are not taken in", proc_->ledger().in, before.in);
    }

    void call(std::uint32_t flags, player_track* track) {
        // The first track end the processor acts on ends the pass-through.
        if ((flags & flag_track_end) && !(flags & flag_playback_end) && cfg_enabled.get()) transparent_ = false;
        // Recorded before `process`, which replaces the list's contents with its output. The call
        // that ends the pass-through is already left out here.
        if (transparent_)
            for (std::size_t i = 0; i < list_.count(); ++i) {
                audio_block& b = list_.at(i);
                if (b.frame_count() && b.rate() && b.channel_count()) reference_.push(b);
            }
        proc_->expect_finite(!tainted_);
        // Watched during `process` only; every way out of the call below resets it, the two
        // handlers through `lost_processor`.
        proc_->watch_list(&list_);
        const std::int64_t out_before = proc_->ledger().out;
        const auto start = std::chrono::steady_clock::now();
        // Running out of memory or asking for too long a container is an allowed outcome; any
        // other exception escapes. After these two the remaining checks are skipped, as the
        // processor has been replaced.
        try {
            proc_->process(list_, track, flags, abort_);
        } catch (const std::bad_alloc&) {
            lost_processor("an allocation failure");
            return;
        } catch (const std::length_error&) {
            lost_processor("a length error");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A limit of zero or less turns the timing check off.
        if (limits_.call_seconds > 0 && seconds > limits_.call_seconds)
            probe_fail("process", "one call took too long (ms)", static_cast<long long>(seconds * 1000),
                       static_cast<long long>(limits_.call_seconds * 1000));
        proc_->watch_list(nullptr);

        std::int64_t out = 0;
        for (std::size_t i = 0; i < list_.count(); ++i) {
            // This covers input blocks of zero frames too: they have to be gone from the list.
            PROBE_CHECK(list_.at(i).frame_count() > 0, "process leaves no empty block", i, list_.count());
            out += list_.at(i).frame_count();
        }
        PROBE_CHECK(out == proc_->ledger().out - out_before, "process: the list holds what came out", out,
                    proc_->ledger().out - out_before);
        proc_->check_state("process");
        proc_->check_ledger("process");
        if (transparent_) {
            // Output is taken off first; what the reference has left must then equal what the
            // processor holds, so frames that vanish are noticed even if the rest match.
            for (std::size_t i = 0; i < list_.count(); ++i) reference_.take(list_.at(i));
            PROBE_CHECK(reference_.frames() == proc_->held(), "pass-through: held frames", reference_.frames(),
                        proc_->held());
        }
        if (track)
            PROBE_CHECK(track->references() == 0, "the track's references are all given back", track->references(), 0);
    }

    // An operation that ran out of memory leaves the processor consistent; the host then drops it.
    void lost_processor(const char* why) {
        // The old processor is checked before it is dropped, since `new_processor` also resets the
        // flags and the reference. The list may keep leftovers; each operation that uses it clears
        // it first.
        proc_->check_state(why);
        proc_->watch_list(nullptr);
        new_processor();
    }

    byte_reader in_;
    stream_limits limits_;
    // Samples, not frames, that this run may still generate.
    std::int64_t budget_;
    service_impl_t<checked_processor>* proc_ = nullptr;
    owning_block_list& list_;
    std::vector<float>& scratch_;
    sound_source sound_;
    // The track whose blocks play: track 2 of the album a track end of kind 2 ends track 1 of.
    player_track playing_{{{"ALBUM", "A"}, {"TRACKNUMBER", "2"}}};
    std::unique_ptr<player_track> track_;
    abort_callback_dummy abort_;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    // Once true, output is no longer required to be finite, until a new processor is made.
    bool tainted_ = false;
    bool transparent_ = true;
    delay_reference reference_;
};

}  // namespace

void run_stream(const std::uint8_t* data, std::size_t size, const stream_limits& limits) {
    // Shared by all calls, so two runs must not overlap in time.
    static owning_block_list list;
    static std::vector<float> scratch;
    // The temporary is destroyed at the end of this statement, which releases its processor before
    // the next input starts.
    stream_run(data, size, limits, list, scratch).run();
}
