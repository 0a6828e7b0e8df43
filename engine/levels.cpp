#include "engine/dsp_vorlend.h"

// TODO(engine core)
void dsp_vorlend::record_levels(audio_block&, std::int64_t) {}
double dsp_vorlend::block_rms(const float*, std::int64_t) const { return 0.0; }
std::int64_t dsp_vorlend::first_audible_frame(const float*, std::int64_t, std::int64_t frames) const { return frames; }
std::int64_t dsp_vorlend::skip_lead_silence(audio_block&, std::int64_t) { return 0; }
void dsp_vorlend::check_seamless(audio_block&, std::int64_t) {}
