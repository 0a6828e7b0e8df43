#pragma once
// The host's audio objects as the processor sees them: a block of
// interleaved 32-bit float frames and the list of blocks of one batch.

#include <cstddef>
#include <cstdint>

/// One block of interleaved 32-bit float audio with its format.
class audio_block {
public:
    /// The writable samples, `channel_count()` × `frame_count()` of them in use.
    virtual float* samples() = 0;
    /// Samples the storage can hold without growing.
    virtual std::size_t capacity() const = 0;
    /// Grows the storage to at least `samples` samples; contents may be lost.
    virtual void resize_buffer(std::size_t samples) = 0;
    /// Sample rate in Hz.
    virtual std::uint32_t rate() const = 0;
    /// Sets the sample rate in Hz.
    virtual void set_rate(std::uint32_t hz) = 0;
    /// Channels per frame.
    virtual std::uint32_t channel_count() const = 0;
    /// Sets the channel count and the speaker mask.
    virtual void set_channel_format(std::uint32_t count, std::uint32_t mask) = 0;
    /// Frames in the block.
    virtual std::uint32_t frame_count() const = 0;
    /// Sets the number of frames in use; the storage must already hold them.
    virtual void set_frame_count(std::uint32_t frames) = 0;

protected:
    ~audio_block() = default;
};

/// The speaker mask the host gives a new block of `channels` channels.
constexpr std::uint32_t speaker_mask_for(std::uint32_t channels) {
    constexpr std::uint32_t masks[] = {0x4, 0x3, 0xB, 0x33, 0x3B, 0x3F, 0xFB, 0xFF};
    return channels >= 1 && channels <= 8 ? masks[channels - 1] : 0;
}

/// The blocks of one `process` call, in playing order.
class block_list {
public:
    /// Blocks in the list.
    virtual std::size_t count() const = 0;
    /// The block at `index` (below `count()`).
    virtual audio_block* item(std::size_t index) = 0;
    /// Removes and frees the block at `index`.
    virtual void remove_at(std::size_t index) = 0;
    /// Inserts a new empty block at `index` with storage for about `size_hint` samples.
    virtual audio_block* insert_new(std::size_t index, std::size_t size_hint) = 0;

protected:
    ~block_list() = default;
};
