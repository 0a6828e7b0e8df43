#pragma once
// Decoding through FFmpeg's libavformat and libavcodec: every container and codec
// the library reads (MP4/M4A with AAC or ALAC, WavPack, Monkey's Audio, WMA,
// Musepack, TTA, Ogg, MP3, FLAC, WAV, AIFF, ...), trimmed to the length the file
// records where the encoder added delay or padding.

#include <cstdint>
#include <memory>
#include <string>

#include "cli/input/audio_decoder.h"

/// An input decoded by FFmpeg. Opening reads the headers and the first packets. Built into the FFmpeg
/// module, reached through `ffmpeg_input`.
class ffmpeg_decoder final : public audio_decoder {
public:
    /// Opens `path`; throws `cli_error` naming the file and FFmpeg's reason. With `probed`, what an earlier
    /// opening found, the stream is not probed and no packet is decoded before the first read.
    explicit ffmpeg_decoder(const std::string& path, const probed_stream* probed = nullptr);
    ~ffmpeg_decoder() override;
    ffmpeg_decoder(const ffmpeg_decoder&) = delete;
    ffmpeg_decoder& operator=(const ffmpeg_decoder&) = delete;

    /// Sample rate in Hz.
    std::uint32_t rate() const override { return rate_; }
    /// Channels per frame.
    std::uint32_t channels() const override { return channels_; }
    /// Frames after gapless trimming; -1 when the container cannot tell (or only guesses from the bitrate).
    std::int64_t frames() const override { return frames_; }
    /// Bits per sample of a lossless integer source, 0 otherwise.
    int bits_per_sample() const override { return bits_; }
    /// FFmpeg's name of the stream's codec.
    std::string codec() const override;
    /// Decodes up to `frames` frames; throws `cli_error` at a damaged packet or a file cut short.
    std::int64_t read(float* out, std::int64_t frames) override;
    /// True for a lossless stream of an exact length, untrimmed, timed in samples.
    bool seeks_exactly() const override;
    /// The first packet's frames: lossless formats that seek exactly (FLAC, WavPack, TTA) code equal packets.
    std::int64_t packet_frames() const override { return first_packet_frames_; }
    /// Moves to `frame` by seeking to the frame before it and decoding up to it; throws `cli_error` when
    /// FFmpeg cannot.
    void seek(std::int64_t frame) override;

private:
    struct libav;  // FFmpeg's contexts, kept out of this header
    bool next_frame();
    [[noreturn]] void fail(const std::string& reason) const;

    std::string path_;
    std::unique_ptr<libav> av_;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    std::int64_t frames_ = -1;
    int bits_ = 0;
    std::int64_t first_packet_frames_ = 0;
    bool lossless_ = false;
    std::int64_t skip_ = 0;          // priming frames still to drop before the first frame handed out
    std::int64_t limit_ = -1;        // frames the file records as played, beyond which is end padding; -1: none
    std::int64_t position_ = 0;      // frames handed out
    int frame_used_ = 0;             // frames of the current decoded frame already handed out
    bool packet_sent_ = false;       // the first packet went to the decoder
    bool draining_ = false;          // the demuxer is done; the decoder gives back what it holds
    bool keep_end_padding_ = false;  // the demuxer's end trim is not trusted: `limit_` cuts the track
};
