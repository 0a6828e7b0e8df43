#pragma once
// Libraries that only some runs need (FFmpeg's, over a hundred shared objects) stay out of the program:
// a module of ours links them and is opened on first need, so a run without them never maps them.

#include <string>

/// The entry point `symbol` of the module file `file`, opened on first need (and then kept): looked for
/// beside the program, in the install's module folder relative to the program, then in the build tree.
/// Throws `cli_error` whose text says which file is missing or why it cannot be opened.
void* module_entry(const std::string& file, const char* symbol);

/// The module that links FFmpeg's libraries: its decoder and its lossy encoders.
inline constexpr const char* ffmpeg_module_file = "merivane-ffmpeg.so";
