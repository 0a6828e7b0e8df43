#pragma once
// The one way a warning reaches the user, from any thread, including from inside a loaded module and
// from the libraries' own log callbacks: the command decides how warnings are shown.

#include <functional>
#include <string>

/// Shows a warning; called with the lock of `report_warning` held, so it need not be thread-safe.
using warning_handler = std::function<void(const std::string& text)>;

/// Makes `handler` show every warning from now on; before the first call warnings go to stderr.
void set_warning_handler(warning_handler handler);
/// Shows `text` (one line, "file: what") through the handler.
void report_warning(const std::string& text);
