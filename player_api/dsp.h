#pragma once
// The processor interface the host drives, and the driver base that turns
// the host's `process` calls into per-block, end-of-track and end-of-playback calls.

#include <cstddef>
#include <cstdint>

#include "player_api/audio.h"
#include "player_api/service.h"
#include "player_api/streams.h"
#include "player_api/track.h"

/// `process` flag: the batch carries the end of a track.
inline constexpr std::uint32_t flag_track_end = 1;
/// `process` flag: playback stops after this batch.
inline constexpr std::uint32_t flag_playback_end = 2;

/// Class identifier of `dsp`.
inline constexpr guid dsp_class{0x2a42afea, 0x940b, 0x455b, {0xae, 0xff, 0xcf, 0xda, 0xca, 0xf5, 0x2a, 0xff}};
/// Class identifier of `dsp_v2`.
inline constexpr guid dsp_v2_class{0x9fb1da49, 0xaf6f, 0x4fd2, {0x9c, 0x73, 0x48, 0xa8, 0xa1, 0x09, 0x00, 0x3b}};

/// A processor in the host's DSP chain.
class dsp : public service_base {
public:
    /// Runs `process` with an abort signal that is never raised.
    virtual void process_without_abort(block_list& list, track_handle* track, std::uint32_t flags) = 0;
    /// Drops everything held (seek, stop, chain change).
    virtual void flush() = 0;
    /// Audio held back, in seconds.
    virtual double latency_seconds() = 0;
    /// True when the processor wants `on_track_end` at every track end.
    virtual bool wants_track_end() = 0;

protected:
    ~dsp() = default;
};

/// The processor interface with the abortable `process`.
class dsp_v2 : public dsp {
public:
    /// Handles one batch: the blocks of `list`, then the track or playback end in `flags`.
    virtual void process(block_list& list, track_handle* track, std::uint32_t flags, abort_callback& abort) = 0;

protected:
    ~dsp_v2() = default;
};

/// Driver base: walks the list block by block and dispatches the end flags.
/// Real-time contract: adds no allocation or lock of its own to the handlers it calls.
class dsp_impl_base_t : public dsp_v2 {
public:
    void process_without_abort(block_list& list, track_handle* track, std::uint32_t flags) override;
    void process(block_list& list, track_handle* track, std::uint32_t flags, abort_callback& abort) override;

protected:
    ~dsp_impl_base_t() = default;

    /// Called after the last block of a track.
    virtual void on_track_end(abort_callback& abort) = 0;
    /// Called when playback stops.
    virtual void on_playback_end(abort_callback& abort) = 0;
    /// Called for each block with frames and a format; false removes the block from the list.
    virtual bool on_block(audio_block& block, abort_callback& abort) = 0;

    /// Inserts a new block at the cursor and moves the cursor past it:
    /// before the current block from `on_block`, at the end from the end handlers.
    audio_block& insert_output_block(std::size_t size_hint);
    /// The track of the running `process` call; may be null.
    track_handle* current_track() const { return track_; }

private:
    block_list* list_ = nullptr;
    track_handle* track_ = nullptr;
    std::size_t cursor_ = 0;
};
