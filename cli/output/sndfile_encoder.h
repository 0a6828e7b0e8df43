#pragma once
// WAV, FLAC and AIFF through libsndfile, written into an `output_sink`.

#include <memory>
#include <string>
#include <vector>

#include "cli/output/file_encoder.h"
#include "cli/output/output_sink.h"
#include "cli/output/sample_format.h"
#include "cli/output/tpdf_dither.h"

typedef struct sf_private_tag SNDFILE;

class sndfile_encoder final : public file_encoder {
public:
    /// Starts a file of libsndfile's major format `container` holding `format` samples (not automatic) at
    /// `rate` Hz with `channels` channels; `name` is used in messages. Throws `cli_error`.
    sndfile_encoder(output_sink& sink, int container, sample_format format, bool dither, std::uint32_t rate,
                    std::uint32_t channels, const std::string& name);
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
};
