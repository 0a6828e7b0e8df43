#include "cli/output/output_writer.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/common/cli_error.h"

namespace {

std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

int container_of(const std::string& path) {
    if (path == "-") return SF_FORMAT_WAV;
    const std::string ext = lower_extension(path);
    if (ext == ".wav") return SF_FORMAT_WAV;
    if (ext == ".flac") return SF_FORMAT_FLAC;
    if (ext == ".aif" || ext == ".aiff") return SF_FORMAT_AIFF;
    throw usage_error("-o " + path + ": cannot tell the output format; name it .wav, .flac or .aiff, or use '-'");
}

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

}  // namespace

output_writer::output_writer(std::string path, encoding_options options, pending_outputs& outputs)
    : path_(std::move(path)), format_(options.format), dither_enabled_(options.dither), outputs_(outputs) {
    if (to_null()) return;
    container_ = container_of(path_);
    if (format_ == sample_format::automatic && container_ != SF_FORMAT_FLAC) format_ = sample_format::f32;
    if (container_ == SF_FORMAT_FLAC && format_ == sample_format::f32)
        throw usage_error("--format f32: FLAC holds integer samples; use s16 or s24");
}

output_writer::~output_writer() { close_quietly(); }

std::string output_writer::numbered_path(const std::string& path, int index) {
    if (index <= 1) return path;
    const std::filesystem::path p(path);
    return (p.parent_path() / (p.stem().string() + "." + std::to_string(index) + p.extension().string())).string();
}

void output_writer::follow_input_depth(int bits) {
    if (format_ == sample_format::automatic) format_ = bits > 16 ? sample_format::s24 : sample_format::s16;
}

void output_writer::open(audio_format format) {
    if (!file_) start_file(format);
}

void output_writer::start_file(audio_format format) {
    if (to_null()) {
        current_ = format;
        return;
    }
    const std::string final_path = numbered_path(path_, static_cast<int>(finals_.size()) + 1);
    bool seekable = true;
    if (to_stdout()) {
        if (!finals_.empty())
            throw cli_error("standard output holds one format; the audio changes to " + std::to_string(format.rate) +
                            " Hz, " + std::to_string(format.channels) + " channels");
        struct stat st {};
        seekable = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0;
        fd_ = STDOUT_FILENO;
        sink_ = std::make_unique<output_sink>(fd_, seekable, "standard output");
    } else {
        fd_ = outputs_.create(final_path);
        sink_ = std::make_unique<output_sink>(fd_, true, final_path);
    }
    if (format_ == sample_format::automatic) format_ = sample_format::s16;
    if (format_ != sample_format::f32 && !dither_)
        dither_ = std::make_unique<tpdf_dither>(format_ == sample_format::s16 ? 16 : 24, dither_enabled_);
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.rate);
    info.channels = static_cast<int>(format.channels);
    info.format = container_ | subtype_of(format_);
    file_ = sf_format_check(&info)
                ? sf_open_virtual(static_cast<SF_VIRTUAL_IO*>(output_sink::virtual_io()), SFM_WRITE, &info, sink_.get())
                : nullptr;
    if (!file_) {
        std::string reason = sf_format_check(&info) ? sf_strerror(nullptr) : "the format does not take this audio";
        throw cli_error(file_message(to_stdout() ? "standard output" : final_path,
                                     "cannot write " + std::to_string(format.rate) + " Hz, " +
                                         std::to_string(format.channels) + " channels: " + reason));
    }
    // The integer formats must saturate, never wrap, on samples beyond full scale.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    current_ = format;
    file_frames_ = 0;
    finals_.push_back(to_stdout() ? "-" : final_path);
    if (finals_.size() > 1 && on_next_file) on_next_file(final_path, format);
}

void output_writer::write(const float* samples, std::uint32_t frames, audio_format format) {
    if (to_null()) {
        frames_written_ += frames;
        if (frames > 0) seconds_written_ += static_cast<double>(frames) / format.rate;
        return;
    }
    if (!file_ || !(format == current_)) {
        if (file_ && frames == 0) return;
        if (file_) finish_file();
        start_file(format);
    }
    if (frames == 0) return;
    // A float file gets no PEAK chunk, whose upkeep costs a pass over every sample. The header was written
    // with one at the start; the first samples rewrite it without. A file that gets no samples keeps it,
    // since a shorter header written over a longer one at the close would leave the old one's tail behind.
    if (file_frames_ == 0) sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_count_t done = 0;
    if (dither_) {
        const std::size_t count = std::size_t{frames} * format.channels;
        if (integers_.size() < count) integers_.resize(count);
        dither_->convert(samples, count, integers_.data());
        done = sf_writef_int(file_, integers_.data(), frames);
    } else {
        done = sf_writef_float(file_, samples, frames);
    }
    if (done != static_cast<sf_count_t>(frames) || sink_->failed())
        throw cli_error(sink_->failed() ? sink_->error() : file_message(finals_.back(), sf_strerror(file_)));
    frames_written_ += frames;
    file_frames_ += frames;
    seconds_written_ += static_cast<double>(frames) / format.rate;
}

void output_writer::finish_file() {
    if (!file_) return;
    // The FLAC encoder starts with the first samples; a file without any would be left empty, not a FLAC file.
    if (file_frames_ == 0 && container_ == SF_FORMAT_FLAC) sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    const int closed = sf_close(file_);
    file_ = nullptr;
    sink_->flush();
    const bool failed = sink_->failed();
    const std::string error = failed ? sink_->error() : file_message(finals_.back(), sf_error_number(closed));
    sink_.reset();
    if (fd_ != STDOUT_FILENO && ::close(fd_) != 0 && !failed) {
        fd_ = -1;
        throw cli_error(file_message(finals_.back(), std::strerror(errno)));
    }
    fd_ = -1;
    if (failed || closed != 0) throw cli_error(error);
}

void output_writer::finish() { finish_file(); }

void output_writer::close_quietly() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    sink_.reset();
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    fd_ = -1;
}
