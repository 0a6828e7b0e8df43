#pragma once
// Turns the calls Audacious makes on an effect into the processor's calls, as the player component's
// host makes them: the track's blocks, its end on the track's empty `finish`, the end of playback on
// the last `finish`, a flush on a seek or skip. Nothing here knows Audacious's types, so the tests drive
// it with the call sequences Audacious was seen to make.
//
// Audacious announces a change of sample rate or channel count in `start` while the processor still
// holds the old track's audio; what the processor gives back in the old format is converted to the
// announced one, so everything returned is in the format Audacious was told.
//
// Real-time contract: `process` and `finish` take no lock, wait for no thread and allocate only when a
// buffer must grow (and at a change of format, to convert the old audio); a converter for the change is
// made in `start`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cli/common/audio_format.h"
#include "player_api/audio.h"
#include "player_standin/audio_blocks.h"

class dsp_vorlend;
class format_converter;
class track_table;
class track_handle;

/// Where the adapter writes what it gives back: interleaved samples, grown on demand.
class sample_output {
public:
    /// Makes room for exactly `samples` samples, keeping none, and returns where they go.
    virtual float* resize(std::size_t samples) = 0;

protected:
    ~sample_output() = default;
};

/// What a call gives back: the caller's own samples, passed through in place, or `sample_output`'s.
struct adapter_result {
    bool in_place = false;    ///< true: the input buffer holds the result, `samples` long
    std::size_t samples = 0;  ///< samples given back
};

class effect_adapter {
public:
    /// Plays through a processor made from the settings; track handles come from `tracks`.
    explicit effect_adapter(track_table& tracks);
    ~effect_adapter();
    effect_adapter(const effect_adapter&) = delete;
    effect_adapter& operator=(const effect_adapter&) = delete;

    /// `start(channels, rate)`: a new track after an end or at first play, else the same track in a
    /// new format (a chain rebuilt mid-song).
    void start(std::uint32_t channels, std::uint32_t rate);
    /// One buffer of the track's audio, `samples` interleaved samples in the announced format, which
    /// may be rewritten in place; the result goes to `in`'s own buffer or to `out`.
    adapter_result process(float* in, std::size_t samples, sample_output& out);
    /// The end of the track (`end_of_playlist` false) or of playback (true), with its last samples.
    adapter_result finish(float* in, std::size_t samples, bool end_of_playlist, sample_output& out);
    /// A seek, a skip or a stop: everything held is dropped.
    void flush();
    /// Milliseconds of audio the adapter holds back, added to the chain's `delay_ms`.
    int adjust_delay(int delay_ms) const;

    /// The processor, for tests and the log.
    const dsp_vorlend& processor() const { return *processor_; }

private:
    // A block over the caller's buffer, so that a block passed on in place costs no copy.
    class borrowed_block final : public audio_block {
    public:
        void bind(float* samples, std::size_t count, audio_format format);
        float* samples() override { return data_; }
        std::size_t capacity() const override { return capacity_; }
        void resize_buffer(std::size_t samples) override;
        std::uint32_t rate() const override { return rate_; }
        void set_rate(std::uint32_t hz) override { rate_ = hz; }
        std::uint32_t channel_count() const override { return channels_; }
        void set_channel_format(std::uint32_t count, std::uint32_t) override { channels_ = count; }
        std::uint32_t frame_count() const override { return frames_; }
        void set_frame_count(std::uint32_t frames) override { frames_ = frames; }
        bool borrowing() const { return data_ != own_.data() || own_.empty(); }

    private:
        float* data_ = nullptr;
        std::size_t capacity_ = 0;
        std::vector<float> own_;  // taken only when the processor asks for more room than the caller's
        std::uint32_t rate_ = 0, channels_ = 0, frames_ = 0;
    };

    // The block list of one call: the borrowed block and blocks the processor inserts, kept for reuse.
    class call_list final : public block_list {
    public:
        std::size_t count() const override { return items_.size(); }
        audio_block* item(std::size_t index) override { return index < items_.size() ? items_[index] : nullptr; }
        void remove_at(std::size_t index) override;
        audio_block* insert_new(std::size_t index, std::size_t size_hint) override;
        void start(audio_block* first);
        void clear();

    private:
        std::vector<audio_block*> items_;
        std::vector<std::unique_ptr<owning_audio_block>> owned_;  // every inserted block ever made
        std::vector<audio_block*> spare_;                         // those of `owned_` not in `items_`
    };

    adapter_result call(float* in, std::size_t samples, std::uint32_t flags, sample_output& out);
    adapter_result gather(std::size_t samples, sample_output& out);
    std::size_t convert_run(std::size_t first, std::size_t end, float* to);
    void renew_processor();

    track_table& tracks_;
    std::unique_ptr<dsp_vorlend> processor_;
    borrowed_block input_;
    call_list list_;
    audio_format announced_;          // what `start` last told
    std::uint64_t track_ = 0;         // number of the playing track, 0 before the first
    track_handle* handle_ = nullptr;  // the playing track's handle once its first block went in
    bool track_ended_ = true;         // the last track's end went to the processor; a start begins a track
    bool playback_ended_ = false;     // the playlist's finish came: the next start begins a new playback
    bool first_block_due_ = false;    // the track's first block has not reached the processor
    bool joinable_ = false;           // nothing was flushed since the last track's end: the change is a join
    std::unique_ptr<format_converter> converter_;  // for the held audio of `converter_from_`
    audio_format converter_from_;
};
