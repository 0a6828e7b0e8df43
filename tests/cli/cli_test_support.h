#pragma once
// Helpers for the merivane-render tests: a temporary folder, audio files made
// and read with libsndfile, and runs of the built binary.

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

/// A folder under the system's temporary folder, removed with everything in it.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    /// `name` inside the folder.
    std::string path(const std::string& name) const { return root_ + "/" + name; }
    /// Names of the entries, sorted.
    std::vector<std::string> entries() const;
    /// Paths of everything inside, folders too, relative to the folder ("plots/transition-001.svg"), sorted.
    std::vector<std::string> tree() const;

private:
    std::string root_;
};

/// Decoded audio.
struct audio {
    int rate = 44100;
    int channels = 2;
    std::vector<float> samples;  ///< interleaved
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
};

/// `frames` frames of a deterministic signal in which every sample is audible (|x| > 0.01),
/// so no engine step ever takes part of it for silence. Different seeds give different audio.
audio loud_signal(std::int64_t frames, int channels = 2, int rate = 44100, std::uint32_t seed = 1);
/// `frames` frames of digital silence.
audio silence(std::int64_t frames, int channels = 2, int rate = 44100);
/// The concatenation of `parts` (same format).
audio concat(const std::vector<audio>& parts);
/// A slice of frames [first, first + count).
audio slice(const audio& a, std::int64_t first, std::int64_t count);

/// Writes `a` to `path` as `format` (e.g. SF_FORMAT_WAV | SF_FORMAT_FLOAT).
void write_audio(const std::string& path, const audio& a, int format);
/// Reads `path`; fails the test when it cannot.
audio read_audio(const std::string& path);
/// True when libsndfile writes and reads this major format (e.g. SF_FORMAT_MPEG).
bool can_write(int format, int channels = 2, int rate = 44100);
/// "t3.wav" for ("t", 3, ".wav").
std::string indexed_name(const char* stem, std::size_t index, const char* extension);
/// Writes a playlist of `lines`.
void write_text(const std::string& path, const std::string& text);
/// The contents of a file ("" when missing).
std::string read_text(const std::string& path);
/// True when `path` exists.
bool exists(const std::string& path);

/// The bytes a shell command writes to its standard output.
std::string command_output(const std::string& command);

/// True when `tool` is on the PATH.
bool have_tool(const std::string& tool);
/// Runs an encoder's `command`, in which "{in}" and "{out}" stand for the two paths (quoted) and
/// "{bits}" for the source's depth; true when it succeeded.
bool run_encoder(const std::string& command, const std::string& in, const std::string& out, int bits = 16);

/// What a run of merivane-render left.
struct run_result {
    int status = -1;  ///< exit status, or 128 + signal
    std::string out;  ///< standard output
    std::string err;  ///< standard error
};

/// Runs merivane-render with `args`; with `stdout_to_pipe` its standard output is a pipe, else a file.
/// A `memory_limit` (bytes of address space, 0 for none) makes larger allocations fail.
run_result render(const std::vector<std::string>& args, bool stdout_to_pipe = false, std::uint64_t memory_limit = 0);

/// The value column of setting `name`'s line in the output of --print-settings, or "<missing>".
std::string printed_value(const std::string& listing, const std::string& name);
/// The whole number after `"key": ` at its first appearance after `after` in a JSON text; fails when absent.
std::int64_t json_int(const std::string& json, const std::string& key, const std::string& after = "");
/// True when `"key": true` follows `after`.
bool json_bool(const std::string& json, const std::string& key, const std::string& after = "");
