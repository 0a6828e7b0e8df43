#pragma once
// WAV, FLAC and AIFF through libsndfile, written into an `output_sink`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/output/file_encoder.h"
#include "cli/output/output_sink.h"
#include "cli/output/sample_format.h"
#include "cli/output/tpdf_dither.h"

typedef struct sf_private_tag SNDFILE;

/// Bytes of samples a WAV (RIFF) or AIFF file holds with its sizes exact: they are 32-bit fields, and the
/// rest of the file's header needs room below them too.
constexpr std::int64_t riff_data_limit = 0xFFFFFFFFLL - (1 << 16);

/// The libsndfile major format to start a file of `container` with, for `expected_bytes` of samples (an upper
/// bound; -1 when unknown): a WAV that may pass `limit` becomes RF64, which libsndfile writes as plain WAV
/// at the close when it stays below; an AIFF that would pass it cannot be written (nothing); other formats
/// know no such limit.
std::optional<int> container_for_size(int container, std::int64_t expected_bytes, std::int64_t limit = riff_data_limit);

class sndfile_encoder final : public file_encoder {
public:
    /// Starts a file of libsndfile's major format `container` holding `format` samples (not automatic) at
    /// `rate` Hz with `channels` channels; `name` is used in messages. Throws `cli_error`. A WAV or AIFF file
    /// refuses samples past `limit` bytes (as RF64 it takes any number).
    sndfile_encoder(output_sink& sink, int container, sample_format format, bool dither, std::uint32_t rate,
                    std::uint32_t channels, const std::string& name, std::int64_t limit = riff_data_limit);
    ~sndfile_encoder() override;

    void write(const float* samples, std::uint32_t frames) override;
    void finish() override;

private:
    output_sink& sink_;
    std::string name_;
    int container_;
    std::uint32_t channels_;
    SNDFILE* file_ = nullptr;
    std::unique_ptr<tpdf_dither> dither_;  // for integer samples
    std::vector<std::int32_t> integers_;   // a block's samples reduced to integers
    std::int64_t frames_ = 0;
    std::int64_t frame_bytes_ = 0;
    std::int64_t limit_;  // bytes of samples the container holds; -1 for no limit
};
