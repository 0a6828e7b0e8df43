#pragma once
// Writes the joined audio: WAV, FLAC, AIFF, Ogg Vorbis, Opus, MP3 or AAC (.m4a) by the output's extension, a
// WAV stream on standard output, or nothing at all to /dev/null, which still
// counts what was rendered for the report. Files are created through the run's
// `pending_outputs`, under temporary names that the run commits at its end.
// A change of sample rate or channel count starts the next numbered file
// (mix.wav, mix.2.wav, ...), since a file holds one format.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/audio_format.h"
#include "cli/common/pending_outputs.h"
#include "cli/output/ffmpeg_output.h"
#include "cli/output/file_encoder.h"
#include "cli/output/output_sink.h"
#include "cli/output/sample_format.h"

class output_writer {
public:
    /// Checks the output name and sample format; throws `usage_error` for a name or format it cannot write.
    /// Files are created in `outputs` (not owned), which puts them in place when the run commits.
    output_writer(std::string path, encoding_options options, pending_outputs& outputs);
    ~output_writer();
    output_writer(const output_writer&) = delete;
    output_writer& operator=(const output_writer&) = delete;

    /// Tells the largest bit depth of the integer inputs (0 when none is), which an integer container's
    /// automatic depth follows: 16 bits up to 16-bit inputs, 24 bits beyond. Call before `open`.
    void follow_input_depth(int bits);
    /// Tells how many frames the mix has at most (-1 when a track's length is unknown): a WAV file that may
    /// pass 4 GiB is written as RF64, an AIFF file that would is refused before it is started. Call before `open`.
    void expect_frames(std::int64_t frames) { expected_frames_ = frames; }
    /// The sample type the files are written in.
    sample_format written_format() const { return format_; }

    /// Creates the first file for audio of `format`; throws `cli_error` when it cannot be written.
    void open(audio_format format);
    /// Appends `frames` frames; audio in another format than the open file's goes to the next file.
    void write(const float* samples, std::uint32_t frames, audio_format format);
    /// Finishes the file being written; throws `cli_error` on a write failure. The files get their final
    /// names when `outputs` commits.
    void finish();

    /// Called with the final name and format of every file after the first, when it is started.
    std::function<void(const std::string& path, audio_format format)> on_next_file;

    /// True when the output is standard output.
    bool to_stdout() const { return path_ == "-"; }
    /// Why the output cannot hold audio of `format`, naming the output and the options that help it and
    /// the mix's `other_formats`; "" when it can.
    std::string problem_with(audio_format format, const std::vector<audio_format>& other_formats = {}) const;
    /// Why the output's format takes no `--bitrate` of the value given at `format`, naming what it takes
    /// there; "" when it does or none was given.
    std::string bitrate_problem_with(audio_format format) const;
    /// True when the format is made at 48 kHz whatever the audio's rate (Opus).
    bool holds_48k_only() const { return container_.lossy == lossy_codec::opus; }
    /// True when the audio is rendered for the report alone and written nowhere: the output is the null
    /// device, under any name.
    bool to_null() const { return to_null_; }

    /// The output name that writes nothing.
    static constexpr const char* null_path = "/dev/null";
    /// Final names of the files started so far.
    const std::vector<std::string>& paths() const { return finals_; }
    /// Frames written to all files.
    std::int64_t frames_written() const { return frames_written_; }
    /// Seconds of audio written to all files, each at its own rate.
    double seconds_written() const { return seconds_written_; }

    /// `path` with `index` before its extension: numbered_path("mix.wav", 2) is "mix.2.wav"; index 1 is `path`.
    static std::string numbered_path(const std::string& path, int index);

private:
    /// The encoder an output name asks for: libsndfile's major format, or a lossy codec.
    struct container {
        int sndfile = 0;
        std::optional<lossy_codec> lossy;
    };
    static container container_of(const std::string& path);

    void start_file(audio_format format);
    void finish_file();
    void close_quietly();

    std::string path_;
    bool to_null_;
    encoding_options options_;
    sample_format format_;
    container container_;
    pending_outputs& outputs_;
    std::vector<std::string> finals_;
    std::unique_ptr<output_sink> sink_;
    std::unique_ptr<file_encoder> encoder_;
    int fd_ = -1;
    audio_format current_;
    std::int64_t expected_frames_ = -1;
    std::int64_t frames_written_ = 0;
    std::int64_t file_frames_ = 0;  // frames in the file being written
    double seconds_written_ = 0.0;
};
