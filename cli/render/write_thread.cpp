/*
 * Blocks pushed by one thread are gathered into batches and written in the same order by a second
 * thread, which hands each block back to the pool. The mutex guards the queue and the busy, stop
 * and failure state; the batch being filled belongs to the pushing thread and needs no lock. A
 * write error is kept and rethrown at the caller's next hand-over or finish. Without a call to
 * finish, a partly filled batch is never written.
 */
#include "cli/render/write_thread.h"

namespace {

// Batches queued; a batch closes at 16 blocks or 64 Ki frames, so the queue holds a few
// megabytes at most whatever the block size.
constexpr std::size_t queue_depth = 3;
constexpr std::size_t batch_blocks = 16;
// With 4096-frame blocks both limits are met at 16 blocks; with 8192-frame blocks this one closes
// the batch after 8.
constexpr std::int64_t batch_frames = 65536;

}  // namespace

write_thread::write_thread(output_writer& writer, block_pool& pool)
    : writer_(writer), pool_(pool), thread_([this] { run(); }) {}

write_thread::~write_thread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    for (auto& b : queue_)
        for (auto& block : b) pool_.give(std::move(block));
    for (auto& block : filling_) pool_.give(std::move(block));
}

void write_thread::rethrow_failure() {
    if (failure_) std::rethrow_exception(failure_);
}

void write_thread::push(std::unique_ptr<owning_audio_block> block) {
    filling_frames_ += block->frame_count();
    filling_.push_back(std::move(block));
    if (filling_.size() >= batch_blocks || filling_frames_ >= batch_frames) hand_over();
}

void write_thread::hand_over() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || queue_.size() < queue_depth; });
    if (failure_) {
        for (auto& block : filling_) pool_.give(std::move(block));
        filling_.clear();
        rethrow_failure();
    }
    queue_.push_back(std::move(filling_));
    filling_.clear();
    filling_frames_ = 0;
    lock.unlock();
    changed_.notify_all();
}

void write_thread::finish() {
    if (!filling_.empty()) hand_over();
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last batch leaves it before being written, and busy_
    // covers that gap.
    changed_.wait(lock, [&] { return failure_ || (queue_.empty() && !busy_); });
    rethrow_failure();
}

void write_thread::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // Stop is tested before the queue, so batches still waiting are left for the destructor to
        // return to the pool.
        if (stop_) return;
        batch blocks = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        changed_.notify_all();
        std::exception_ptr failure;
        for (auto& block : blocks) {
            if (!failure) {
                try {
                    writer_.write(block->data(), block->frame_count(), {block->rate(), block->channel_count()});
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            pool_.give(std::move(block));
        }
        lock.lock();
        busy_ = false;
        if (failure && !failure_) failure_ = failure;
        // After a failure nothing more is written; emptying the queue returns its blocks.
        if (failure_)
            for (; !queue_.empty(); queue_.pop_front())
                for (auto& block : queue_.front()) pool_.give(std::move(block));
        changed_.notify_all();
    }
}
