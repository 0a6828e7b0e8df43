#pragma once
// The process-wide values the component keeps beside its client entry.

#include "host/host_api.h"

/// The host's services interface given to the entry point, or null before it was called.
host_api* component_host_api();
/// The module instance handle given to the entry point (HINSTANCE on Windows), or null.
void* component_module_instance();
/// The flag the host sets once its services may be used.
bool component_services_ready();
