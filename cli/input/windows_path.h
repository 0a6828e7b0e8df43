#pragma once
// A playlist or cue sheet made on Windows names its files with backslashes ("Music\Artist\01 a.flac").
// On Linux a backslash is a character of a name, so the name as written is tried first.

#include <filesystem>
#include <string>

/// `name` (relative to `folder` unless absolute) as the file it means: as written when something has that
/// name, else with its backslashes as slashes when that names something, else as written.
std::filesystem::path path_of_written_name(const std::filesystem::path& folder, const std::string& name);
