#pragma once
// The host's block list for the render loop: blocks come from and go back to a
// pool shared with the decoding thread, so a decoded block enters the list
// without a copy and storage is reused once the pool has seen the largest batch.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "player_api/audio.h"
#include "player_standin/audio_blocks.h"

/// Spare blocks, shared between threads.
class block_pool {
public:
    /// A spare block (or a new one) with storage for at least `samples` samples and no frames.
    std::unique_ptr<owning_audio_block> take(std::size_t samples);
    /// Returns a block for reuse.
    void give(std::unique_ptr<owning_audio_block> block);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<owning_audio_block>> spare_;
};

/// A block list whose blocks live in a `block_pool` when not in the list.
class pooled_block_list final : public block_list {
public:
    explicit pooled_block_list(block_pool& pool) : pool_(pool) {}
    ~pooled_block_list() { clear(); }

    std::size_t count() const override { return blocks_.size(); }
    audio_block* item(std::size_t index) override { return index < blocks_.size() ? blocks_[index].get() : nullptr; }
    void remove_at(std::size_t index) override;
    audio_block* insert_new(std::size_t index, std::size_t size_hint) override;

    /// Appends a filled block.
    void push_back(std::unique_ptr<owning_audio_block> block) { blocks_.push_back(std::move(block)); }
    /// The block at `index` with its owning type.
    const owning_audio_block& at(std::size_t index) const { return *blocks_[index]; }
    /// Takes the block at `index` out of the list, with its ownership.
    std::unique_ptr<owning_audio_block> take(std::size_t index);
    /// Returns every block to the pool.
    void clear();

private:
    block_pool& pool_;
    std::vector<std::unique_ptr<owning_audio_block>> blocks_;
};
