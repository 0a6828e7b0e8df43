#include "cli/input/ffmpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/common/cli_error.h"
#include "cli/common/ffmpeg_log.h"
#include "cli/common/time_text.h"
#include "cli/input/mp3_length.h"
#include "cli/input/mp4_timing.h"
#include "cli/input/musepack_length.h"

struct ffmpeg_decoder::libav {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;

    ~libav() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

namespace {

std::string av_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    std::string reason = text;
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

// What FFmpeg's error means for the listener, with what FFmpeg logged about it after it (its error
// code's text says less: "invalid argument"). Demuxers say a short read with EIO or EOF: the file is cut off.
std::string reason_of(int error) {
    const std::string said = last_ffmpeg_error();
    const std::string detail = " (" + (said.empty() ? av_text(error) : "FFmpeg: " + said) + ")";
    if (error == AVERROR_EOF || error == AVERROR(EIO)) return "the file is cut short" + detail;
    if (error == AVERROR_INVALIDDATA) return "damaged data" + detail;
    if (error == AVERROR(EINVAL)) return "its data is damaged or incomplete" + detail;
    return said.empty() ? av_text(error) : av_text(error) + detail;
}

// Why FFmpeg could not open `path`, in words: what the file seems to be from its first bytes, and
// whether it is cut short or damaged. A guess on the file name alone (score at most 25) is no format.
std::string open_failure(const std::string& path, int error) {
    if (error == AVERROR(ENOENT)) return "no such file";
    if (error == AVERROR(EACCES)) return av_text(error);
    const std::string said = last_ffmpeg_error();
    const std::string detail = said.empty() ? "" : " (FFmpeg: " + said + ")";
    std::vector<unsigned char> head(1 << 16, 0);
    std::size_t got = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        got = std::fread(head.data(), 1, head.size() - AVPROBE_PADDING_SIZE, file);
        std::fclose(file);
    }
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = head.data();
    probe.buf_size = static_cast<int>(got);
    int score = 0;
    const AVInputFormat* format = got > 0 ? av_probe_input_format3(&probe, 1, &score) : nullptr;
    constexpr int guess_score = 25;
    if (!format || score <= guess_score)
        return got >= 3 && std::memcmp(head.data(), "ID3", 3) == 0
                   ? "an ID3 tag with no audio that FFmpeg reads after it"
                   : "not audio that FFmpeg reads: its first bytes are no container or codec it knows";
    const std::string what = std::string(format->long_name ? format->long_name : format->name);
    if (error == AVERROR_EOF || error == AVERROR(EIO)) return "its " + what + " header is cut short" + detail;
    return "its " + what + " header is damaged or incomplete" + detail;
}

// Full scale of each integer sample type, so that 16- and 24-bit sources come out exactly as
// libsndfile scales them (x / 2^(bits-1)); FFmpeg hands 24-bit audio over left-justified in 32 bits.
template <typename T>
float to_float(T x);
template <>
float to_float(std::uint8_t x) {
    return (static_cast<int>(x) - 128) * (1.0f / 128.0f);
}
template <>
float to_float(std::int16_t x) {
    return x * (1.0f / 32768.0f);
}
template <>
float to_float(std::int32_t x) {
    return static_cast<float>(x * (1.0 / 2147483648.0));
}
template <>
float to_float(std::int64_t x) {
    return static_cast<float>(static_cast<double>(x) * (1.0 / 9223372036854775808.0));
}
template <>
float to_float(float x) {
    return x;
}
template <>
float to_float(double x) {
    return static_cast<float>(x);
}

template <typename T>
void copy_interleaved(const AVFrame* frame, int first, int count, int channels, float* out) {
    const T* in = reinterpret_cast<const T*>(frame->extended_data[0]) + std::size_t(first) * channels;
    const std::size_t n = std::size_t(count) * channels;
    if constexpr (std::is_same_v<T, float>)
        std::memcpy(out, in, n * sizeof(float));
    else
        for (std::size_t i = 0; i < n; ++i) out[i] = to_float(in[i]);
}

template <typename T>
void copy_planar(const AVFrame* frame, int first, int count, int channels, float* out) {
    for (int c = 0; c < channels; ++c) {
        const T* in = reinterpret_cast<const T*>(frame->extended_data[c]) + first;
        for (int i = 0; i < count; ++i) out[std::size_t(i) * channels + c] = to_float(in[i]);
    }
}

// Returns false for a sample type no audio decoder gives.
bool copy_samples(const AVFrame* frame, int first, int count, int channels, float* out) {
    switch (static_cast<AVSampleFormat>(frame->format)) {
        case AV_SAMPLE_FMT_U8:
            copy_interleaved<std::uint8_t>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_S16:
            copy_interleaved<std::int16_t>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_S32:
            copy_interleaved<std::int32_t>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_S64:
            copy_interleaved<std::int64_t>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_FLT:
            copy_interleaved<float>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_DBL:
            copy_interleaved<double>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_U8P:
            copy_planar<std::uint8_t>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_S16P:
            copy_planar<std::int16_t>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_S32P:
            copy_planar<std::int32_t>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_S64P:
            copy_planar<std::int64_t>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_FLTP:
            copy_planar<float>(frame, first, count, channels, out);
            return true;
        case AV_SAMPLE_FMT_DBLP:
            copy_planar<double>(frame, first, count, channels, out);
            return true;
        default:
            return false;
    }
}

bool is_float(AVSampleFormat format) {
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    return packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
}

}  // namespace

ffmpeg_decoder::ffmpeg_decoder(const std::string& path, const probed_stream* probed)
    : path_(path), av_(std::make_unique<libav>()) {
    // FFmpeg's notes on a damaged file are its own; the one-line message that names the file is ours.
    const ffmpeg_log_scope log(path_, false);
    auto cannot = [&](const std::string& reason) { throw cli_error(file_message(path, "cannot decode: " + reason)); };
    // FFmpeg 5.1 takes an MP4's length from the edit list alone, whose movie ticks (often milliseconds)
    // round it: the last frames of a track would be cut or its end padding kept. The edits are
    // applied here instead, from the media duration the edit list confirms.
    const std::optional<mp4_timing> mp4 = read_mp4_timing(path);
    AVDictionary* options = nullptr;
    if (mp4) av_dict_set(&options, "ignore_editlist", "1", 0);
    const int opened = avformat_open_input(&av_->format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) cannot(open_failure(path, opened));
    // Probing decodes the first packets to learn the sample format, which the decoder finds out anyway.
    if (!probed)
        if (const int error = avformat_find_stream_info(av_->format, nullptr); error < 0) cannot(reason_of(error));
    const AVCodec* codec = nullptr;
    av_->stream = av_find_best_stream(av_->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (av_->stream == AVERROR_STREAM_NOT_FOUND) cannot("it holds no audio");
    AVStream* stream = av_->stream >= 0 ? av_->format->streams[av_->stream] : nullptr;
    if (!stream || !codec)
        cannot(std::string("no decoder for its audio (") +
               (stream ? avcodec_get_name(stream->codecpar->codec_id) : "unknown codec") + ")");
    for (unsigned i = 0; i < av_->format->nb_streams; ++i)
        if (static_cast<int>(i) != av_->stream) av_->format->streams[i]->discard = AVDISCARD_ALL;

    av_->codec = avcodec_alloc_context3(codec);
    av_->packet = av_packet_alloc();
    av_->frame = av_frame_alloc();
    if (!av_->codec || !av_->packet || !av_->frame) throw std::bad_alloc();
    if (const int error = avcodec_parameters_to_context(av_->codec, stream->codecpar); error < 0)
        cannot(reason_of(error));
    av_->codec->pkt_timebase = stream->time_base;
    // A lossless file's checksums tell damaged frames from good ones; played on, they would be noise.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
    // WavPack counts as lossy too for its hybrid mode, whose samples still come from integers of a known depth.
    lossless_ = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS);
    if (lossless_) av_->codec->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    av_->codec->thread_count = 1;  // audio decoders gain nothing from threads; tracks decode side by side instead
    if (const int error = avcodec_open2(av_->codec, codec, nullptr); error < 0)
        cannot(error == AVERROR(EINVAL) ? "its header leaves the audio's format unknown" : reason_of(error));

    const int channels = av_->codec->ch_layout.nb_channels;
    const int rate = av_->codec->sample_rate;
    // A damaged header can announce any format; beyond these the delay ring alone would not fit in memory.
    if (channels <= 0 || channels > max_channels)
        cannot("the header says " + std::to_string(channels) + " channels (1 to " + std::to_string(max_channels) +
               " play)");
    if (rate <= 0 || rate > max_rate)
        cannot("the header says " + std::to_string(rate) + " Hz (1 to " + std::to_string(max_rate) + " Hz play)");
    rate_ = static_cast<std::uint32_t>(rate);
    channels_ = static_cast<std::uint32_t>(channels);

    if (lossless_ && !is_float(av_->codec->sample_fmt)) {
        bits_ = av_->codec->bits_per_raw_sample > 0         ? av_->codec->bits_per_raw_sample
                : stream->codecpar->bits_per_raw_sample > 0 ? stream->codecpar->bits_per_raw_sample
                                                            : av_get_bits_per_sample(av_->codec->codec_id);
        if (bits_ <= 0) bits_ = av_get_bytes_per_sample(av_->codec->sample_fmt) * 8;
    }

    const AVDictionaryEntry* smpb = av_dict_get(av_->format->metadata, "iTunSMPB", nullptr, 0);
    const std::optional<itunes_gapless> itunes = smpb ? parse_itunsmpb(smpb->value) : std::nullopt;
    if (mp4 && mp4->media_timescale > 0 && (mp4->edit_duration >= 0 || !itunes)) {
        skip_ = mp4->edit_start * rate / mp4->media_timescale;
        limit_ = mp4->played_frames(rate_);
    } else if (itunes) {
        skip_ = itunes->priming;
        limit_ = itunes->length;
    } else if (std::strcmp(av_->format->iformat->name, "mpc8") == 0) {
        // FFmpeg 5.1 hands out a Musepack stream whole: the synthesis filter's delay and the encoder's
        // leading silence first, the last frame to its end.
        constexpr std::int64_t musepack_synthesis_delay = 481;
        if (const std::optional<musepack_length> mpc = read_musepack_length(path)) {
            skip_ = musepack_synthesis_delay + mpc->beginning_silence;
            limit_ = mpc->samples - mpc->beginning_silence;
        }
    }
    // Lengths the file states exactly: lossless streams, Ogg's granule positions (less Opus's pre-skip),
    // MP4's timing, an MP3's LAME tag, a Musepack stream header. Others (ASF durations, say) are estimates.
    const bool ogg = std::strcmp(av_->format->iformat->name, "ogg") == 0;
    if (limit_ >= 0)
        frames_ = limit_;
    else if (std::strcmp(av_->format->iformat->name, "mp3") == 0)
        frames_ = read_mp3_length(path).value_or(-1);
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && (lossless_ || ogg))
        frames_ = std::max<std::int64_t>(0, av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate}) -
                                                stream->codecpar->initial_padding);
    // FFmpeg 5.1 counts a Vorbis stream that starts with a short block 128 frames too long and trims
    // that much too many from its last packet; the last granule position gives the true end, so the
    // track is cut there instead.
    if (ogg && stream->codecpar->codec_id == AV_CODEC_ID_VORBIS && frames_ >= 0 && limit_ < 0) {
        limit_ = frames_;
        keep_end_padding_ = true;
    }

    if (probed) {
        bits_ = probed->bits_per_sample;
        first_packet_frames_ = probed->packet_frames;
        return;
    }
    // The first frame tells what the headers may not (a WavPack file's bit depth), and a file that
    // fails at once is refused before the run starts.
    if (next_frame()) first_packet_frames_ = av_->frame->nb_samples;
    if (lossless_ && !is_float(static_cast<AVSampleFormat>(av_->frame->format)) && av_->codec->bits_per_raw_sample > 0)
        bits_ = av_->codec->bits_per_raw_sample;
}

ffmpeg_decoder::~ffmpeg_decoder() = default;

void ffmpeg_decoder::fail(const std::string& reason) const {
    throw cli_error(file_message(path_, "decode error at " + clock_text(position_, rate_, 3) + ": " + reason));
}

bool ffmpeg_decoder::next_frame() {
    while (true) {
        const int received = avcodec_receive_frame(av_->codec, av_->frame);
        if (received == 0) {
            const AVFrame* f = av_->frame;
            if (f->sample_rate != static_cast<int>(rate_) || f->ch_layout.nb_channels != static_cast<int>(channels_))
                fail("the audio changes to " + std::to_string(f->sample_rate) + " Hz, " +
                     std::to_string(f->ch_layout.nb_channels) + " channels within the track");
            frame_used_ = 0;
            if (f->nb_samples > 0) return true;
            continue;
        }
        if (received == AVERROR_EOF) return false;
        if (received != AVERROR(EAGAIN)) fail(reason_of(received));
        if (draining_) return false;
        const int read = av_read_frame(av_->format, av_->packet);
        // A demuxer that finds the file cut mid-packet says so with EIO: where the file states its length,
        // what decoded before the cut is told against it once the decoder is drained.
        if (read == AVERROR_EOF || (read == AVERROR(EIO) && frames_ >= 0)) {
            draining_ = true;
            avcodec_send_packet(av_->codec, nullptr);
            continue;
        }
        if (read < 0) fail(reason_of(read));
        if (av_->packet->stream_index != av_->stream) {
            av_packet_unref(av_->packet);
            continue;
        }
        if (keep_end_padding_) {
            std::size_t size = 0;
            std::uint8_t* skip = av_packet_get_side_data(av_->packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip && size >= 8) AV_WL32(skip + 4, 0);
        }
        if (!packet_sent_) {
            // FFmpeg skips some priming itself (an iTunSMPB tag's, say) and says so on the first packet.
            std::size_t size = 0;
            const std::uint8_t* skip = av_packet_get_side_data(av_->packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip && size >= 4) skip_ = std::max<std::int64_t>(0, skip_ - AV_RL32(skip));
            packet_sent_ = true;
        }
        const int sent = avcodec_send_packet(av_->codec, av_->packet);
        av_packet_unref(av_->packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) fail(reason_of(sent));
    }
}

std::int64_t ffmpeg_decoder::read(float* out, std::int64_t frames) {
    const ffmpeg_log_scope log(path_, false);
    if (limit_ >= 0) frames = std::min(frames, limit_ - position_);
    std::int64_t got = 0;
    while (got < frames) {
        if (frame_used_ >= av_->frame->nb_samples && !next_frame()) {
            // A file that states its length exactly and ends before it is cut short, lossy or not; the
            // frames decoded before the end are returned first, so that --skip-bad plays them.
            if (got == 0 && frames_ >= 0 && position_ < frames_)
                throw cli_error(file_message(path_, cut_short_reason(frames_, position_, rate_)));
            break;
        }
        if (skip_ > 0) {
            const int skipped = static_cast<int>(std::min<std::int64_t>(av_->frame->nb_samples - frame_used_, skip_));
            frame_used_ += skipped;
            skip_ -= skipped;
            continue;
        }
        const int count = static_cast<int>(std::min<std::int64_t>(av_->frame->nb_samples - frame_used_, frames - got));
        if (!copy_samples(av_->frame, frame_used_, count, static_cast<int>(channels_), out + got * channels_))
            fail(std::string("samples of type ") +
                 av_get_sample_fmt_name(static_cast<AVSampleFormat>(av_->frame->format)) + " cannot be read");
        frame_used_ += count;
        got += count;
    }
    position_ += got;
    return got;
}

std::string ffmpeg_decoder::codec() const {
    return avcodec_get_name(av_->format->streams[av_->stream]->codecpar->codec_id);
}

bool ffmpeg_decoder::seeks_exactly() const {
    // Lossless frames decode alone and carry the number of their first sample, so decoding from the
    // frame before a point and dropping up to it gives what decoding from the start gives there.
    // Trimmed starts (MP4 edit lists, iTunSMPB, and so ALAC in MP4) are left to reading from the start.
    const AVRational base = av_->format->streams[av_->stream]->time_base;
    return lossless_ && frames_ >= 0 && limit_ < 0 && skip_ == 0 && base.num == 1 &&
           base.den == static_cast<int>(rate_);
}

void ffmpeg_decoder::seek(std::int64_t frame) {
    const ffmpeg_log_scope log(path_, false);
    const AVStream* stream = av_->format->streams[av_->stream];
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    auto cannot = [&](const std::string& reason) {
        throw cli_error(file_message(path_, "cannot seek to " + clock_text(frame, rate_, 3) + ": " + reason));
    };
    if (const int error = avformat_seek_file(av_->format, av_->stream, INT64_MIN, start + frame, start + frame, 0);
        error < 0)
        cannot(av_text(error));
    avcodec_flush_buffers(av_->codec);
    av_frame_unref(av_->frame);
    frame_used_ = 0;
    draining_ = false;
    position_ = frame;
    while (true) {
        if (!next_frame()) cannot("the file ends before");
        const std::int64_t pts =
            av_->frame->best_effort_timestamp != AV_NOPTS_VALUE ? av_->frame->best_effort_timestamp : av_->frame->pts;
        if (pts == AV_NOPTS_VALUE || pts - start > frame) cannot("no frame starts before it");
        if (pts - start + av_->frame->nb_samples > frame) {
            frame_used_ = static_cast<int>(frame - (pts - start));
            return;
        }
    }
}
