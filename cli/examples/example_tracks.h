#pragma once
// The built-in example tracks of the demo: short, music-like pieces made here,
// each showing one kind of join.

#include <string>
#include <vector>

/// Writes the example tracks (16-bit FLAC, 44.1 kHz stereo) and "examples.m3u" into `dir`,
/// creating it; returns the paths of the tracks in playing order. Throws `cli_error`.
std::vector<std::string> write_example_tracks(const std::string& dir);
