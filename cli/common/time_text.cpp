/*
 * Formats a time by counting whole units of the last decimal shown, then splitting that count into
 * minutes and seconds.
 */
#include "cli/common/time_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string clock_text(std::int64_t frames, std::uint32_t rate, int decimals) {
    // A rate of zero gives time zero instead of a division by zero.
    return clock_text(rate ? static_cast<double>(frames) / rate : 0.0, decimals);
}

std::string clock_text(double seconds, int decimals) {
    // Rounded to the decimals shown before minutes and seconds are split, so 119.99998 s is 2:00.0, not 1:60.0.
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i) scale *= 10.0;
    const auto units = static_cast<long long>(std::llround(std::max(seconds, 0.0) * scale));
    const auto per_minute = static_cast<long long>(60.0 * scale);
    char text[48];
    // The width keeps two digits before the point: 187.5 with 1 decimal is 1875 units at 600 a
    // minute, so 3 and 7.5, printed as 3:07.5.
    std::snprintf(text, sizeof text, "%lld:%0*.*f", units / per_minute, decimals ? decimals + 3 : 2, decimals,
                  static_cast<double>(units % per_minute) / scale);
    return text;
}
