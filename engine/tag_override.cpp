#include "engine/dsp_vorlend.h"

// TODO(transitions)
bool dsp_vorlend::read_tag_override(bool&, std::int64_t&) { return false; }
