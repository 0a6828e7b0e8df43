#pragma once
// What the report, the plots and the progress line see of a run.

#include <cstddef>
#include <cstdint>

class dsp_vorlend;
class owning_audio_block;

/// Receives the events of a render; every hook does nothing unless overridden.
class render_observer {
public:
    virtual ~render_observer() = default;
    /// True when the observer needs `on_input` and `on_output`.
    virtual bool wants_blocks() const { return false; }
    /// Track `index` (0-based, of the planned tracks) starts.
    virtual void on_track_begin(std::size_t) {}
    /// A decoded block of the current track, before the processor sees it.
    virtual void on_input(const owning_audio_block&) {}
    /// A block written to the output, in output order.
    virtual void on_output(const owning_audio_block&) {}
    /// A `process` call for track `index` with `flags` is done and its blocks written.
    virtual void after_call(std::size_t, std::uint32_t, const dsp_vorlend&) {}
    /// Everything is written.
    virtual void on_finish() {}
};
