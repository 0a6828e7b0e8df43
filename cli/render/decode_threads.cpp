#include "cli/render/decode_threads.h"

#include <algorithm>
#include <bit>
#include <deque>

#include "cli/common/cli_error.h"

namespace {

// A thread hands its blocks over in batches that close at 16 steps or 64 Ki frames, so the
// threads meet once per batch, not per block.
constexpr std::size_t batch_steps = 16;
constexpr std::int64_t batch_frames = 65536;
// What the playing track may have waiting when nothing of it was decoded ahead: a few batches.
constexpr std::size_t playing_bytes = std::size_t{2} << 20;
constexpr float to_float_16 = 1.0f / 32768.0f;

// Writes `samples` as 16-bit values when each one is exactly such a value, bits and sign of zero
// included, so unpacking gives back the same floats; false when one is not.
bool pack_16(const float* samples, std::size_t count, std::int16_t* out) {
    constexpr std::size_t chunk = 64;  // checked per chunk, so the loop inside stays branch-free
    for (std::size_t start = 0; start < count; start += chunk) {
        const std::size_t end = std::min(count, start + chunk);
        bool exact = true;
        for (std::size_t i = start; i < end; ++i) {
            float scaled = samples[i] * 32768.0f;
            scaled = scaled > 32767.0f ? 32767.0f : scaled;
            scaled = scaled >= -32768.0f ? scaled : -32768.0f;  // also turns NaN into a value that fails below
            const auto value = static_cast<std::int16_t>(scaled);
            out[i] = value;
            exact &= std::bit_cast<std::uint32_t>(static_cast<float>(value) * to_float_16) ==
                     std::bit_cast<std::uint32_t>(samples[i]);
        }
        if (!exact) return false;
    }
    return true;
}

bool ends_track(const decoded_step& step) { return step.kind != decoded_step::block || step.last; }

}  // namespace

unsigned default_decode_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

/// A step as it waits in a slot: a block ahead of the playing track may be held at 16 bits.
struct decode_threads::held_step {
    decoded_step step;
    std::vector<std::int16_t> packed;  // the samples when `step.audio` was packed and given back
    std::uint32_t frames = 0, channels = 0, rate = 0;
    std::size_t bytes = 0;  // what it holds, in bytes
};

/// A thread's steps not yet handed over, with storage taken from the spares for packing them.
struct decode_threads::batch_in_making {
    std::vector<held_step> steps;
    std::int64_t frames = 0;
    std::vector<packed_samples> storage;
};

/// The steps of one track decoded and not yet taken.
struct decode_threads::track_slot {
    std::deque<held_step> steps;
    std::size_t bytes = 0;
};

decode_threads::decode_threads(const std::vector<track_plan>& tracks, std::uint32_t block_frames, block_pool& pool,
                               track_opener open, decode_limits limits)
    : tracks_(tracks),
      block_frames_(block_frames),
      pool_(pool),
      open_(std::move(open)),
      limits_(limits),
      slots_(std::max(1u, limits.threads)),
      playing_(0) {
    limits_.threads = static_cast<unsigned>(slots_.size());
    const std::size_t started = std::min<std::size_t>(limits_.threads, tracks_.size());
    threads_.reserve(started);
    for (std::size_t i = 0; i < started; ++i) threads_.emplace_back([this] { run(); });
}

decode_threads::~decode_threads() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    workers_wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    auto give_back = [&](held_step& held) {
        if (held.step.audio) pool_.give(std::move(held.step.audio));
    };
    for (track_slot& slot : slots_)
        for (held_step& held : slot.steps) give_back(held);
    for (; taken_ < taking_.size(); ++taken_) give_back(taking_[taken_]);
}

decode_threads::track_slot& decode_threads::slot_of(std::size_t track) { return slots_[track % slots_.size()]; }

decoded_step decode_threads::next() {
    if (taken_ == taking_.size()) {
        std::unique_lock lock(mutex_);
        const std::size_t playing = playing_.load();
        if (playing >= tracks_.size()) return {decoded_step::finished, tracks_.size(), false, nullptr, {}};
        track_slot& slot = slot_of(playing);
        consumer_waiting_ = true;
        consumer_wakes_.wait(lock, [&] { return !slot.steps.empty(); });
        consumer_waiting_ = false;
        for (packed_samples& packed : unpacked_) packed_spare_.push_back(std::move(packed));
        unpacked_.clear();
        // A batch at a time, so that what the consumer holds outside the budget stays small.
        taking_.clear();
        taken_ = 0;
        std::int64_t frames = 0;
        while (!slot.steps.empty() && taking_.size() < batch_steps && frames < batch_frames) {
            held_step& held = slot.steps.front();
            frames += held.frames;
            slot.bytes -= held.bytes;
            held_bytes_ -= held.bytes;
            taking_.push_back(std::move(held));
            slot.steps.pop_front();
        }
        if (ends_track(taking_.back().step)) playing_.store(playing + 1);
        const bool wake = workers_waiting_ > 0;
        lock.unlock();
        if (wake) workers_wake_.notify_all();
    }
    return unpacked(std::move(taking_[taken_++]));
}

decoded_step decode_threads::unpacked(held_step held) {
    if (held.packed.empty()) return std::move(held.step);
    auto block = pool_.take(held.packed.size());
    float* out = block->samples();
    for (std::size_t i = 0; i < held.packed.size(); ++i) out[i] = static_cast<float>(held.packed[i]) * to_float_16;
    block->set_channel_format(held.channels, speaker_mask_for(held.channels));
    block->set_rate(held.rate);
    block->set_frame_count(held.frames);
    held.step.audio = std::move(block);
    unpacked_.push_back(std::move(held.packed));
    return std::move(held.step);
}

void decode_threads::run() {
    while (true) {
        std::size_t track = 0;
        {
            std::unique_lock lock(mutex_);
            ++workers_waiting_;
            workers_wake_.wait(lock, [&] {
                return stop_ || next_to_claim_ >= tracks_.size() || next_to_claim_ < playing_.load() + slots_.size();
            });
            --workers_waiting_;
            if (stop_ || next_to_claim_ >= tracks_.size()) return;
            track = next_to_claim_++;
        }
        decode_track(track);
    }
}

bool decode_threads::may_hold(std::size_t track, const track_slot& slot) const {
    const std::size_t playing = playing_.load();
    if (track <= playing) return slot.bytes < playing_bytes;
    // Nearer tracks may fill more of the budget, so the next track is furthest along when its turn comes.
    const std::size_t distance = track - playing;
    const std::size_t ahead_threads = slots_.size() - 1;
    return held_bytes_ < limits_.ahead_bytes / ahead_threads * (ahead_threads + 1 - distance);
}

bool decode_threads::hand_over(std::size_t track, batch_in_making& making) {
    // Packing happens here, beside the decoding, so the playing track's thread and the consumer skip it.
    // Its storage comes from the spares shared by every thread: storage allocated by one thread and freed
    // by another would make each thread's allocator keep its own peak, and together far more than the budget.
    std::vector<held_step>& batch = making.steps;
    std::vector<packed_samples>& storage = making.storage;
    const bool ahead = track > playing_.load();
    if (ahead) {
        std::lock_guard lock(mutex_);
        while (storage.size() < batch.size() && !packed_spare_.empty()) {
            storage.push_back(std::move(packed_spare_.back()));
            packed_spare_.pop_back();
        }
    }
    for (held_step& held : batch) {
        owning_audio_block* audio = held.step.audio.get();
        if (!audio) continue;
        held.frames = audio->frame_count();
        held.channels = audio->channel_count();
        held.rate = audio->rate();
        const std::size_t samples = std::size_t{held.frames} * held.channels;
        held.bytes = samples * sizeof(float);
        if (!ahead) continue;
        packed_samples packed;
        if (!storage.empty()) {
            packed = std::move(storage.back());
            storage.pop_back();
        }
        packed.resize(samples);
        if (pack_16(audio->data(), samples, packed.data())) {
            held.packed = std::move(packed);
            pool_.give(std::move(held.step.audio));
            held.bytes = samples * sizeof(std::int16_t);
        } else {
            storage.push_back(std::move(packed));
        }
    }
    std::unique_lock lock(mutex_);
    track_slot& slot = slot_of(track);
    ++workers_waiting_;
    workers_wake_.wait(lock, [&] { return stop_ || may_hold(track, slot); });
    --workers_waiting_;
    if (stop_) {
        for (held_step& held : batch)
            if (held.step.audio) pool_.give(std::move(held.step.audio));
        batch.clear();
        return false;
    }
    std::size_t moved = 0;
    try {
        for (; moved < batch.size(); ++moved) {
            slot.steps.push_back(std::move(batch[moved]));
            slot.bytes += slot.steps.back().bytes;
            held_bytes_ += slot.steps.back().bytes;
        }
    } catch (...) {
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(moved));
        throw;
    }
    batch.clear();
    const bool wake = consumer_waiting_ && track == playing_.load();
    lock.unlock();
    if (wake) consumer_wakes_.notify_one();
    return true;
}

bool decode_threads::push(std::size_t track, decoded_step step, batch_in_making& batch) {
    const bool ends = ends_track(step);
    if (step.audio) batch.frames += step.audio->frame_count();
    batch.steps.push_back({std::move(step), {}, 0, 0, 0, 0});
    if (batch.steps.size() < batch_steps && batch.frames < batch_frames && !ends) return true;
    batch.frames = 0;
    return hand_over(track, batch);
}

void decode_threads::decode_track(std::size_t track) {
    batch_in_making batch;
    batch.steps.reserve(batch_steps);  // so that no step is lost to a failed allocation on the way
    auto give = [&](decoded_step step) { return push(track, std::move(step), batch); };
    const std::string& path = tracks_[track].source.path;
    std::unique_ptr<audio_decoder> decoder;
    try {
        decoder = open_(tracks_[track]);
    } catch (const std::exception& error) {
        give({decoded_step::unopened, track, false, nullptr, error.what()});
        return;
    }
    std::unique_ptr<owning_audio_block> held;
    try {
        const std::uint32_t ch = decoder->channels();
        while (true) {
            auto block = pool_.take(std::size_t{block_frames_} * ch);
            std::int64_t got = 0;
            try {
                got = decoder->read(block->samples(), block_frames_);
            } catch (const std::exception& error) {
                pool_.give(std::move(block));
                if (held && !give({decoded_step::block, track, false, std::move(held), {}})) return;
                give({decoded_step::cut, track, false, nullptr, error.what()});
                return;
            }
            if (got == 0) {
                pool_.give(std::move(block));
                if (held)
                    give({decoded_step::block, track, true, std::move(held), {}});
                else
                    give({decoded_step::empty_track, track, false, nullptr, {}});
                return;
            }
            block->set_channel_format(ch, speaker_mask_for(ch));
            block->set_rate(decoder->rate());
            block->set_frame_count(static_cast<std::uint32_t>(got));
            if (held && !give({decoded_step::block, track, false, std::move(held), {}})) return;
            held = std::move(block);
        }
    } catch (const std::exception& error) {
        // Out of memory for a block: the track ends here, as at any decoding failure, and the rest play.
        if (held) pool_.give(std::move(held));
        give({decoded_step::cut, track, false, nullptr,
              file_message(path, std::string("cannot decode: ") + error.what())});
    }
}
