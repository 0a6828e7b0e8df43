#pragma once
// The process-wide values the component keeps beside its client entry.

#include "player_api/host_api.h"

/// The host's services interface given to the entry point, or null before it was called.
host_api* component_host_api();
/// The module instance handle given to the entry point (HINSTANCE on Windows), or null.
void* component_module_instance();
/// The flag the host sets once its services may be used.
bool component_services_ready();
/// The module's full path as the host gave it; "" before `set_module_path`.
const char* component_module_path();
/// The module's file name as the host gave it; "" before `set_module_path`.
const char* component_file_name();

/// Keeps the two arguments of the entry point.
void set_component_entry_arguments(host_api* api, void* module_instance);
/// Keeps the module's path and file name (copies; null reads as "").
void set_component_module_path(const char* path, const char* file_name);
/// Keeps the host's services-ready flag.
void set_component_services_ready(bool ready);
