/*
 * Passes the host's arguments to the module state, then returns the one static client entry.
 */
#include "component/client_entry_impl.h"
#include "module/component_state.h"
#include "player_api/component.h"

extern "C" client_entry* foobar2000_get_interface(host_api* api, void* module_instance) {
    set_component_entry_arguments(api, module_instance);
    return &component_client_entry();
}
