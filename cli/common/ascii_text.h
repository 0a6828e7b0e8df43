#pragma once
// Names that files and sheets write in any case: tag keys, cue sheet commands, extensions.

#include <algorithm>
#include <string_view>

/// True when `a` and `b` are the same text but for the case of ASCII letters.
inline bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
