#include "cli/common/time_text.h"

#include <cstdio>

std::string clock_text(std::int64_t frames, std::uint32_t rate, int decimals) {
    return clock_text(rate ? static_cast<double>(frames) / rate : 0.0, decimals);
}

std::string clock_text(double seconds, int decimals) {
    const int minutes = static_cast<int>(seconds / 60);
    char text[48];
    std::snprintf(text, sizeof text, "%d:%0*.*f", minutes, decimals ? decimals + 3 : 2, decimals,
                  seconds - 60.0 * minutes);
    return text;
}
