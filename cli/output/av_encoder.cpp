#include "cli/output/av_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

#include "cli/common/cli_error.h"
#include "cli/common/count_text.h"
#include "cli/common/ffmpeg_log.h"

namespace {

struct codec_choice {
    const char* encoder;
    const char* muxer;
    std::uint32_t default_kbps;  // when the codec takes no --quality and no --bitrate is given
    bool has_quality;            // takes --quality, in its own scale
    double default_quality;
};

// The defaults aim at transparency for music: Vorbis q5 (about 160 kbit/s), MP3 LAME's -V 2 (about
// 190 kbit/s), Opus 128 kbit/s, AAC 192 kbit/s (FFmpeg's native encoder, since Debian carries no other).
codec_choice choice_of(lossy_codec codec) {
    switch (codec) {
        case lossy_codec::vorbis:
            return {"libvorbis", "ogg", 0, true, 5.0};
        case lossy_codec::opus:
            return {"libopus", "opus", 128, false, 0.0};
        case lossy_codec::mp3:
            return {"libmp3lame", "mp3", 0, true, 2.0};
        default:
            return {"aac", "ipod", 192, false, 0.0};
    }
}

std::string av_error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// The muxer writes through the sink, so the lossy files get the same temporary names, buffering and
// error reports as the others; the sink's seeking lets the muxers rewrite their headers at the end.
int write_packet(void* user, std::uint8_t* bytes, int size) {
    auto& sink = *static_cast<output_sink*>(user);
    return sink.write(bytes, size) == size && !sink.failed() ? size : AVERROR(EIO);
}

std::int64_t seek_sink(void* user, std::int64_t offset, int whence) {
    auto& sink = *static_cast<output_sink*>(user);
    if (whence & AVSEEK_SIZE) return sink.length();
    const std::int64_t at = sink.seek(offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EINVAL) : at;
}

}  // namespace

av_encoder::av_encoder(output_sink& sink, lossy_codec codec, const encoding_options& options, std::uint32_t rate,
                       std::uint32_t channels, const std::string& name)
    : sink_(sink), name_(name), channels_(channels) {
    try {
        start(codec, options, rate, channels);
    } catch (...) {
        release();
        throw;
    }
}

void av_encoder::start(lossy_codec codec, const encoding_options& options, std::uint32_t rate, std::uint32_t channels) {
    const ffmpeg_log_scope log(name_, true);
    const codec_choice choice = choice_of(codec);
    const AVCodec* encoder = avcodec_find_encoder_by_name(choice.encoder);
    if (!encoder)
        throw cli_error(file_message(name_, std::string("this FFmpeg has no ") + choice.encoder + " encoder"));
    if (const std::string problem = lossy_format_problem(codec, rate, channels); !problem.empty())
        throw cli_error(file_message(name_, problem));

    int error = avformat_alloc_output_context2(&muxer_, nullptr, choice.muxer, nullptr);
    if (error < 0) fail("cannot start the container", error);
    codec_ = avcodec_alloc_context3(encoder);
    stream_ = avformat_new_stream(muxer_, nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!codec_ || !stream_ || !packet_ || !frame_) fail("cannot start the encoder", AVERROR(ENOMEM));

    planar_ = true;
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat* f = encoder->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLT) {
            codec_->sample_fmt = AV_SAMPLE_FMT_FLT;
            planar_ = false;
        }
    codec_->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&codec_->ch_layout, static_cast<int>(channels));
    codec_->time_base = AVRational{1, static_cast<int>(rate)};
    codec_->thread_count = 1;
    if (options.bitrate_kbps > 0 || !choice.has_quality) {
        // A default beyond what the format takes at this rate and channel count (AAC's 192 at 8 kHz)
        // would be moved by the encoder anyway; a --bitrate given was checked before the run.
        const bitrate_range range = lossy_bitrates(codec, rate, channels);
        const std::uint32_t fallback =
            std::clamp(choice.default_kbps, range.lowest, std::max(range.lowest, range.highest));
        codec_->bit_rate = std::int64_t{options.bitrate_kbps > 0 ? options.bitrate_kbps : fallback} * 1000;
    } else {
        // FFmpeg's lame and vorbis wrappers take the quality as a "global quality" in lambda units.
        codec_->flags |= AV_CODEC_FLAG_QSCALE;
        codec_->global_quality = static_cast<int>(options.quality.value_or(choice.default_quality) * FF_QP2LAMBDA);
    }
    if (options.effort >= 0) codec_->compression_level = options.effort;
    if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    error = avcodec_open2(codec_, encoder, nullptr);
    if (error < 0)
        fail("cannot encode " + std::to_string(rate) + " Hz, " + count_text(channels, "channel") + " as " +
                 lossy_codec_name(codec),
             error);
    error = avcodec_parameters_from_context(stream_->codecpar, codec_);
    if (error < 0) fail("cannot start the container", error);
    stream_->time_base = codec_->time_base;

    constexpr int io_buffer_bytes = 1 << 16;
    auto* io_buffer = static_cast<unsigned char*>(av_malloc(io_buffer_bytes));
    muxer_->pb = io_buffer ? avio_alloc_context(io_buffer, io_buffer_bytes, 1, &sink_, nullptr, write_packet, seek_sink)
                           : nullptr;
    if (!muxer_->pb) {
        av_free(io_buffer);
        fail("cannot start the container", AVERROR(ENOMEM));
    }
    // A muxer that would go back to fill in its header (MP3's length tag) leaves it out of a stream.
    if (!sink_.seekable()) muxer_->pb->seekable = 0;
    AVDictionary* muxer_options = nullptr;
    if (codec == lossy_codec::aac) av_dict_set_int(&muxer_options, "movie_timescale", rate, 0);
    error = avformat_write_header(muxer_, &muxer_options);
    av_dict_free(&muxer_options);
    if (error < 0) fail("cannot write the header", error);

    frame_size_ = codec_->frame_size > 0 && !(encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                      ? codec_->frame_size
                      : 4096;
    frame_->nb_samples = frame_size_;
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = codec_->sample_rate;
    error = av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
    if (error >= 0) error = av_frame_get_buffer(frame_, 0);
    if (error < 0) fail("cannot start the encoder", error);
}

av_encoder::~av_encoder() { release(); }

void av_encoder::release() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    if (muxer_) {
        if (muxer_->pb) {
            av_freep(&muxer_->pb->buffer);
            avio_context_free(&muxer_->pb);
        }
        avformat_free_context(muxer_);
        muxer_ = nullptr;
    }
}

void av_encoder::fail(const std::string& what, int error) const {
    if (sink_.failed()) throw cli_error(sink_.error());
    // FFmpeg's own line says more than its error code ("Invalid argument") where it has one.
    const std::string said = last_ffmpeg_error();
    throw cli_error(file_message(name_, what + ": " + (said.empty() ? av_error_text(error) : said)));
}

void av_encoder::write(const float* samples, std::uint32_t frames) {
    const ffmpeg_log_scope log(name_, true);
    std::uint32_t done = 0;
    while (done < frames) {
        if (filled_ == 0) {
            const int error = av_frame_make_writable(frame_);
            if (error < 0) fail("cannot encode", error);
        }
        const auto part = std::min<std::uint32_t>(frames - done, static_cast<std::uint32_t>(frame_size_ - filled_));
        const float* in = samples + std::size_t{done} * channels_;
        // LAME's psychoacoustic model squares and sums the samples and asserts when that overflows: the
        // samples are held to ±2^20 (+120 dB), beyond anything a gain within its bounds makes of full scale.
        constexpr float largest = 1 << 20;
        if (planar_) {
            for (std::uint32_t c = 0; c < channels_; ++c) {
                float* plane = reinterpret_cast<float*>(frame_->extended_data[c]) + filled_;
                for (std::uint32_t f = 0; f < part; ++f)
                    plane[f] = std::clamp(in[std::size_t{f} * channels_ + c], -largest, largest);
            }
        } else {
            float* out = reinterpret_cast<float*>(frame_->data[0]) + std::size_t(filled_) * channels_;
            for (std::size_t i = 0; i < std::size_t{part} * channels_; ++i)
                out[i] = std::clamp(in[i], -largest, largest);
        }
        filled_ += static_cast<int>(part);
        done += part;
        if (filled_ == frame_size_) send(frame_);
    }
}

void av_encoder::send(AVFrame* frame) {
    if (frame) {
        frame->nb_samples = filled_;
        frame->pts = next_pts_;
        next_pts_ += filled_;
        filled_ = 0;
    }
    int error = avcodec_send_frame(codec_, frame);
    if (error < 0) fail("cannot encode", error);
    while ((error = avcodec_receive_packet(codec_, packet_)) >= 0) {
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // The MP3 muxer writes the LAME tag's end padding from the last packet's skip count alone. LAME's
        // flush can end on a packet that is all padding after one that is partly padding (a mix whose
        // last frame holds fewer samples than the decoder's delay), and the part before would be lost:
        // each packet of the flush is given the padding of all the packets so far, so the last one is right.
        if (!frame && codec_->codec_id == AV_CODEC_ID_MP3) {
            const std::int64_t held = (stream_->nb_frames + 1) * codec_->frame_size;
            const std::int64_t padding = held - codec_->initial_padding - next_pts_;
            if (padding > 0) {
                std::uint8_t* skip = av_packet_get_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, nullptr);
                if (!skip) {
                    skip = av_packet_new_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, 10);
                    if (!skip) fail("cannot encode", AVERROR(ENOMEM));
                    std::memset(skip, 0, 10);
                }
                AV_WL32(skip + 4, static_cast<std::uint32_t>(padding));
            }
        }
        error = av_write_frame(muxer_, packet_);
        av_packet_unref(packet_);
        if (error < 0) fail("cannot write", error);
    }
    if (error != AVERROR(EAGAIN) && error != AVERROR_EOF) fail("cannot encode", error);
}

void av_encoder::finish() {
    const ffmpeg_log_scope log(name_, true);
    // The last frame may be short: the encoders pad it and tell the muxer how much of it is audio.
    if (filled_ > 0) send(frame_);
    send(nullptr);
    const int error = av_write_trailer(muxer_);
    if (error < 0) fail("cannot finish the file", error);
    avio_flush(muxer_->pb);
    sink_.flush();
    if (sink_.failed()) throw cli_error(sink_.error());
}
