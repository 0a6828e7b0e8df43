#pragma once
// Draws one transition as an SVG picture: the old track's end and the new
// track's start, the smoothed level profile with the cut level, both fades
// and the joined output, on one time axis with 0 at the join.

#include <string>
#include <vector>

/// A series of values at equal steps of time.
struct timed_series {
    double start = 0.0;          ///< time of the first value, s from the join
    double step = 0.01;          ///< s between values
    std::vector<double> values;  ///< the values
};

/// Everything the picture shows, in seconds from the join (the start of the overlap region).
struct transition_picture {
    std::string title;               ///< first line
    std::string subtitle;            ///< second line: the figures of the transition
    std::string seamless_test;       ///< third line: the seamless test in words; "" for none
    double t0 = -8.0, t1 = 5.0;      ///< time span shown
    timed_series old_peaks;          ///< peak envelope of the old track's input
    timed_series new_peaks;          ///< peak envelope of the new track's input
    double new_accepted = 0.0;       ///< time of the new track's first accepted frame (before it: dropped silence)
    double dropped = 0.0;            ///< s of the new track's leading silence dropped
    timed_series output_peaks;       ///< peak envelope of the joined output
    double old_end = 0.0;            ///< time of the old track's last played frame (end of the overlap)
    double trimmed = 0.0;            ///< s of trailing silence cut after `old_end`
    bool overlap_cancelled = false;  ///< the seamless rule took the overlap back
    timed_series profile;            ///< smoothed level, dB, one value per 20 ms step
    double cut_level = -100.0;       ///< dB
    timed_series fadeout;            ///< fade-out gain, dB per step
    bool fadeout_applied = false;    ///< false: built but not applied
    timed_series fadein;             ///< fade-in gain, dB per step
};

/// The SVG text of the picture.
std::string transition_svg(const transition_picture& picture);
