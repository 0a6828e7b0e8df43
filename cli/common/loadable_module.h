#pragma once
// Libraries that only some runs need (FFmpeg's, over a hundred shared objects) stay out of the program:
// a module of ours links them and is opened on first need, so a run without them never maps them.

#include <string>

#include "cli/common/warnings.h"

/// The entry point `symbol` of the module file `file`, opened on first need (and then kept): looked for
/// beside the program, in the install's module folder relative to the program, then in the build tree.
/// Throws `cli_error` whose text says which file is missing or why it cannot be opened.
void* module_entry(const std::string& file, const char* symbol);

/// The module that links FFmpeg's libraries: its decoder and its lossy encoders.
inline constexpr const char* ffmpeg_module_file = "merivane-ffmpeg.so";

/// The interface that the entry `symbol` of the module `file` returns when handed the program's warning
/// path, got on the first call; throws `cli_error` as `module_entry` does (and tries again on the next call).
template <typename Interface>
const Interface& module_interface(const std::string& file, const char* symbol) {
    using entry_point = const Interface* (*)(void (*warn)(const std::string& text));
    static const Interface* const interface =
        reinterpret_cast<entry_point>(module_entry(file, symbol))(&report_warning);
    return *interface;
}
