#pragma once
// Converts a track's audio to another sample rate and channel count, as a
// resampler placed ahead of the processor in the player's chain does: libsoxr
// at its high quality for the rate, the standard matrices of `channel_matrix`
// for the channels. Channels are mixed down before resampling and up after it,
// so the resampler always runs on the fewer channels.
//
// The resampler's tail is flushed at the end of the track, and the track comes
// out at exactly round(frames × out rate / in rate) frames, so joins and the
// mix's length do not drift by the filter's delay.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cli/common/audio_format.h"
#include "cli/input/channel_matrix.h"

struct soxr;

class format_converter {
public:
    /// Reads up to the given frames of the source into the buffer; returns the frames read, 0 at its end.
    using source = std::function<std::int64_t(float* out, std::int64_t frames)>;

    /// Converts audio of shape `from` to `to`; throws `std::runtime_error` when the resampler cannot start.
    format_converter(audio_format from, audio_format to);
    ~format_converter();
    format_converter(const format_converter&) = delete;
    format_converter& operator=(const format_converter&) = delete;

    /// Fills `out` with up to `frames` converted frames, reading `input` as it needs; returns the frames
    /// given, fewer only at the end of the track and 0 after it.
    std::int64_t read(const source& input, float* out, std::int64_t frames);

    /// round(`frames` × `to_rate` / `from_rate`), the length of a converted track; -1 stays -1.
    static std::int64_t converted_frames(std::int64_t frames, std::uint32_t from_rate, std::uint32_t to_rate);

private:
    std::int64_t read_mixed(const source& input, float* out, std::int64_t frames);
    std::int64_t read_resampled(const source& input, float* out, std::int64_t frames);
    void fill_input(const source& input);

    audio_format from_;
    audio_format to_;
    std::uint32_t resampled_channels_;  // the fewer of the two channel counts
    std::optional<channel_matrix> matrix_;
    soxr* resampler_ = nullptr;
    std::vector<float> read_buffer_;    // the source's frames
    std::vector<float> mixed_buffer_;   // mixed down, ahead of the resampler
    std::vector<float> output_buffer_;  // resampled, ahead of the upmix
    const float* pending_ = nullptr;    // input the resampler has not taken yet
    std::size_t pending_frames_ = 0;
    bool input_ended_ = false;
    bool flushed_ = false;
    std::int64_t frames_in_ = 0;   // source frames read
    std::int64_t frames_out_ = 0;  // converted frames given
};
