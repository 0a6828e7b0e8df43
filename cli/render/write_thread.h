#pragma once
// Writes the output on a thread of its own: the encoder and the system's
// copy into the file run beside the processor instead of after it. Blocks are
// handed over whole and go back to the pool once written.

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/output/output_writer.h"
#include "cli/render/pooled_block_list.h"

class write_thread {
public:
    /// Starts writing to `writer` (which must be open); written blocks return to `pool`.
    write_thread(output_writer& writer, block_pool& pool);
    /// Stops the thread; blocks not yet written are dropped.
    ~write_thread();
    write_thread(const write_thread&) = delete;
    write_thread& operator=(const write_thread&) = delete;

    /// Queues a block for writing; waits while the queue is full. Throws the writer's error once it failed.
    void push(std::unique_ptr<owning_audio_block> block);
    /// Waits until every queued block is written; throws the writer's error if it failed.
    void finish();

private:
    void run();
    void hand_over();
    void rethrow_failure();

    output_writer& writer_;
    block_pool& pool_;
    std::mutex mutex_;
    std::condition_variable changed_;
    using batch = std::vector<std::unique_ptr<owning_audio_block>>;
    std::deque<batch> queue_;  // batches, so the threads meet once per batch
    batch filling_;            // the render loop's batch in the making
    std::int64_t filling_frames_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};
