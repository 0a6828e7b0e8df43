#pragma once
// The player's side of the audio objects: blocks that own their samples and
// a list that owns its blocks.

#include <cstdint>
#include <memory>
#include <vector>

#include "player_api/audio.h"

/// An audio block that owns its storage.
class owning_audio_block final : public audio_block {
public:
    owning_audio_block() = default;
    /// A block of `frames` frames copied from `interleaved`.
    owning_audio_block(const float* interleaved, std::uint32_t frames, std::uint32_t channels, std::uint32_t rate);

    float* samples() override { return data_.data(); }
    std::size_t capacity() const override { return data_.size(); }
    void resize_buffer(std::size_t samples) override;
    std::uint32_t rate() const override { return rate_; }
    void set_rate(std::uint32_t hz) override { rate_ = hz; }
    std::uint32_t channel_count() const override { return channels_; }
    void set_channel_format(std::uint32_t count, std::uint32_t mask) override;
    std::uint32_t frame_count() const override { return frames_; }
    void set_frame_count(std::uint32_t frames) override { frames_ = frames; }

    /// The speaker mask last set.
    std::uint32_t channel_mask() const { return mask_; }
    /// Read-only view of the samples in use.
    const float* data() const { return data_.data(); }
    /// Replaces format and contents.
    void assign(const float* interleaved, std::uint32_t frames, std::uint32_t channels, std::uint32_t rate);

private:
    std::vector<float> data_;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t mask_ = 0;
    std::uint32_t frames_ = 0;
};

/// A block list that owns its blocks. Removed blocks are kept for reuse, so a
/// list driven batch after batch stops allocating once it has seen its largest batch.
class owning_block_list final : public block_list {
public:
    std::size_t count() const override { return blocks_.size(); }
    audio_block* item(std::size_t index) override { return index < blocks_.size() ? blocks_[index].get() : nullptr; }
    void remove_at(std::size_t index) override;
    audio_block* insert_new(std::size_t index, std::size_t size_hint) override;

    /// The block at `index` with its owning type.
    owning_audio_block& at(std::size_t index) { return *blocks_[index]; }
    /// Appends a block holding a copy of `frames` frames of `interleaved`.
    owning_audio_block& append(const float* interleaved, std::uint32_t frames, std::uint32_t channels,
                               std::uint32_t rate);
    /// Removes every block.
    void clear();

private:
    std::unique_ptr<owning_audio_block> take_spare();
    std::vector<std::unique_ptr<owning_audio_block>> blocks_;
    std::vector<std::unique_ptr<owning_audio_block>> spare_;
};
