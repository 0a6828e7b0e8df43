/*
 * Blocks cycle between a mutex-guarded stack of spares and the list owning them: inserting draws a
 * spare, removing returns it, and taking one out hands it to the caller instead.
 */
#include "cli/render/pooled_block_list.h"

#include <algorithm>

std::unique_ptr<owning_audio_block> block_pool::take(std::size_t samples) {
    std::unique_ptr<owning_audio_block> block;
    {
        // Held just for the pop, so other threads don't wait while storage is allocated or resized
        // below.
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            block = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!block) block = std::make_unique<owning_audio_block>();
    // A reused block still carries its previous user's frame count and format.
    block->set_frame_count(0);
    block->set_rate(0);
    block->set_channel_format(0, 0);
    block->resize_buffer(samples);
    return block;
}

void block_pool::give(std::unique_ptr<owning_audio_block> block) {
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(block));
}

void pooled_block_list::remove_at(std::size_t index) {
    if (index >= blocks_.size()) return;
    pool_.give(std::move(blocks_[index]));
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
}

audio_block* pooled_block_list::insert_new(std::size_t index, std::size_t size_hint) {
    auto block = pool_.take(size_hint);
    auto* raw = block.get();
    // An index past the end appends: 9 in a list of 2 becomes 2.
    index = std::min(index, blocks_.size());
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index), std::move(block));
    return raw;
}

// Unlike `remove_at`, does not check `index`, which must be below `count()`.
std::unique_ptr<owning_audio_block> pooled_block_list::take(std::size_t index) {
    auto block = std::move(blocks_[index]);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
    return block;
}

// Goes from the back so that no erase shifts the remaining blocks.
void pooled_block_list::clear() {
    while (!blocks_.empty()) remove_at(blocks_.size() - 1);
}
