#pragma once
// A track that is not a whole file: a cue sheet's track is a range of an image, or the rest of
// one file and the start of the next where the next track's pregap opens that file. The ranges are
// read one after the other as one decoder, cut to the sample, seeking exactly where every file's
// decoder does, so the decode threads cut such a track into parts as they cut a file.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/input/audio_decoder.h"

/// Frames [first, end) of one file, as its decoder gives them.
struct file_range {
    std::string path;        ///< the file
    std::int64_t first = 0;  ///< the first frame played
    std::int64_t end = -1;   ///< the frame after the last one played; -1 for the file's end
    probed_stream probed{};  ///< what opening the file found (its length, -1 when unknown)
};

/// Frames `ranges` give together; -1 when a range runs to the end of a file of unknown length.
std::int64_t ranges_frames(const std::vector<file_range>& ranges);

/// Frames per coded packet of the ranges as one track, when parts of it that start on multiples of it
/// start on packets of the file: one range starting on a packet; else 0.
std::int64_t ranges_packet_frames(const std::vector<file_range>& ranges);

/// Decoders that cannot seek exactly, each left where a track's range of its file ended, for the track whose
/// range starts there: the tracks of such an image (an MP3 under a cue sheet) are decoded once, front to
/// back, instead of each from the file's start. Shared by the decoding threads.
class parked_decoders {
public:
    /// Keeps `decoder` of `path`, whose next frame is `position`.
    void park(const std::string& path, std::int64_t position, std::unique_ptr<audio_decoder> decoder);
    /// A decoder of `path` parked at `first` or before, the nearest; null when there is none.
    std::unique_ptr<audio_decoder> take(const std::string& path, std::int64_t first, std::int64_t& position);
    /// Decoders taken so far: tracks that read on instead of from their file's start.
    std::size_t handed_on() const;

private:
    struct parked {
        std::string path;
        std::int64_t position;
        std::unique_ptr<audio_decoder> decoder;
    };
    static constexpr std::size_t most = 4;  // decoders kept at once; the oldest goes first
    mutable std::mutex mutex_;
    std::vector<parked> parked_;
    std::size_t handed_on_ = 0;
};

/// True when `next`'s ranges start where `before`'s end, in the same file: with decoders that cannot seek
/// exactly, `next` reads on from the decoder `before` leaves.
bool ranges_continue(const std::vector<file_range>& before, const std::vector<file_range>& next);

/// The ranges read one after the other, in the first file's format; each file is opened with
/// `reopen_decoder` when `reopen` (a track planned as seekable), else `open_decoder`, or taken from `parked`
/// where one waits there for the range. Throws `cli_error` naming a file that cannot be opened, or one of
/// another rate or channel count than the first.
std::unique_ptr<audio_decoder> open_ranges(const std::vector<file_range>& ranges, bool reopen,
                                           parked_decoders* parked = nullptr);
