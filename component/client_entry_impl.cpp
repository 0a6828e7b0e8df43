/*
 * Forwards the host's entry calls to the settings and module-state functions, running the config
 * and path calls inside the module boundary.
 */
#include "component/client_entry_impl.h"

#include "module/component_state.h"
#include "module/module_boundary.h"
#include "settings/config_io.h"

void client_entry_impl::save_config(config_writer& writer, abort_callback& abort) {
    // Without the leading :: the name would find this member and recurse without end.
    run_at_module_boundary([&] { ::save_config(writer, abort); });
}

void client_entry_impl::load_config(config_reader& reader, abort_callback& abort) {
    run_at_module_boundary([&] { ::load_config(reader, abort); });
}

void client_entry_impl::set_module_path(const char* path, const char* file_name) {
    run_at_module_boundary([&] { set_component_module_path(path, file_name); });
}

void client_entry_impl::set_services_ready(bool ready) { set_component_services_ready(ready); }
