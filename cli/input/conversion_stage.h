#pragma once
// The last stage over a decoded track: its rate and channels converted to the
// run's one format by `format_converter`, behind the same decoder interface,
// so the decode threads and the render loop see a converted track as any other.

#include <memory>

#include "cli/input/audio_decoder.h"
#include "cli/input/format_converter.h"

/// `source` converted to `to` (a rate or channel count of 0 keeps the source's); `source` itself when
/// it already has that shape. Throws `cli_error` naming `path` when the resampler cannot start.
std::unique_ptr<audio_decoder> convert_track(std::unique_ptr<audio_decoder> source, audio_format to,
                                             const std::string& path);

/// The shape `convert_track` gives a track of shape `from`.
audio_format converted_shape(audio_format from, audio_format to);
