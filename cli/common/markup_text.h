#pragma once
// Text from the outside world (file names above all: Linux allows any bytes in them) made safe to
// show: valid UTF-8 always, and escaped for HTML, SVG and XML where it goes into markup.

#include <string>
#include <string_view>

/// Length of the valid UTF-8 sequence that starts `text` (no overlong forms, surrogates or values past
/// U+10FFFF; 1 for an ASCII byte), or 0 when it does not start one.
std::size_t utf8_sequence_length(std::string_view text);
/// Where the first byte of `text` that is not part of a valid UTF-8 sequence lies; npos when there is none.
std::size_t first_invalid_utf8(std::string_view text);
/// `text` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
/// `text` as valid UTF-8 with & < > " ' escaped and control characters other than tab and newline
/// (which no XML document may hold) replaced by U+FFFD: safe as element text and as an attribute value.
std::string markup_escape(std::string_view text);
