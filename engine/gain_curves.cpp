#include "engine/dsp_vorlend.h"

// TODO(transitions)
void dsp_vorlend::build_fadeout_curve(std::int64_t) {}
void dsp_vorlend::build_fadein_curve(std::int64_t) {}
void dsp_vorlend::apply_fadeout(std::int64_t) {}
