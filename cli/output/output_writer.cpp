/*
 * Turns an output name and options into one open encoder at a time and feeds it float frames,
 * whose encoded bytes pass through `sink_` to the descriptor `fd_`. The constructor settles the
 * container and refuses unusable options before any file exists; `follow_input_depth` and
 * `expect_frames` then refine what `start_file` reads, so they must come before `open` or the
 * first `write`. A format change in `write` runs `finish_file` and then `start_file`. `finish` is
 * needed at the end, because the destructor only releases resources and reports no failure.
 */
#include "cli/output/output_writer.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>

#include "cli/common/cli_error.h"
#include "cli/common/count_text.h"
#include "cli/common/file_util.h"
#include "cli/output/sndfile_encoder.h"

namespace {

// Checks the file type as well as `lseek`, since some devices accept a seek without storing data
// at a position. Seeking by 0 from the current position leaves the offset where it was. A failed
// `fstat` counts as not seekable.
bool is_seekable_file(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) >= 0;
}

// True when `path` is written as a stream, one byte after the other: a device, a FIFO, or a descriptor
// that is not a regular file (standard output redirected to a file can seek).
bool written_as_stream(const std::string& path) {
    const output_place place = place_of_output(path);
    return place.in_place && (place.descriptor < 0 || !is_seekable_file(place.descriptor));
}

// Lowers ASCII letters only, so the result does not depend on the locale: "Mix.2.FLAC" gives
// ".flac". A name that is only ".wav" has no extension for `std::filesystem` and gives "".
std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

output_writer::container output_writer::container_of(const std::string& path) {
    if (path == "-") return {SF_FORMAT_WAV, {}};
    const std::string ext = lower_extension(path);
    if (ext == ".wav") return {SF_FORMAT_WAV, {}};
    if (ext == ".flac") return {SF_FORMAT_FLAC, {}};
    if (ext == ".aif" || ext == ".aiff") return {SF_FORMAT_AIFF, {}};
    if (ext == ".ogg" || ext == ".oga") return {0, lossy_codec::vorbis};
    if (ext == ".opus") return {0, lossy_codec::opus};
    if (ext == ".mp3") return {0, lossy_codec::mp3};
    if (ext == ".m4a") return {0, lossy_codec::aac};
    // A device, FIFO or descriptor (/dev/stdout) is a stream, as '-' is: WAV unless its name says otherwise.
    if (place_of_output(path).in_place) return {SF_FORMAT_WAV, {}};
    throw usage_error("-o " + path +
                      ": cannot tell the output format; name it .wav, .flac, .aiff, .ogg, .opus, .mp3 or .m4a, "
                      "or use '-'");
}

output_writer::output_writer(std::string path, encoding_options options, pending_outputs& outputs)
    : path_(std::move(path)),
      to_null_(path_ == null_path || is_null_device(path_)),
      options_(options),
      format_(options.format),
      outputs_(outputs) {
    // The null output skips every check below and keeps an empty `container_`, so `problem_with`
    // and `bitrate_problem_with` find no codec and return "".
    if (to_null()) return;
    container_ = container_of(path_);
    if (container_.lossy) {
        check_lossy_options(*container_.lossy, options_);
        // MP4 writes its index last and points back to it from the front: a stream cannot take that.
        if (*container_.lossy == lossy_codec::aac && written_as_stream(path_))
            throw usage_error("-o " + path_ +
                              ": an .m4a file must be written to a regular file, since MP4 fills in its index at "
                              "the end; name a file, or stream .mp3, .ogg, .opus, .flac or .wav");
        ffmpeg_encoders(*container_.lossy, path_);  // a missing FFmpeg module is told before any track is read
        return;
    }
    if (options_.quality || options_.bitrate_kbps > 0)
        throw usage_error(std::string(options_.quality ? "--quality" : "--bitrate") +
                          ": a lossless output takes neither --quality nor --bitrate");
    // AIFF states its frame count and audio size in its header, filled in when the file is finished: a
    // stream would carry a header of no audio.
    if (container_.sndfile == SF_FORMAT_AIFF && written_as_stream(path_))
        throw usage_error("-o " + path_ +
                          ": an AIFF file must be written to a regular file, since AIFF states its size in its "
                          "header; name a file, or stream .wav or .flac");
    // After this line only FLAC can still be automatic among the lossless containers, so
    // `follow_input_depth` leaves WAV and AIFF at f32 or at the type asked for.
    if (format_ == sample_format::automatic && container_.sndfile != SF_FORMAT_FLAC) format_ = sample_format::f32;
    if (container_.sndfile == SF_FORMAT_FLAC && format_ == sample_format::f32)
        throw usage_error("--format f32: FLAC holds integer samples; use s16 or s24");
}

output_writer::~output_writer() { close_quietly(); }

std::string output_writer::numbered_path(const std::string& path, int index) {
    if (index <= 1) return path;
    const std::filesystem::path p(path);
    return (p.parent_path() / (p.stem().string() + "." + std::to_string(index) + p.extension().string())).string();
}

std::string output_writer::problem_with(audio_format format, const std::vector<audio_format>& other_formats) const {
    if (!container_.lossy) return {};
    const std::string problem = lossy_format_problem(*container_.lossy, format.rate, format.channels, other_formats);
    return problem.empty() ? problem : path_ + " " + problem;
}

// A bit rate of 0 means none was given. For example, 200 kbit/s for MP3 at 44100 Hz is refused,
// because the fixed steps there go from 192 to 224.
std::string output_writer::bitrate_problem_with(audio_format format) const {
    if (!container_.lossy || options_.bitrate_kbps == 0) return {};
    const bitrate_range range = lossy_bitrates_of(*container_.lossy, format.rate, format.channels, path_);
    return bitrate_problem(*container_.lossy, format.rate, format.channels, options_.bitrate_kbps, range);
}

// Acts only while the type is undecided, so an explicit `--format` wins. With 0 (no integer input)
// or 16 the result is s16; with 17 or 24 it is s24.
void output_writer::follow_input_depth(int bits) {
    if (format_ == sample_format::automatic && !container_.lossy)
        format_ = bits > 16 ? sample_format::s24 : sample_format::s16;
}

// Does nothing when a file is already open. Opening ahead of the first `write` creates the file
// even if no frames follow.
void output_writer::open(audio_format format) {
    if (!encoder_ && !to_null()) start_file(format);
}

void output_writer::start_file(audio_format format) {
    if (to_null()) {
        current_ = format;
        return;
    }
    const std::string final_path = numbered_path(path_, static_cast<int>(finals_.size()) + 1);
    if (to_stdout()) {
        // `finals_` already holds "-" once the first stream has started, so a second format is
        // refused here.
        if (!finals_.empty())
            throw cli_error("standard output holds one format; the audio changes to " + std::to_string(format.rate) +
                            " Hz, " + count_text(format.channels, "channel"));
        fd_ = STDOUT_FILENO;
    } else {
        // A device, FIFO or descriptor named as the output is written in place, as a stream.
        fd_ = outputs_.create(final_path);
    }
    const std::string name = to_stdout() ? "standard output" : final_path;
    const bool seekable = is_seekable_file(fd_);
    sink_ = std::make_unique<output_sink>(fd_, seekable, name);
    if (container_.lossy) {
        encoder_ = ffmpeg_encoders(*container_.lossy, name)
                       .open(*sink_, *container_.lossy, options_, format.rate, format.channels, name);
    } else {
        // Reached by FLAC when no input depth was told. The choice is stored, so later numbered
        // files and `written_format` agree with it.
        if (format_ == sample_format::automatic) format_ = sample_format::s16;
        // A stream's sizes say "to the end" whatever its length; a file's must be exact.
        const std::int64_t expected =
            expected_frames_ < 0 ? -1 : expected_frames_ * format.channels * bytes_per_sample(format_);
        // Ten minutes of 48 kHz stereo s16 are 28,800,000 frames * 2 * 2 = 115,200,000 bytes; an
        // unknown length is passed on as -1.
        const std::optional<int> container =
            seekable ? container_for_size(container_.sndfile, expected) : std::optional<int>(container_.sndfile);
        if (!container)
            throw cli_error(file_message(name, "the mix would be up to " + std::to_string(expected >> 20) +
                                                   " MiB of samples, past the 4 GiB an AIFF file holds; name a .wav "
                                                   "output (RF64 past 4 GiB) or a .flac one"));
        encoder_ = std::make_unique<sndfile_encoder>(*sink_, *container, format_, options_.dither, format.rate,
                                                     format.channels, name, seekable ? riff_data_limit : -1);
    }
    current_ = format;
    file_frames_ = 0;
    // Recorded only once the encoder exists, so a failed start adds no name. The size of `finals_`
    // also gives the next file's number.
    finals_.push_back(to_stdout() ? "-" : final_path);
    if (finals_.size() > 1 && on_next_file) on_next_file(final_path, format);
}

void output_writer::write(const float* samples, std::uint32_t frames, audio_format format) {
    if (to_null()) {
        frames_written_ += frames;
        // The guard avoids dividing by a zero rate that comes with an empty chunk.
        if (frames > 0) seconds_written_ += static_cast<double>(frames) / format.rate;
        return;
    }
    if (!encoder_ || !(format == current_)) {
        // An empty chunk in another format must not end the current file and start one without
        // audio.
        if (encoder_ && frames == 0) return;
        if (encoder_) finish_file();
        start_file(format);
    }
    if (frames == 0) return;
    encoder_->write(samples, frames);
    frames_written_ += frames;
    file_frames_ += frames;
    // Each chunk counts at its own rate: 48,000 frames at 48 kHz and then 44,100 at 44.1 kHz make
    // 2 seconds.
    seconds_written_ += static_cast<double>(frames) / format.rate;
}

void output_writer::finish_file() {
    if (!encoder_) return;
    // The failure is held back so that the encoder, sink and descriptor are released first; it
    // then takes precedence over an error from `close`.
    std::exception_ptr failure;
    try {
        encoder_->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    // The encoder was given a reference to the sink, and the sink uses the descriptor without
    // owning it, so they go in this order, before `close`.
    encoder_.reset();
    sink_.reset();
    // Clearing `fd_` before closing keeps `close_quietly` from closing the same number again if
    // this function throws.
    const int fd = std::exchange(fd_, -1);
    if (fd != STDOUT_FILENO && ::close(fd) != 0 && !failure)
        throw cli_error(file_message(finals_.back(), std::strerror(errno)));
    if (failure) std::rethrow_exception(failure);
}

// A second call finds no encoder and returns at once, even after a failed first one.
void output_writer::finish() { finish_file(); }

// Runs from the destructor, so it ignores a `close` error and does not call the encoder's
// `finish`. Standard output is left open because the writer did not open it.
void output_writer::close_quietly() {
    encoder_.reset();
    sink_.reset();
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    fd_ = -1;
}
