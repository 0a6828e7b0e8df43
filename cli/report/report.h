#pragma once
// The --report file: the settings, the tracks and one entry per transition
// with what the processor did there, plus totals.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/render/track_plan.h"
#include "cli/report/transition_log.h"

/// What a run produced, besides the transitions.
struct run_summary {
    std::vector<track_plan> tracks;                 ///< the tracks played, in order
    std::vector<std::string> skipped;               ///< messages of the inputs left out
    std::vector<std::string> outputs;               ///< the files written
    std::int64_t output_frames = 0;                 ///< frames written to all of them
    std::int64_t lead_silence_dropped = 0;          ///< leading silence frames the processor dropped in the run
    std::vector<std::int64_t> non_finite_replaced;  ///< per track: samples replaced for not being finite
    std::vector<std::int64_t> played_frames;        ///< per track: frames it gave the processor
};

/// The report as JSON text.
std::string report_json(const run_summary& run, const std::vector<transition_entry>& transitions);
