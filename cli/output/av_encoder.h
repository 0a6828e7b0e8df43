#pragma once
// The lossy outputs through FFmpeg's libraries: Vorbis and Opus in Ogg, MP3
// and AAC in MP4, each written by the muxer that signals the encoder's delay
// and padding, so a decoder that honours them gives back the mix's exact
// length: Ogg granule positions (and Opus pre-skip), the LAME/Info header of
// MP3, the MP4 edit list (kept in samples by a movie time scale of the sample
// rate, not the muxer's default milliseconds).

#include <cstdint>
#include <string>

#include "cli/output/file_encoder.h"
#include "cli/output/lossy_formats.h"
#include "cli/output/output_sink.h"
#include "cli/output/sample_format.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

/// A lossy file written by FFmpeg's libraries; built into the FFmpeg module, reached through `ffmpeg_output`.
class av_encoder final : public file_encoder {
public:
    /// Starts a file of `codec` at `rate` Hz with `channels` channels in `sink` (which must be seekable for the
    /// headers written at the end); `name` is used in messages. Throws `cli_error`.
    av_encoder(output_sink& sink, lossy_codec codec, const encoding_options& options, std::uint32_t rate,
               std::uint32_t channels, const std::string& name);
    ~av_encoder() override;
    av_encoder(const av_encoder&) = delete;
    av_encoder& operator=(const av_encoder&) = delete;

    void write(const float* samples, std::uint32_t frames) override;
    void finish() override;

private:
    void start(lossy_codec codec, const encoding_options& options, std::uint32_t rate, std::uint32_t channels);
    void release();
    void send(AVFrame* frame);
    [[noreturn]] void fail(const std::string& what, int error) const;

    output_sink& sink_;
    std::string name_;
    std::uint32_t channels_;
    bool planar_ = false;
    AVFormatContext* muxer_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;  // filled up to the encoder's frame size
    AVPacket* packet_ = nullptr;
    int frame_size_ = 0;
    int filled_ = 0;  // frames in frame_
    std::int64_t next_pts_ = 0;
};
