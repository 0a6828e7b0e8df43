#pragma once
// The whole merivane-render run: command line, settings, input checks,
// rendering, and the side files.

#include <string>
#include <vector>

/// Runs the tool with the arguments after the program name; returns the exit status
/// (0 done, 1 a file or the system failed, 2 a bad command line).
int run_render_app(const std::vector<std::string>& args);
