#include "engine/dsp_vorlend.h"

// TODO(transitions)
void dsp_vorlend::on_track_end(abort_callback&) {}
std::int64_t dsp_vorlend::trim_trailing_silence() { return 0; }
void dsp_vorlend::smooth_levels(std::int64_t) {}
