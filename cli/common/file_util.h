#pragma once
// Whole-file reads and writes for the side files (settings, report, plots), and the C stream the
// readers of audio headers open a file with.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

/// Closes the C stream a `file_stream` holds.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
/// A C stream that closes itself.
using file_stream = std::unique_ptr<std::FILE, file_closer>;

/// `path` opened for reading bytes; null when it cannot be opened.
file_stream open_for_reading(const std::string& path);

/// "a directory", "a device", "a pipe", "a socket" or "not a regular file", for the kind `mode` (st_mode) names.
std::string file_kind_text(unsigned mode);
/// Opens `path` for reading and returns the descriptor; throws `cli_error` naming the file when it cannot be
/// opened or is not a regular file. A pipe with nobody writing to it is refused at once, not waited for.
int open_regular_input(const std::string& path);
/// True when `path` is "-" or names what standard output is open on (/dev/stdout, or the file or pipe itself).
bool on_standard_output(const std::string& path);
/// True when `path` is the system's null device (also through a link).
bool is_null_device(const std::string& path);

/// The bytes of `path`; throws `cli_error` naming the file and the reason.
std::string read_file(const std::string& path);
/// The bytes of `path`, a regular file of at most `max_bytes` bytes; throws `cli_error` naming the file for
/// any other (a device, a pipe, a folder, a larger file). `what` names the kind of file expected in the
/// message, e.g. "a settings file".
std::string read_small_file(const std::string& path, std::size_t max_bytes, const std::string& what);
/// Writes `bytes` to a temporary file beside `path` and renames it over `path` at once; throws `cli_error`.
/// The files of a run go through its `pending_outputs` instead, to be put in place together.
void write_file_atomically(const std::string& path, const std::string& bytes);
/// Throws `cli_error` unless a file can be created at `path` (its folder exists and is writable); the message
/// names `shown` (the name a link was given as) when not empty, else `path`.
void check_can_create(const std::string& path, const std::string& shown = "");
