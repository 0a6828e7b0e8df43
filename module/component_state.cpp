#include "module/component_state.h"

#include <string>

namespace {

// Written by the host's calls on its main thread and read as they stand: no lock.
host_api* kept_api = nullptr;
void* kept_instance = nullptr;
bool kept_services_ready = false;
// Released with the module's other statics at unload.
std::string kept_path;
std::string kept_file_name;

}  // namespace

host_api* component_host_api() { return kept_api; }
void* component_module_instance() { return kept_instance; }
bool component_services_ready() { return kept_services_ready; }
const char* component_module_path() { return kept_path.c_str(); }
const char* component_file_name() { return kept_file_name.c_str(); }

void set_component_entry_arguments(host_api* api, void* module_instance) {
    kept_api = api;
    kept_instance = module_instance;
}

void set_component_module_path(const char* path, const char* file_name) {
    kept_path = path ? path : "";
    kept_file_name = file_name ? file_name : "";
}

void set_component_services_ready(bool ready) { kept_services_ready = ready; }
