#pragma once
// Transitions played through a loaded module, the same on Linux and under Wine:
// music-like tracks made here, the settings of each case, the batches the
// player hands over, and the file in which the native module's output reaches
// the test of the Windows DLL. The tracks are made with additions,
// multiplications and divisions only, which IEEE arithmetic rounds the same on
// both systems: no sine or power of a C runtime, whose last bits differ, may
// shape the input.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/win32_host/loaded_component.h"

/// How a track's level runs out.
enum class track_ending {
    full,         ///< at full level to its last frame
    fades_away,   ///< its last two seconds fall to silence, then half a second of digital silence
    quiet_close,  ///< drops to a quiet close 30 dB down for its last second and a half
};

/// A track of a case: its format, length and music, and its tag fields.
struct track_spec {
    std::uint32_t rate;      ///< Hz
    std::uint32_t channels;  ///< 1 or 2
    double seconds;          ///< length, s
    std::uint32_t seed;      ///< picks the melody
    track_ending ending;
    bool leading_silence = false;  ///< starts with a quarter second of digital silence
    std::vector<std::pair<std::string, std::string>> tags{};
};

/// One case: the settings that differ from first start, the tracks, the block sizes handed over.
struct render_case {
    const char* name;
    std::vector<setting_value_pair> settings;
    std::vector<track_spec> tracks;
    std::vector<std::uint32_t> block_frames;  ///< sizes of the blocks handed over, in turn, frames
};

/// The cases: overlap and crossfade, every fade-out and fade-in curve, odd block sizes, a change
/// of rate and channel count, a tag that overrides the mode, an album whose join is left alone, joins
/// judged by the spectral seamless test.
const std::vector<render_case>& render_cases();

/// The interleaved samples of a track, the same on every system.
std::vector<float> make_track(const track_spec& track);

/// One block the processor gave back.
struct rendered_block {
    std::uint32_t rate = 0;      ///< Hz
    std::uint32_t channels = 0;  ///< channel count
    std::vector<float> samples;  ///< interleaved, frames × channels
    bool operator==(const rendered_block&) const = default;
};

/// What a case rendered: a digest of its input, to tell that both sides played the same, and the output.
struct rendered_case {
    std::string name;
    std::uint64_t input_digest = 0;  ///< FNV-1a over the bytes of every input sample, in order
    std::vector<rendered_block> blocks;
};

/// Plays `c` through a new processor of `module`, with the case's settings loaded into it,
/// batch by batch as a player does, ending the last track with the end of playback.
rendered_case render_through(const loaded_component& module, const render_case& c);

/// Writes every case's rendering to `path`; false when the file cannot be written.
bool write_renderings(const std::string& path, const std::vector<rendered_case>& cases);
/// Reads what `write_renderings` wrote; throws when the file is missing or damaged.
std::vector<rendered_case> read_renderings(const std::string& path);
