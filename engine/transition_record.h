#pragma once
// What the processor decided at the last track end, kept for anyone who wants
// to show it. Filling it in changes no behaviour.

#include <cstdint>
#include <vector>

#include "engine/album_rule.h"

/// Which test judged whether the next track carries on where the old one ended.
enum class seamless_test_kind : std::uint8_t {
    level,     ///< the new track's start level against the old track's end level
    spectrum,  ///< the spectral continuity of the old track's last second and the new track's start
};

/// The limits the seamless tests judge by.
namespace seamless_limits {
inline constexpr double level_min_start_db = -50.0;   ///< level test: a quieter start is never seamless, dB
inline constexpr double level_max_step_db = 3.0;      ///< level test: largest step between end and start, dB
inline constexpr double spectrum_max_ratio = 1.6;     ///< spectrum: the join's step within this of the tail's own
inline constexpr double spectrum_max_step_db = 10.0;  ///< spectrum: largest step between end and start, dB
}  // namespace seamless_limits

/// What the seamless test measured at a join, when it was made.
struct seamless_test_facts {
    bool judged = false;                                  ///< a test was made at this join
    seamless_test_kind kind = seamless_test_kind::level;  ///< the test that gave the verdict
    double ratio = 0.0;           ///< spectrum: distance across the join over the old tail's own, no unit
    double step_db = 0.0;         ///< end level minus start level, dB
    double end_level_db = 0.0;    ///< the old track's end level, dB
    double start_level_db = 0.0;  ///< the new track's start level, dB
    bool seamless = false;        ///< the verdict: the overlap was cancelled
    /// The test had what it compares: always for the level test; for the spectrum, the old track's
    /// last second and the new track's first 1024 frames (without them, a track that short, the join
    /// is not seamless and `ratio` is 0).
    bool measured = false;
};

/// What a next track's first accepted frames told about the transition before it.
struct track_start_facts {
    std::int64_t lead_silence_frames = 0;  ///< leading silence of the next track dropped
    bool seamless_cancelled = false;       ///< the seamless rule cancelled the overlap
    double next_start_level_db = 0.0;      ///< level of the next track's first frames, dB (seamless test)
    seamless_test_facts seamless_test;     ///< what the seamless test measured, when it was made
};

/// Why a join was left alone, or what kept the album rule from leaving it alone.
enum class join_rule : std::uint8_t {
    not_judged,        ///< neither the album rule nor a "gapless" tag was asked, or nothing followed the end
    left_alone_tag,    ///< the ending track's "MERIVANE" value says "gapless"
    left_alone_album,  ///< consecutive tracks of one album
    left_alone_sheet,  ///< consecutive tracks of one cue sheet, as the player locates them
    tag_transition,    ///< a "crossfade" or "overlap" value made the transition, album or not
    format_changes,    ///< the next track comes in another sample rate or channel count
    album_verdict,     ///< the album rule judged the tracks no consecutive tracks of one album: see `album`
};

/// The last transition, as decided at a track end and completed by the next track's start.
struct transition_record {
    std::uint64_t serial = 0;  ///< 1 for the first track end seen, counting up; 0 before any
    bool acted = false;        ///< false when the processor was off at the track end
    bool left_alone = false;   ///< the tracks were joined back to back: nothing trimmed, faded or overlapped
    join_rule rule = join_rule::not_judged;  ///< why the join was or was not left alone
    album_judgement album;                   ///< what the album rule read of the two tracks, when it judged them
    std::uint32_t sample_rate = 0;           ///< Hz of the ending track
    std::uint32_t channels = 0;              ///< channels of the ending track
    std::int64_t block_frames = 0;           ///< frames per 20 ms step
    std::int64_t trimmed_frames = 0;         ///< trailing silence cut off the held audio
    std::int64_t taken_back_frames = 0;      ///< unmixed rest of the previous overlap region, played as it is
    std::int64_t held_frames = 0;            ///< frames held after the trim, before the overlap was taken out
    bool crossfade = false;                  ///< true when the transition was a crossfade
    bool tag_found = false;                  ///< the ending track carried the "MERIVANE" field
    bool tag_acted = false;                  ///< the tag changed the mode, the length or the threshold
    double threshold_db = 0.0;               ///< threshold used, dB
    double cut_level_db = 0.0;               ///< cut level after the fade-out was added to the profile, dB
    double prev_end_level_db = 0.0;          ///< end level kept for the seamless test, dB
    std::int64_t fade_steps = 0;             ///< fade-out curve entries built (0: no fade-out)
    bool fadeout_applied = false;            ///< the fade-out scaled the held audio
    std::int64_t overlap_frames = 0;         ///< frames of the old tail that became a new overlap region
    std::int64_t overlap_pending = 0;        ///< overlap frames pending for the next track (a kept region too)
    std::int64_t emptied_frames = 0;         ///< frames emitted at once by "empty buffer"
    std::vector<double> smoothed_levels;     ///< smoothed profile (after the fade-out was added), dB per step
    std::vector<double> fadeout_curve;       ///< fade-out gains, dB per step
    std::vector<double> fadein_curve;        ///< fade-in gains, dB per step
    // Filled in by the next track's first accepted frames:
    std::int64_t lead_silence_frames = 0;  ///< leading silence of the next track dropped
    bool seamless_cancelled = false;       ///< the seamless rule cancelled the overlap
    double next_start_level_db = 0.0;      ///< level of the next track's first frames, dB (seamless test)
    seamless_test_facts seamless_test;     ///< what the seamless test measured, when it was made
    /// The fields above as the previous record ended with them: a track that arrives in one block
    /// starts and ends within one call, so its start is seen only here.
    track_start_facts previous_start;
};
