#pragma once
// Texts for the terminal: names, playlist lines and tag values come from files, and a control
// byte among them (an ESC sequence, a carriage return, a newline) would act on the terminal or
// split a one-line message, as a bidirectional override would reorder what it shows. Every message
// goes out through `print_message`, which shows them escaped.

#include <cstdio>
#include <string>
#include <string_view>

/// `text` with its control bytes shown as C escapes: "\n", "\t", "\r", and "\x1b" for the rest of
/// C0 and DEL; the C1 controls in UTF-8 (U+0080 to U+009F) as "\u009b" and the bidirectional controls
/// (U+202A to U+202E, U+2066 to U+2069) as "\u202e"; a byte that is no part of valid UTF-8 as "\xff".
/// Printable UTF-8 is kept as it is.
std::string terminal_text(std::string_view text);
/// Writes `line`, escaped by `terminal_text`, and a newline to `out` (standard error by default).
void print_message(const std::string& line, std::FILE* out = stderr);
