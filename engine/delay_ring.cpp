#include "engine/dsp_vorlend.h"

// TODO(engine core)
bool dsp_vorlend::on_block(audio_block&, abort_callback&) { return true; }
void dsp_vorlend::grow_ring(audio_block&) {}
void dsp_vorlend::store_block(audio_block&, std::int64_t) {}
