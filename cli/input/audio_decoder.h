#pragma once
// The one interface through which the render loop and the decode threads read a
// track: its format, its length when known, and its audio as interleaved 32-bit
// floats at full scale ±1.0. Decoders and the stages over them (repair, gain,
// conversion) all implement it.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cli/common/cli_error.h"
#include "cli/common/count_text.h"
#include "cli/common/time_text.h"

/// Most channels an input may have.
inline constexpr int max_channels = 32;
/// Highest sample rate an input may have, in Hz.
inline constexpr int max_rate = 768000;

/// An open track. Reads go forward, or on from an exact seek; destroying it closes the file.
class audio_decoder {
public:
    virtual ~audio_decoder() = default;

    /// Sample rate in Hz.
    virtual std::uint32_t rate() const = 0;
    /// Channels per frame.
    virtual std::uint32_t channels() const = 0;
    /// Frames the track will give, after gapless trimming; -1 when the file cannot tell.
    virtual std::int64_t frames() const = 0;
    /// Bits per sample of an integer source (16 for CD audio, 24, ...); 0 for float and lossy sources.
    virtual int bits_per_sample() const = 0;
    /// The codec, by FFmpeg's short name ("flac", "wavpack", "aac", "mp3", "pcm_s16", "pcm_f32", ...).
    virtual std::string codec() const = 0;
    /// Decodes up to `frames` frames into `out` (channels() × frames floats); returns the frames decoded,
    /// fewer only at the end, 0 after it. Throws `cli_error` naming the file and why it failed.
    virtual std::int64_t read(float* out, std::int64_t frames) = 0;
    /// True when `seek` lands exactly: reading on after it gives the very samples that reading from the
    /// start gives there, so parts of the track can be decoded side by side. A stage whose output depends
    /// on the audio before it leaves this false.
    virtual bool seeks_exactly() const { return false; }
    /// Moves to `frame` frames from the start, for a decoder that `seeks_exactly()`; throws `cli_error`
    /// naming the file when it cannot. Defined here, like every member, so that the FFmpeg module builds
    /// its decoder on this class without the program's own decoders.
    virtual void seek(std::int64_t) { throw cli_error("this decoder cannot seek exactly"); }
    /// Frames in each of the file's coded packets when they all hold the same number (the last aside), so
    /// that a seek to a multiple of it decodes nothing twice; 0 when unknown.
    virtual std::int64_t packet_frames() const { return 0; }
};

/// A stage over another decoder: by default the same track, format and seeks as its source; a stage
/// overrides what it changes.
class decoder_stage : public audio_decoder {
public:
    /// Takes over `source`, which this stage reads from.
    explicit decoder_stage(std::unique_ptr<audio_decoder> source) : source_(std::move(source)) {}

    std::uint32_t rate() const override { return source_->rate(); }
    std::uint32_t channels() const override { return source_->channels(); }
    std::int64_t frames() const override { return source_->frames(); }
    int bits_per_sample() const override { return source_->bits_per_sample(); }
    std::string codec() const override { return source_->codec(); }
    std::int64_t read(float* out, std::int64_t frames) override { return source_->read(out, frames); }
    /// Forwarded: right for a stage that acts on each sample alone. A stage whose output depends on
    /// the audio before it must answer false.
    bool seeks_exactly() const override { return source_->seeks_exactly(); }
    void seek(std::int64_t frame) override { source_->seek(frame); }
    std::int64_t packet_frames() const override { return source_->packet_frames(); }

protected:
    /// The decoder (or stage) this stage reads.
    audio_decoder& source() const { return *source_; }

private:
    std::unique_ptr<audio_decoder> source_;
};

/// Why a file that states `stated` frames at `rate` Hz but decodes to only `decoded` is refused: it is cut
/// short. A `stated` below 0 is more than `decoded` by an amount the header does not tell in frames.
/// Inline, for the FFmpeg module's decoder as for the program's own.
inline std::string cut_short_reason(std::int64_t stated, std::int64_t decoded, std::uint32_t rate) {
    const std::string found = count_text(decoded, "frame") + " (" + clock_text(decoded, rate, 3) + ")";
    if (stated < 0) return "the file is cut short: its header states more audio than the " + found + " that decode";
    return "the file is cut short: its header states " + count_text(stated, "frame") + " (" +
           clock_text(stated, rate, 3) + "), and " + found + " decode";
}

/// What an earlier opening of a file found, so that opening it again need not find it out again.
struct probed_stream {
    int bits_per_sample = 0;         ///< as `bits_per_sample()` said
    std::int64_t frames = -1;        ///< as `frames()` said
    std::int64_t packet_frames = 0;  ///< as `packet_frames()` said
};

/// Opens `path` with the library that reads its format; throws `cli_error` naming the file and why it
/// cannot be decoded.
std::unique_ptr<audio_decoder> open_decoder(const std::string& path);

/// Opens `path` again for a track that seeks exactly, where a decoding thread opens each track it
/// takes a part of: FFmpeg's probing of the stream, which decodes its first packets, is left out when
/// the headers alone give back what `probed` says; otherwise as `open_decoder`.
std::unique_ptr<audio_decoder> reopen_decoder(const std::string& path, const probed_stream& probed);
