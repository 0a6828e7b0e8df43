#include "tests/win32_host/loaded_component.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

void* open_module() {
#ifdef _WIN32
    // The module lies beside the test program, where the loader looks first.
    return LoadLibraryW(L"" MERIVANE_MODULE_FILE);
#else
    return dlopen(MERIVANE_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
#endif
}

std::string load_error() {
#ifdef _WIN32
    return "LoadLibrary failed with error " + std::to_string(GetLastError());
#else
    const char* text = dlerror();
    return text ? text : "dlopen failed";
#endif
}

}  // namespace

void* loaded_component::find_export(const char* name) const {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

loaded_component::loaded_component() {
    handle_ = open_module();
    if (!handle_) throw std::runtime_error(load_error());
    get_interface_ = reinterpret_cast<get_interface_function>(find_export(get_interface_export_name));
    if (!get_interface_) throw std::runtime_error("the module has no foobar2000_get_interface");
    entry_ = get_interface_(&api_, handle_);
    if (!entry_) throw std::runtime_error("foobar2000_get_interface returned no entry");
}

loaded_component& loaded_component::get() {
    static loaded_component module;
    return module;
}
