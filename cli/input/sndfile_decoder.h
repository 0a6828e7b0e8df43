#pragma once
// Decoding with libsndfile into interleaved 32-bit floats, in libsndfile's own
// normalisation (full scale ±1.0).

#include <cstdint>
#include <string>

#include "cli/input/audio_decoder.h"

typedef struct sf_private_tag SNDFILE;

/// An input decoded by libsndfile.
class sndfile_decoder final : public audio_decoder {
public:
    /// Opens `path`; throws `cli_error` naming the file and libsndfile's reason.
    explicit sndfile_decoder(const std::string& path);
    ~sndfile_decoder() override;
    sndfile_decoder(const sndfile_decoder&) = delete;
    sndfile_decoder& operator=(const sndfile_decoder&) = delete;

    /// Sample rate in Hz.
    std::uint32_t rate() const override { return rate_; }
    /// Channels per frame.
    std::uint32_t channels() const override { return channels_; }
    /// Frames the file says it holds; -1 when it cannot tell.
    std::int64_t frames() const override { return frames_; }
    /// Bits per sample of an integer PCM or FLAC source, 0 otherwise.
    int bits_per_sample() const override;
    /// "flac", or the PCM encoding of a WAV or AIFF file as FFmpeg names it ("pcm_s16", "pcm_f32", ...).
    std::string codec() const override;
    /// Decodes up to `frames` frames; throws `cli_error` when the file fails or ends before its announced length.
    std::int64_t read(float* out, std::int64_t frames) override;
    /// True for PCM and float files of an exact length whose audio chunk is whole.
    bool seeks_exactly() const override;
    /// Moves to `frame`; throws `cli_error` when libsndfile cannot.
    void seek(std::int64_t frame) override;

private:
    // True when the announced length is exact, so a shorter file is damaged (MP3 lengths are estimates).
    bool length_is_exact() const;

    std::string path_;
    SNDFILE* file_ = nullptr;
    int format_ = 0;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    std::int64_t frames_ = -1;
    std::int64_t position_ = 0;
    std::int64_t stated_beyond_ = 0;  // frames the header states beyond those the file holds (-1: an unknown number)
};
