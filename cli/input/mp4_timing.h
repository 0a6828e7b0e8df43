#pragma once
// The timing an MP4/M4A file records for its sound track: the media duration,
// and the edit list's start and length, from which the track's exact length
// follows (the encoder's priming delay is skipped, its end padding cut off).

#include <cstdint>
#include <optional>
#include <string>

/// Timing of the first sound track of an MP4 file.
struct mp4_timing {
    std::int64_t media_duration = 0;    ///< in media ticks, priming and padding included
    std::uint32_t media_timescale = 0;  ///< media ticks per second (the sample rate for audio)
    std::int64_t edit_start = 0;        ///< media ticks the edit list skips at the start (the priming)
    std::int64_t edit_duration = -1;    ///< the edit's length in movie ticks, -1 without an edit list
    std::uint32_t movie_timescale = 0;  ///< movie ticks per second

    /// Frames at `rate` Hz the track plays: the media duration less the skipped start, within
    /// the edit's length as far as its coarser movie ticks can tell.
    std::int64_t played_frames(std::uint32_t rate) const;
};

/// The timing of `path`'s sound track; nothing when it is no MP4 file, has no sound track, is
/// fragmented (its durations then lie in the fragments), or edits it in a way other than one skip at
/// the start.
std::optional<mp4_timing> read_mp4_timing(const std::string& path);

/// Priming frames and played length from an iTunSMPB text (" 00000000 00000840 000001CA 0000000000..."),
/// as iTunes writes it; nothing when the text does not parse.
struct itunes_gapless {
    std::int64_t priming = 0;  ///< frames to skip at the start
    std::int64_t length = 0;   ///< frames to play after them
};
/// Parses an iTunSMPB value.
std::optional<itunes_gapless> parse_itunsmpb(const std::string& text);
