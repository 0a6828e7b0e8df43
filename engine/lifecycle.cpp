#include "config/settings.h"
#include "engine/dsp_vorlend.h"

dsp_vorlend::dsp_vorlend() : buffer_ms(cfg_buffer_ms.get()), threshold_db(cfg_threshold.get() * 0.1) {}

bool dsp_vorlend::query_interface(service_base*& out, const guid& cls) {
    if (!(cls == dsp_class || cls == dsp_v2_class)) return false;
    service_assign(out, static_cast<service_base*>(this));
    return true;
}

// TODO(engine core)
void dsp_vorlend::flush() {}
double dsp_vorlend::latency_seconds() { return 0.0; }
void dsp_vorlend::emit_buffered() {}
void dsp_vorlend::take_back_overlap() {}
void dsp_vorlend::on_playback_end(abort_callback&) {}
std::int64_t dsp_vorlend::buffer_frames() const { return 0; }
