#pragma once
// ReplayGain as the player applies it ahead of its DSP chain: the track's or the
// album's gain from the tags (album mode falls back to the track's gain), a preamp
// for tagged tracks and another for untagged ones, and, where asked, a gain lowered
// so that the tagged peak stays at full scale.

#include <memory>

#include "cli/input/audio_decoder.h"
#include "cli/input/tag_reader.h"

/// Which gain a track plays at.
enum class replaygain_mode {
    off,    ///< none: the audio as decoded
    track,  ///< the track's own gain
    album   ///< the album's gain, or the track's where the album's is missing
};

/// The --replaygain options.
struct replaygain_options {
    replaygain_mode mode = replaygain_mode::off;  ///< --replaygain
    double preamp_db = 0;                         ///< --preamp: added to a tagged track's gain, in dB
    double preamp_untagged_db = 0;                ///< --preamp-untagged: the gain of a track without one, in dB
    bool prevent_clipping = true;                 ///< --replaygain-clip prevent: peak × gain stays at most 1.0
};

/// The gain a track is played at.
struct applied_gain {
    double gain_db = 0;           ///< as applied: tag, preamp and clipping limit together, in dB
    const char* source = "none";  ///< "track", "album", "untagged", or "none" with --replaygain off
    bool limited = false;         ///< lowered so that the tagged peak reaches full scale and no further
    /// The linear factor of `gain_db`.
    float scale() const;
};

/// The gain `tags` give under `options`.
applied_gain choose_gain(const replaygain_tags& tags, const replaygain_options& options);

/// `decoder` with its samples scaled by `gain`; `decoder` itself when the gain is 0 dB.
std::unique_ptr<audio_decoder> with_gain(std::unique_ptr<audio_decoder> decoder, const applied_gain& gain);
