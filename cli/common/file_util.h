#pragma once
// Whole-file reads and writes for the side files (settings, report, plots).

#include <string>

/// The bytes of `path`; throws `cli_error` naming the file and the reason.
std::string read_file(const std::string& path);
/// Writes `bytes` to a temporary file beside `path` and renames it over `path`; throws `cli_error`.
void write_file_atomically(const std::string& path, const std::string& bytes);
/// Throws `cli_error` unless a file can be created at `path` (its folder exists and is writable).
void check_can_create(const std::string& path);
