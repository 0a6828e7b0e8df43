/*
 * Answers interface queries for the version record and the playback listener by comparing class
 * identifiers.
 */
#include "component/component_services.h"

#include "module/component_state.h"

bool componentversion_impl_simple::query_interface(service_base*& out, const guid& cls) {
    // One exact identifier matches; for others the caller's out keeps its old value.
    if (!(cls == componentversion_class)) return false;
    service_assign(out, static_cast<service_base*>(this));
    return true;
}

void componentversion_impl_simple::file_name(string_base& out) { out.set_text(component_file_name(), text_to_nul); }

bool play_callback_dsp_vorlend::query_interface(service_base*& out, const guid& cls) {
    if (!(cls == play_callback_static_class)) return false;
    service_assign(out, static_cast<service_base*>(this));
    return true;
}
