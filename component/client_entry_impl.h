#pragma once
// The component's client entry: the object the export returns.

#include "player_api/component.h"

/// Answers the host's entry calls; every call ends at the module boundary.
class client_entry_impl final : public client_entry {
public:
    std::uint32_t api_version() override { return client_api_version; }
    service_factory_base* first_factory() override { return service_factory_base::list_head(); }
    /// Writes the settings blob; a writer that fails leaves the blob short.
    void save_config(config_writer& writer, abort_callback& abort) override;
    /// Reads the settings blob; a damaged stream ends the load, settings read before keep their new values.
    void load_config(config_reader& reader, abort_callback& abort) override;
    void set_module_path(const char* path, const char* file_name) override;
    void set_services_ready(bool ready) override;
    bool is_debug_build() override { return false; }
};

/// The module's one client entry; referencing it keeps the static registration in the module.
client_entry& component_client_entry();
