#pragma once
// Counts as sentences say them: "1 track", "2 tracks", "0 transitions".

#include <cstdint>
#include <string>

/// `count` followed by `noun`, with an "s" added for every count but one.
std::string count_text(std::int64_t count, const std::string& noun);
