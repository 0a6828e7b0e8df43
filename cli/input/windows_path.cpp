/*
 * Probes the disk for at most two spellings of a name, reporting no lookup error to the caller.
 */
#include "cli/input/windows_path.h"

#include <algorithm>
#include <system_error>

std::filesystem::path path_of_written_name(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path as_written = folder / name;
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as written.
    if (name.find('\\') == std::string::npos ||
        std::filesystem::symlink_status(as_written, error).type() != std::filesystem::file_type::not_found)
        return as_written;
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::filesystem::path windows = folder / slashed;
    // A failed lookup counts as absent here.
    return std::filesystem::exists(windows, error) ? windows : as_written;
}
