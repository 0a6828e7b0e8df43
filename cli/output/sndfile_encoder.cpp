#include "cli/output/sndfile_encoder.h"

#include <sndfile.h>

#include "cli/common/cli_error.h"
#include "cli/common/count_text.h"

namespace {

int subtype_of(sample_format format) {
    switch (format) {
        case sample_format::s16:
            return SF_FORMAT_PCM_16;
        case sample_format::s24:
            return SF_FORMAT_PCM_24;
        default:
            return SF_FORMAT_FLOAT;
    }
}

// A fraction over the bound, for a mix that comes out a little longer than its inputs announced.
constexpr std::int64_t size_margin(std::int64_t bytes) { return bytes + bytes / 16; }

}  // namespace

std::optional<int> container_for_size(int container, std::int64_t expected_bytes, std::int64_t limit) {
    const bool may_pass = expected_bytes < 0 || size_margin(expected_bytes) > limit;
    if (container == SF_FORMAT_WAV && may_pass) return SF_FORMAT_RF64;
    if (container == SF_FORMAT_AIFF && expected_bytes >= 0 && size_margin(expected_bytes) > limit) return std::nullopt;
    return container;
}

sndfile_encoder::sndfile_encoder(output_sink& sink, int container, sample_format format, bool dither,
                                 std::uint32_t rate, std::uint32_t channels, const std::string& name,
                                 std::int64_t limit)
    : sink_(sink),
      name_(name),
      container_(container),
      channels_(channels),
      frame_bytes_(std::int64_t{bytes_per_sample(format)} * channels),
      limit_(container == SF_FORMAT_WAV || container == SF_FORMAT_AIFF ? limit : -1) {
    if (format != sample_format::f32)
        dither_ = std::make_unique<tpdf_dither>(format == sample_format::s16 ? 16 : 24, dither);
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    info.format = container | subtype_of(format);
    file_ = sf_format_check(&info)
                ? sf_open_virtual(static_cast<SF_VIRTUAL_IO*>(output_sink::virtual_io()), SFM_WRITE, &info, &sink_)
                : nullptr;
    if (!file_) {
        std::string reason = sf_format_check(&info) ? sf_strerror(nullptr) : "the format does not take this audio";
        throw cli_error(file_message(
            name, "cannot write " + std::to_string(rate) + " Hz, " + count_text(channels, "channel") + ": " + reason));
    }
    // The integer formats must saturate, never wrap, on samples beyond full scale.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (container == SF_FORMAT_RF64) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

sndfile_encoder::~sndfile_encoder() {
    if (file_) sf_close(file_);
}

void sndfile_encoder::write(const float* samples, std::uint32_t frames) {
    if (frames == 0) return;
    // Past its limit a WAV or AIFF file's sizes would wrap, and readers would see a short or garbled file.
    if (limit_ >= 0 && (frames_ + frames) * frame_bytes_ > limit_)
        throw cli_error(file_message(name_, std::string("the mix grows past the 4 GiB ") +
                                                (container_ == SF_FORMAT_AIFF ? "an AIFF" : "a WAV") +
                                                " file holds, longer than its inputs announced; name a .flac output"));
    // A float file gets no PEAK chunk, whose upkeep costs a pass over every sample. The header was written
    // with one at the start; the first samples rewrite it without. A file that gets no samples keeps it,
    // since a shorter header written over a longer one at the close would leave the old one's tail behind.
    if (frames_ == 0) sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_count_t done = 0;
    if (dither_) {
        const std::size_t count = std::size_t{frames} * channels_;
        if (integers_.size() < count) integers_.resize(count);
        dither_->convert(samples, count, integers_.data());
        done = sf_writef_int(file_, integers_.data(), frames);
    } else {
        done = sf_writef_float(file_, samples, frames);
    }
    if (done != static_cast<sf_count_t>(frames) || sink_.failed())
        throw cli_error(sink_.failed() ? sink_.error() : file_message(name_, sf_strerror(file_)));
    frames_ += frames;
}

void sndfile_encoder::finish() {
    if (!file_) return;
    // The FLAC encoder starts with the first samples; a file without any would be left empty, not a FLAC file.
    if (frames_ == 0 && container_ == SF_FORMAT_FLAC) sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    const int closed = sf_close(file_);
    file_ = nullptr;
    sink_.flush();
    if (sink_.failed()) throw cli_error(sink_.error());
    if (closed != 0) throw cli_error(file_message(name_, sf_error_number(closed)));
}
