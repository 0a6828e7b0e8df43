#include "cli/render/decode_threads.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>

#include "cli/common/cli_error.h"

namespace {

// A thread hands its blocks over in batches that close at 16 steps or 64 Ki frames, so the
// threads meet once per batch, not per block.
constexpr std::size_t batch_steps = 16;
constexpr std::int64_t batch_frames = 65536;
// What the playing part may have waiting beyond what was decoded ahead of it: a few batches.
constexpr std::size_t playing_bytes = std::size_t{1} << 20;
constexpr float to_float_16 = 1.0f / 32768.0f;
// Parts decoded or waiting at once beyond one per thread, so that a thread done with its part takes the
// next at once instead of sleeping until the playing part ends: a thread that sleeps often wakes on
// another core, its caches cold, and decodes a good deal slower.
constexpr unsigned parts_beyond_threads = 2;
// Threads at once on tracks that more threads would not decode faster: tracks not cut into parts, since
// what whole tracks ahead may hold is bounded by the budget anyway and more threads would only keep more
// decoders open; and PCM, which needs no decoding but copying, where more threads only contend for the
// memory they copy through.
constexpr std::size_t max_threads_on_few_thread_tracks = 4;

// Writes `samples` as 16-bit values when each one is exactly such a value, bits and sign of zero
// included, so unpacking gives back the same floats; false when one is not. Branch-free, so that it
// runs a vector at a time: adding 1.5 * 2^23 rounds a sample's 16-bit value into the low bits of the
// sum; whatever that gives for a sample out of range, NaN or not on the grid, the value is kept only
// when it is a 16-bit one and turns back into the very same float.
bool pack_16(const float* samples, std::size_t count, std::int16_t* out) {
    constexpr float round_magic = 12582912.0f;
    constexpr std::uint32_t round_magic_bits = 0x4B400000u;
    constexpr std::size_t chunk = 256;  // checked per chunk, so a block that is not 16-bit stops early
    for (std::size_t start = 0; start < count; start += chunk) {
        const std::size_t end = std::min(count, start + chunk);
        std::uint32_t differs = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::uint32_t value =
                std::bit_cast<std::uint32_t>(samples[i] * 32768.0f + round_magic) - round_magic_bits;
            const auto value_16 = static_cast<std::int16_t>(value);
            out[i] = value_16;
            differs |=
                ((value + 32768u) >> 16) | (std::bit_cast<std::uint32_t>(static_cast<float>(value_16) * to_float_16) ^
                                            std::bit_cast<std::uint32_t>(samples[i]));
        }
        if (differs != 0) return false;
    }
    return true;
}

bool ends_track(const decoded_step& step) { return step.kind != decoded_step::block || step.last; }

}  // namespace

unsigned default_decode_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

/// A step as it waits in a slot: a block ahead of the playing part may be held at 16 bits.
struct decode_threads::held_step {
    decoded_step step;
    packed_samples packed;  // the samples when `step.audio` was packed and given back
    std::uint32_t frames = 0, channels = 0, rate = 0;
    std::size_t bytes = 0;  // what it holds, in bytes
    step_marks marks{};
};

/// The steps of one part decoded and not yet taken.
struct decode_threads::part_slot {
    std::deque<held_step> steps;
    std::size_t bytes = 0;
};

/// A thread's steps of one part not yet handed over, with storage taken from the spares for packing them.
struct decode_threads::batch_in_making {
    std::size_t part = 0;
    std::size_t track = 0;
    bool bounded = false;  // a part of a track cut into parts, which ends at its own length
    std::vector<held_step> steps;
    std::int64_t frames = 0;
    std::vector<packed_samples> storage;
};

/// Where a track's parts are numbered among all parts, and how long each is.
struct decode_threads::track_parts {
    std::size_t first = 0;
    std::size_t count = 1;
    std::int64_t frames = std::numeric_limits<std::int64_t>::max();  // of each part but the last, before alignment
    bool few_threads = false;  // a track more than a few threads at once would not decode faster
    // Reads on from the decoder the track before leaves where this one starts (a cue sheet's track of an
    // image that cannot seek): taken only once that one is decoded. `decoded` is under the mutex.
    bool reads_on = false;
    bool decoded = false;
    std::int64_t grid = 0;  // parts start on multiples of this (the codec's packets), so no packet decodes twice
    /// The frame part `index` starts at: `index` parts' length, back to the packet it falls in.
    std::int64_t start_of(std::size_t index) const {
        const std::int64_t at = static_cast<std::int64_t>(index) * frames;
        return grid > 1 ? at - at % grid : at;
    }
    // Under the mutex: the first part whose thread found it cannot seek there and reads the rest of the
    // track on from its start instead; the parts after it are left to that thread.
    std::size_t read_on_from = std::numeric_limits<std::size_t>::max();
};

/// A thread's decoder of the part it decoded last, which a later part of the same track seeks in again.
struct decode_threads::kept_decoder {
    std::size_t track = 0;
    std::unique_ptr<audio_decoder> decoder;
};

/// How a part's reading ended.
enum class decode_threads::part_end {
    track_ended,  // the track's last block is given
    no_frames,    // nothing was read at all
    part_full,    // the part is given and the track goes on
    failed,       // a read failed; the blocks before it are given
    stopped       // the consumer gave up or passed this part
};

decode_threads::decode_threads(const std::vector<track_plan>& tracks, std::uint32_t block_frames, block_pool& pool,
                               track_opener open, decode_limits limits)
    : tracks_(tracks),
      block_frames_(block_frames),
      pool_(pool),
      open_(std::move(open)),
      limits_(limits),
      slots_(std::max(1u, limits.threads) + parts_beyond_threads),
      playing_part_(0) {
    limits_.threads = std::max(1u, limits.threads);
    parts_.reserve(tracks_.size());
    for (const track_plan& track : tracks_) {
        track_parts parts;
        parts.first = part_count_;
        // As long as asked, but short enough that every part after the playing one fits the budget: those
        // are held whatever else is, since their own length bounds them.
        const std::size_t frame_bytes = std::size_t{track.format.channels} * sizeof(float);
        const double wanted =
            std::min(std::ceil(limits_.part_seconds * track.format.rate / block_frames_),
                     std::floor(static_cast<double>(limits_.ahead_bytes) / static_cast<double>(slots_.size() - 1) /
                                static_cast<double>(frame_bytes * block_frames_)));
        std::int64_t part_frames = std::int64_t{block_frames_} * std::max<std::int64_t>(1, std::llround(wanted));
        // A part at least a packet long, so that every part starts in a packet of its own.
        const std::int64_t grid = track.packet_frames > 0 ? track.packet_frames : 0;
        if (grid > part_frames) part_frames = (grid + block_frames_ - 1) / block_frames_ * block_frames_;
        // One thread reads each track from its start: parts would only cost it the seeks.
        if (limits_.threads > 1 && track.seekable && track.frames > part_frames) {
            parts.frames = part_frames;
            parts.grid = grid;
            parts.count = static_cast<std::size_t>((track.frames + part_frames - 1) / part_frames);
        }
        parts.few_threads = parts.count == 1 || track.codec.rfind("pcm_", 0) == 0;
        parts.reads_on = !parts_.empty() && track.sheet && track.sheet->reads_on;
        part_count_ += parts.count;
        parts_.push_back(parts);
    }
    const std::size_t started = std::min<std::size_t>(limits_.threads, part_count_);
    threads_.reserve(started);
    for (std::size_t i = 0; i < started; ++i) threads_.emplace_back([this] { run(); });
}

decode_threads::~decode_threads() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    claimers_wake_.notify_all();
    holders_wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    for (part_slot& slot : slots_)
        for (held_step& held : slot.steps) give_back(held);
    for (; taken_ < taking_.size(); ++taken_) give_back(taking_[taken_]);
    for (std::optional<decoded_step>* kept : {&pending_, &stashed_})
        if (*kept && (*kept)->audio) pool_.give(std::move((*kept)->audio));
}

decode_threads::part_slot& decode_threads::slot_of(std::size_t part) { return slots_[part % slots_.size()]; }

void decode_threads::give_back(held_step& held) {
    if (held.step.audio) pool_.give(std::move(held.step.audio));
}

decoded_step decode_threads::next() {
    if (stashed_) {
        decoded_step step = std::move(*stashed_);
        stashed_.reset();
        return step;
    }
    while (true) {
        held_step held = take_held();
        const step_marks marks = held.marks;
        decoded_step step = unpacked(std::move(held));
        if (!pending_) {
            if (marks.ends_track_before) continue;  // only ever follows a part's last block
            if (!marks.open_end) return step;
            pending_ = std::move(step);
            continue;
        }
        // `pending_` ended a part at its limit, `step` starts the next part of the same track: whether
        // the track ends with `pending_`, and whether the two are pieces of one block, is known only now.
        decoded_step ending = std::move(*pending_);
        pending_.reset();
        if (marks.ends_track_before) {
            ending.last = true;
            return ending;
        }
        const bool piece = ending.audio->frame_count() < block_frames_;
        if (step.kind == decoded_step::block && marks.restarts_block) {
            // Read again from the block's start after a failure: the piece is in it.
            pool_.give(std::move(ending.audio));
        } else if (step.kind == decoded_step::block && piece) {
            join_pieces(*ending.audio, *step.audio);
            ending.last = step.last;
            pool_.give(std::move(step.audio));
            step = std::move(ending);
        } else if (step.kind == decoded_step::cut && piece) {
            // Reading from the start loses the whole block the failure falls in, this piece with it.
            pool_.give(std::move(ending.audio));
        } else {
            if (marks.open_end)
                pending_ = std::move(step);
            else
                stashed_ = std::move(step);
            return ending;
        }
        if (!marks.open_end) return step;
        pending_ = std::move(step);
    }
}

void decode_threads::join_pieces(owning_audio_block& head, const owning_audio_block& tail) const {
    const std::uint32_t channels = head.channel_count();
    const std::uint32_t frames = head.frame_count();
    // The parts read along the same grid of blocks, so the two pieces never make more than one block.
    const std::uint32_t added = std::min(tail.frame_count(), block_frames_ - frames);
    std::copy_n(tail.data(), std::size_t{added} * channels, head.samples() + std::size_t{frames} * channels);
    head.set_frame_count(frames + added);
}

decode_threads::held_step decode_threads::take_held() {
    while (true) {
        if (taken_ < taking_.size()) {
            held_step& held = taking_[taken_++];
            if (held.marks.ends_part) continue;
            return std::move(held);
        }
        std::unique_lock lock(mutex_);
        for (packed_samples& packed : unpacked_) packed_spare_.push_back(std::move(packed));
        unpacked_.clear();
        if (playing_track_ >= tracks_.size()) {
            held_step end;
            end.step = {decoded_step::finished, tracks_.size(), false, nullptr, {}};
            return end;
        }
        part_slot& slot = slot_of(playing_part_.load());
        consumer_waiting_ = true;
        consumer_wakes_.wait(lock, [&] { return !slot.steps.empty(); });
        consumer_waiting_ = false;
        // A batch at a time, so that what the consumer holds outside the budget stays small.
        taking_.clear();
        taken_ = 0;
        std::int64_t frames = 0;
        const std::size_t part_before = playing_part_.load();
        while (!slot.steps.empty() && taking_.size() < batch_steps && frames < batch_frames) {
            held_step& held = slot.steps.front();
            frames += held.frames;
            slot.bytes -= held.bytes;
            held_bytes_ -= held.bytes;
            taking_.push_back(std::move(held));
            slot.steps.pop_front();
            const held_step& taken = taking_.back();
            if (taken.marks.ends_part) {
                playing_part_.store(playing_part_.load() + 1);
                break;
            }
            if (ends_track(taken.step)) {
                end_playing_track();
                break;
            }
        }
        // Threads waiting to hand blocks over may go on now that fewer are held; a thread waiting for a part
        // to take, once the playing part moved on: one for each part it moved, since any of them takes it.
        const bool wake_holders = holders_waiting_ > 0;
        const std::size_t moved = claimers_waiting_ > 0 ? playing_part_.load() - part_before : 0;
        lock.unlock();
        if (wake_holders) holders_wake_.notify_all();
        if (moved == 1)
            claimers_wake_.notify_one();
        else if (moved > 1)
            claimers_wake_.notify_all();
    }
}

void decode_threads::end_playing_track() {
    // The parts after the one that ended the track are void: it was cut short or shorter than it said.
    const track_parts& parts = parts_[playing_track_];
    for (std::size_t part = playing_part_.load() + 1; part < parts.first + parts.count; ++part) {
        if (part >= next_to_claim_) break;
        part_slot& slot = slot_of(part);
        for (held_step& held : slot.steps) give_back(held);
        held_bytes_ -= slot.bytes;
        slot.steps.clear();
        slot.bytes = 0;
    }
    ++playing_track_;
    playing_part_.store(parts.first + parts.count);
    if (next_to_claim_ < playing_part_.load()) {
        next_to_claim_ = playing_part_.load();
        claim_track_ = playing_track_;
    }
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
    kept_decoder kept;
    while (true) {
        std::size_t part = 0, track = 0;
        {
            std::unique_lock lock(mutex_);
            ++claimers_waiting_;
            auto may_claim = [&] {
                if (next_to_claim_ >= playing_part_.load() + slots_.size()) return false;
                std::size_t t = claim_track_;
                while (parts_[t].first + parts_[t].count <= next_to_claim_) ++t;
                if (parts_[t].reads_on && !parts_[t - 1].decoded) return false;
                return !parts_[t].few_threads || few_thread_busy_ < max_threads_on_few_thread_tracks;
            };
            claimers_wake_.wait(lock, [&] { return stop_ || next_to_claim_ >= part_count_ || may_claim(); });
            --claimers_waiting_;
            if (stop_ || next_to_claim_ >= part_count_) return;
            part = next_to_claim_++;
            while (parts_[claim_track_].first + parts_[claim_track_].count <= part) ++claim_track_;
            track = claim_track_;
            if (parts_[track].few_threads) ++few_thread_busy_;
        }
        decode_part(track, part, kept);
        const bool next_reads_on = track + 1 < parts_.size() && parts_[track + 1].reads_on;
        if (parts_[track].few_threads || next_reads_on) {
            {
                std::lock_guard lock(mutex_);
                if (parts_[track].few_threads) --few_thread_busy_;
                parts_[track].decoded = true;
            }
            // A thread may be waiting for this track's decoder, another for a free place.
            if (next_reads_on)
                claimers_wake_.notify_all();
            else
                claimers_wake_.notify_one();
        }
    }
}

bool decode_threads::may_hold(const batch_in_making& making, const part_slot& slot) const {
    const std::size_t part = making.part;
    const std::size_t playing = playing_part_.load();
    if (part <= playing) return slot.bytes < playing_bytes;
    if (making.bounded) return true;
    // Nearer parts may fill more of the budget, so the next part is furthest along when its turn comes.
    const std::size_t distance = part - playing;
    const std::size_t ahead_parts = slots_.size() - 1;
    return held_bytes_ < limits_.ahead_bytes / ahead_parts * (ahead_parts + 1 - distance);
}

bool decode_threads::hand_over(batch_in_making& making) {
    // Packing happens here, beside the decoding, so the playing part's thread and the consumer skip it.
    // Its storage comes from the spares shared by every thread: storage allocated by one thread and freed
    // by another would make each thread's allocator keep its own peak, and together far more than the budget.
    // A part of a track cut into parts is held whatever its size, which the parts' length already bounds,
    // so only whole tracks ahead are packed, for more of them to fit the budget.
    std::vector<held_step>& batch = making.steps;
    std::vector<packed_samples>& storage = making.storage;
    const bool ahead = !making.bounded && making.part > playing_part_.load();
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
    part_slot& slot = slot_of(making.part);
    ++holders_waiting_;
    holders_wake_.wait(lock, [&] { return stop_ || making.part < playing_part_.load() || may_hold(making, slot); });
    --holders_waiting_;
    if (stop_ || making.part < playing_part_.load()) {
        for (held_step& held : batch) give_back(held);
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
    const bool wake = consumer_waiting_ && making.part == playing_part_.load();
    lock.unlock();
    if (wake) consumer_wakes_.notify_one();
    return true;
}

bool decode_threads::push(batch_in_making& batch, decoded_step step) { return push(batch, std::move(step), {}); }

bool decode_threads::push(batch_in_making& batch, decoded_step step, step_marks marks) {
    const bool ends = marks.ends_part || ends_track(step);
    if (step.audio) batch.frames += step.audio->frame_count();
    batch.steps.push_back({std::move(step), {}, 0, 0, 0, 0, marks});
    if (batch.steps.size() < batch_steps && batch.frames < batch_frames && !ends) return true;
    batch.frames = 0;
    return hand_over(batch);
}

decode_threads::part_end decode_threads::read_part(audio_decoder& decoder, std::int64_t position, std::int64_t limit,
                                                   bool restarts_block, bool read_again_on_failure,
                                                   batch_in_making& batch, std::int64_t& delivered,
                                                   std::string& error) {
    const std::size_t track = batch.track;
    const std::uint32_t ch = decoder.channels();
    std::unique_ptr<owning_audio_block> held;  // read, and given once the next read tells whether it is the last
    std::int64_t read = 0;
    auto give_held = [&](bool last, bool open_end = false) {
        delivered += held->frame_count();
        const step_marks marks{.open_end = open_end,
                               .restarts_block = restarts_block && delivered == held->frame_count()};
        return push(batch, {decoded_step::block, track, last, std::move(held), {}}, marks);
    };
    while (true) {
        if (read >= limit) {
            // Whether the track goes on past the part, the next part tells; the consumer waits for it.
            if (!give_held(false, true)) return part_end::stopped;
            return push(batch, {}, {.ends_part = true}) ? part_end::part_full : part_end::stopped;
        }
        // Blocks end where they end when the track is read from its start, whatever frame the part starts at.
        const std::int64_t to_grid = block_frames_ - (position + read) % block_frames_;
        auto block = pool_.take(std::size_t{block_frames_} * ch);
        std::int64_t got = 0;
        try {
            got = decoder.read(block->samples(), std::min(to_grid, limit - read));
        } catch (const std::exception& failure) {
            pool_.give(std::move(block));
            // A decoder gives the frames before a file's cut, then fails: where the rest is read again from
            // the start, the block of that piece is read again too and takes its place, as at a part's end.
            if (held && !give_held(false, read_again_on_failure)) return part_end::stopped;
            error = failure.what();
            return part_end::failed;
        }
        if (got == 0) {
            pool_.give(std::move(block));
            if (!held) return part_end::no_frames;
            return give_held(true) ? part_end::track_ended : part_end::stopped;
        }
        block->set_channel_format(ch, speaker_mask_for(ch));
        block->set_rate(decoder.rate());
        block->set_frame_count(static_cast<std::uint32_t>(got));
        read += got;
        if (held && !give_held(false)) return part_end::stopped;
        held = std::move(block);
    }
}

void decode_threads::decode_part(std::size_t track, std::size_t part, kept_decoder& kept) {
    const track_parts& parts = parts_[track];
    const std::size_t index = part - parts.first;
    if (index > 0) {
        std::lock_guard lock(mutex_);
        if (parts.read_on_from < index) return;
    }
    const bool last_part = index + 1 == parts.count;
    const std::int64_t start = parts.start_of(index);
    const std::int64_t limit = last_part ? std::numeric_limits<std::int64_t>::max() : parts.start_of(index + 1) - start;
    batch_in_making batch{part, track, parts.count > 1, {}, 0, {}};
    batch.steps.reserve(batch_steps);  // so that no step is lost to a failed allocation on the way
    const std::string& path = tracks_[track].source.path;
    std::unique_ptr<audio_decoder> decoder;
    if (kept.decoder && kept.track == track) decoder = std::move(kept.decoder);
    kept.decoder.reset();
    try {
        try {
            if (!decoder) decoder = open_(tracks_[track]);
            if (index > 0) {
                if (!decoder->seeks_exactly()) throw cli_error(file_message(path, "cannot seek exactly"));
                decoder->seek(start);
            }
        } catch (const std::exception& error) {
            if (index == 0) {
                push(batch, {decoded_step::unopened, track, false, nullptr, error.what()});
            } else {
                decode_rest(track, index, start, batch);
            }
            return;
        }
        std::int64_t delivered = 0;
        std::string error;
        switch (read_part(*decoder, start, limit, false, index > 0, batch, delivered, error)) {
            case part_end::part_full:
                kept = {track, std::move(decoder)};
                break;
            case part_end::no_frames:
                if (index == 0)
                    push(batch, {decoded_step::empty_track, track, false, nullptr, {}});
                else
                    decode_rest(track, index, start, batch);
                break;
            case part_end::failed:
                // A part read from where it starts may fail where reading on from the start would not:
                // the rest of the track is read from the start, and so fails, if at all, where that fails.
                if (index == 0)
                    push(batch, {decoded_step::cut, track, false, nullptr, error});
                else
                    decode_rest(track, index, start + delivered, batch);
                break;
            case part_end::track_ended:
            case part_end::stopped:
                break;
        }
    } catch (const std::exception& error) {
        // Out of memory for a block: the track ends here, as at any decoding failure, and the rest play.
        push(batch, {decoded_step::cut, track, false, nullptr,
                     file_message(path, std::string("cannot decode: ") + error.what())});
    }
}

void decode_threads::decode_rest(std::size_t track, std::size_t index, std::int64_t from, batch_in_making& batch) {
    {
        std::lock_guard lock(mutex_);
        parts_[track].read_on_from = std::min(parts_[track].read_on_from, index);
    }
    batch.bounded = false;  // the rest of the track is held within the budget like a whole track
    // From the start of the block `from` falls in, so that the blocks and any failure come where reading
    // from the start puts them; that block replaces the piece of it the part before ended with.
    const std::int64_t block_start = from - from % block_frames_;
    std::unique_ptr<audio_decoder> decoder;
    std::string error;
    try {
        decoder = open_(tracks_[track]);
        auto scratch = pool_.take(std::size_t{block_frames_} * decoder->channels());
        for (std::int64_t skipped = 0; skipped < block_start;) {
            const std::int64_t got =
                decoder->read(scratch->samples(), std::min<std::int64_t>(block_frames_, block_start - skipped));
            if (got == 0) throw cli_error(file_message(tracks_[track].source.path, "ends early when read again"));
            skipped += got;
        }
        pool_.give(std::move(scratch));
    } catch (const std::exception& failure) {
        push(batch, {decoded_step::cut, track, false, nullptr, failure.what()});
        return;
    }
    std::int64_t delivered = 0;
    switch (read_part(*decoder, block_start, std::numeric_limits<std::int64_t>::max(), block_start < from, false, batch,
                      delivered, error)) {
        case part_end::no_frames:
            // Nothing after the part before: the track ends with it.
            push(batch, {decoded_step::empty_track, track, false, nullptr, {}}, {.ends_track_before = true});
            break;
        case part_end::failed:
            push(batch, {decoded_step::cut, track, false, nullptr, error});
            break;
        default:
            break;
    }
}
