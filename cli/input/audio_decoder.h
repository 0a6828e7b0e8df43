#pragma once
// Decoding of one input file with libsndfile into interleaved 32-bit floats,
// in libsndfile's own normalisation (full scale ±1.0).

#include <cstdint>
#include <string>

typedef struct sf_private_tag SNDFILE;

/// Most channels an input may have.
inline constexpr int max_channels = 32;
/// Highest sample rate an input may have, in Hz.
inline constexpr int max_rate = 768000;

/// An open input file. Move-only; closes the file when destroyed.
class audio_decoder {
public:
    /// Opens `path`; throws `cli_error` naming the file and why it cannot be decoded.
    explicit audio_decoder(const std::string& path);
    ~audio_decoder();
    audio_decoder(audio_decoder&& other) noexcept;
    audio_decoder& operator=(audio_decoder&&) = delete;
    audio_decoder(const audio_decoder&) = delete;

    /// Sample rate in Hz.
    std::uint32_t rate() const { return rate_; }
    /// Channels per frame.
    std::uint32_t channels() const { return channels_; }
    /// Frames the file says it holds; -1 when it cannot tell.
    std::int64_t frames() const { return frames_; }
    /// Bits per sample of an integer source (16 for CD audio, 24, ...); 0 for float and lossy sources.
    int bits_per_sample() const;
    /// True when the announced length is exact, so a shorter file is damaged (MP3 lengths are estimates).
    bool length_is_exact() const;

    /// Decodes up to `frames` frames into `out` (channels() × frames floats); returns the frames decoded,
    /// 0 at the end. Throws `cli_error` when the file fails or ends before the length it announced.
    std::int64_t read(float* out, std::int64_t frames);

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    int format_ = 0;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    std::int64_t frames_ = -1;
    std::int64_t position_ = 0;
    bool cut_short_ = false;  // the header announces more audio than the file holds
};
