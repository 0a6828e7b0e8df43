/*
 * Decodes a list of tracks in order on one background thread and passes the result to a consumer
 * as steps, grouped into batches. The decoding thread collects steps in `filling_` and moves full
 * batches into the bounded `queue_`; `next` moves a batch into `taking_` and deals its steps out
 * without locking. `mutex_` guards `queue_` and `stop_`, while `filling_` belongs to the decoding
 * thread and `taking_` to the consumer. Unless stopped, the stream ends with a `finished` step,
 * after which `next` must not be called: it would wait for a batch that never comes.
 */
#include "cli/render/decode_thread.h"

#include <algorithm>

#include "cli/common/cli_error.h"
#include "cli/input/audio_decoder.h"

namespace {

// Batches queued; a batch closes at 16 steps or 64 Ki frames, so the queue holds a few
// megabytes at most whatever the block size, and the threads meet once per batch, not per block.
constexpr std::size_t queue_depth = 3;
constexpr std::size_t batch_steps = 16;
constexpr std::int64_t batch_frames = 65536;

}  // namespace

// `thread_` is the last member declared, so the mutex, queue and counters exist before `run` can
// touch them.
decode_thread::decode_thread(const std::vector<track_plan>& tracks, std::uint32_t block_frames, block_pool& pool)
    : tracks_(tracks), block_frames_(block_frames), pool_(pool), thread_([this] { run(); }) {}

decode_thread::~decode_thread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // Only after the join may the queue be emptied without the lock.
    thread_.join();
    for (auto& batch : queue_)
        for (decoded_step& step : batch)
            if (step.audio) pool_.give(std::move(step.audio));
    for (; taken_ < taking_.size(); ++taken_)
        if (taking_[taken_].audio) pool_.give(std::move(taking_[taken_].audio));
}

decoded_step decode_thread::next() {
    if (taken_ == taking_.size()) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty(); });
        taking_ = std::move(queue_.front());
        queue_.pop_front();
        taken_ = 0;
        lock.unlock();
        changed_.notify_all();
    }
    return std::move(taking_[taken_++]);
}

bool decode_thread::push(decoded_step step) {
    const bool finished = step.kind == decoded_step::finished;
    if (step.audio) filling_frames_ += step.audio->frame_count();
    filling_.push_back(std::move(step));
    // While the batch is open this is true without calling `hand_over`. Blocks of 16384 frames
    // close a batch after 4 steps, blocks of 1024 after 16.
    return (filling_.size() < batch_steps && filling_frames_ < batch_frames && !finished) || hand_over();
}

bool decode_thread::hand_over() {
    std::unique_lock lock(mutex_);
    // `stop_` ends the wait too, since a consumer that gave up makes no more room in a full queue.
    changed_.wait(lock, [&] { return stop_ || queue_.size() < queue_depth; });
    if (stop_) {
        for (decoded_step& step : filling_)
            if (step.audio) pool_.give(std::move(step.audio));
        filling_.clear();
        return false;
    }
    queue_.push_back(std::move(filling_));
    filling_.clear();
    filling_frames_ = 0;
    lock.unlock();
    changed_.notify_all();
    return true;
}

void decode_thread::run() {
    // Declared outside the `try` so that the handler knows which track failed.
    std::size_t index = 0;
    try {
        decode_tracks(index);
    } catch (const std::exception& error) {
        // Out of memory for a block: the track ends here, as at any decoding failure.
        const std::string& path = tracks_[std::min(index, tracks_.size() - 1)].source.path;
        if (push({decoded_step::cut, index, false, nullptr,
                  file_message(path, std::string("cannot decode: ") + error.what())}))
            push({decoded_step::finished, tracks_.size(), false, nullptr, {}});
    }
}

void decode_thread::decode_tracks(std::size_t& index) {
    for (; index < tracks_.size(); ++index) {
        std::unique_ptr<audio_decoder> decoder;
        try {
            decoder = open_decoder(tracks_[index].source.path);
        } catch (const std::exception& error) {
            if (!push({decoded_step::unopened, index, false, nullptr, error.what()})) return;
            continue;
        }
        const std::uint32_t ch = decoder->channels();
        // Each block is held back for one read, so `last` is known when it is pushed. If reads of
        // 4096 frames give 4096, 1000 and then 0, the block of 1000 goes out as the last.
        std::unique_ptr<owning_audio_block> held;
        while (true) {
            auto block = pool_.take(std::size_t{block_frames_} * ch);
            std::int64_t got = 0;
            try {
                got = decoder->read(block->samples(), block_frames_);
            } catch (const std::exception& error) {
                pool_.give(std::move(block));
                // Not marked last: the `cut` step that follows ends the track.
                if (held && !push({decoded_step::block, index, false, std::move(held), {}})) return;
                if (!push({decoded_step::cut, index, false, nullptr, error.what()})) return;
                break;
            }
            if (got == 0) {
                pool_.give(std::move(block));
                const bool pushed = held ? push({decoded_step::block, index, true, std::move(held), {}})
                                         : push({decoded_step::empty_track, index, false, nullptr, {}});
                if (!pushed) return;
                break;
            }
            block->set_channel_format(ch, speaker_mask_for(ch));
            block->set_rate(decoder->rate());
            block->set_frame_count(static_cast<std::uint32_t>(got));
            if (held && !push({decoded_step::block, index, false, std::move(held), {}})) return;
            held = std::move(block);
        }
    }
    push({decoded_step::finished, tracks_.size(), false, nullptr, {}});
}
