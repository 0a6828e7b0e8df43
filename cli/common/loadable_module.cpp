#include "cli/common/loadable_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "cli/common/cli_error.h"

namespace {

std::filesystem::path program_folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

bool holds(const std::filesystem::path& folder, const std::filesystem::path& path) {
    const std::string inside = path.lexically_relative(folder).string();
    return !inside.empty() && inside.rfind("..", 0) != 0;
}

// Where the module may be, in the order searched: beside the program (where the build puts both), where
// `cmake --install` puts it relative to the program, and, for a program of the build tree that lives
// elsewhere in it (a test, a benchmark), where the build put it. An installed program never looks there.
std::vector<std::filesystem::path> places_of(const std::string& file) {
    const std::filesystem::path folder = program_folder();
    std::vector<std::filesystem::path> places;
    if (folder.empty()) return places;
    places.push_back(folder / file);
    places.push_back((folder / MERIVANE_MODULE_DIR_FROM_PROGRAM / file).lexically_normal());
    if (holds(MERIVANE_BUILD_ROOT, folder)) places.push_back(std::filesystem::path(MERIVANE_MODULE_BUILD_DIR) / file);
    return places;
}

void* open_module(const std::string& file) {
    const std::vector<std::filesystem::path> places = places_of(file);
    for (const std::filesystem::path& place : places) {
        std::error_code error;
        if (!std::filesystem::exists(place, error)) continue;
        if (void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        const char* reason = ::dlerror();
        throw cli_error("cannot open the module " + place.string() + " (" + (reason ? reason : "unknown reason") + ")");
    }
    if (places.empty()) throw cli_error("the module " + file + " cannot be found: the program's own folder is unknown");
    std::string looked_in;
    for (std::size_t i = 0; i < places.size(); ++i)
        looked_in += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + places[i].string();
    throw cli_error("the module " + file + " is missing (looked for at " + looked_in + ", in that order)");
}

}  // namespace

void* module_entry(const std::string& file, const char* symbol) {
    static std::mutex mutex;
    static std::map<std::string, void*> opened;
    std::lock_guard lock(mutex);
    void*& handle = opened[file];
    if (!handle) handle = open_module(file);
    ::dlerror();
    void* entry = ::dlsym(handle, symbol);
    if (!entry) throw cli_error("the module " + file + " has no entry " + symbol + "; it belongs to another version");
    return entry;
}
