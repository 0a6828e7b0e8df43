/*
 * Blocks keep samples in a buffer that only grows, while frame and channel counts say how much of
 * it is in use. The list moves removed blocks to a spare pile and draws from it before allocating,
 * so buffers are reused. Appending inserts such a block first, then assigns its samples and
 * format.
 */
#include "player_standin/audio_blocks.h"

#include <algorithm>

owning_audio_block::owning_audio_block(const float* interleaved, std::uint32_t frames, std::uint32_t channels,
                                       std::uint32_t rate) {
    assign(interleaved, frames, channels, rate);
}

void owning_audio_block::resize_buffer(std::size_t samples) {
    // A smaller request changes nothing, so capacity may exceed frames times channels.
    if (samples > data_.size()) data_.resize(samples);
}

void owning_audio_block::set_channel_format(std::uint32_t count, std::uint32_t mask) {
    channels_ = count;
    mask_ = mask;
}

void owning_audio_block::assign(const float* interleaved, std::uint32_t frames, std::uint32_t channels,
                                std::uint32_t rate) {
    const std::size_t n = std::size_t{frames} * channels;
    resize_buffer(n);
    // With no samples the source is not touched and may be null.
    if (n) std::copy(interleaved, interleaved + n, data_.begin());
    frames_ = frames;
    channels_ = channels;
    mask_ = speaker_mask_for(channels);
    rate_ = rate;
}

std::unique_ptr<owning_audio_block> owning_block_list::take_spare() {
    if (spare_.empty()) return std::make_unique<owning_audio_block>();
    auto block = std::move(spare_.back());
    spare_.pop_back();
    // A reused block loses its format but keeps its capacity and old samples, so the caller must
    // write before reading.
    block->set_frame_count(0);
    block->set_rate(0);
    block->set_channel_format(0, 0);
    return block;
}

void owning_block_list::remove_at(std::size_t index) {
    if (index >= blocks_.size()) return;
    spare_.push_back(std::move(blocks_[index]));
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
}

audio_block* owning_block_list::insert_new(std::size_t index, std::size_t size_hint) {
    auto block = take_spare();
    block->resize_buffer(size_hint);
    // An index past the end appends: 9 in a list of 3 becomes 3.
    index = std::min(index, blocks_.size());
    auto* raw = block.get();
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index), std::move(block));
    return raw;
}

owning_audio_block& owning_block_list::append(const float* interleaved, std::uint32_t frames, std::uint32_t channels,
                                              std::uint32_t rate) {
    auto* block = static_cast<owning_audio_block*>(insert_new(blocks_.size(), std::size_t{frames} * channels));
    block->assign(interleaved, frames, channels, rate);
    return *block;
}

// Removing from the back shifts no elements, and the blocks all land in the spares.
void owning_block_list::clear() {
    while (!blocks_.empty()) remove_at(blocks_.size() - 1);
}
