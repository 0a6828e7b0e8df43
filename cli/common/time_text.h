#pragma once
// Times as messages show them.

#include <cstdint>
#include <string>

/// `seconds` as minutes and seconds with `decimals` decimals, e.g. "3:07.5".
std::string clock_text(double seconds, int decimals);
/// `frames` at `rate` Hz as minutes and seconds.
std::string clock_text(std::int64_t frames, std::uint32_t rate, int decimals);
