/*
 * Loads the component module and drives it through its one export. The constructor goes from file
 * to module handle, from handle to export and from export to client entry; the other calls start
 * from what it stored. Settings cross the border only as blob bytes: a read has the module save a
 * blob and parses it, a write builds a full blob and loads it, so no value is cached here. Steps
 * that cannot go on throw std::runtime_error, while a plain lookup that finds nothing gives null
 * or an empty string.
 */
#include "tests/win32_host/loaded_component.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "player_api/dsp_entry.h"
#include "player_standin/config_streams.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

void* open_module(const std::string& file) {
#ifdef _WIN32
    // The loader wants backslashes in a path; a bare name is looked for beside the program first.
    std::string windows_file = file;
    std::replace(windows_file.begin(), windows_file.end(), '/', '\\');
    return LoadLibraryA(windows_file.c_str());
#else
    // RTLD_NOW resolves the symbols at once, so a missing one fails here with a message instead of
    // at some later call.
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

std::string load_error(const std::string& file) {
#ifdef _WIN32
    return file + ": LoadLibrary failed with error " + std::to_string(GetLastError());
#else
    // dlerror clears its message as it hands it out, so it is called once and the result kept;
    // null gets the fallback text.
    const char* text = dlerror();
    return file + ": " + (text ? text : "dlopen failed");
#endif
}

}  // namespace

loaded_component::loaded_component(const std::string& file, host_api& host) {
    handle_ = open_module(file);
    if (!handle_) throw std::runtime_error(load_error(file));
    get_interface_ = reinterpret_cast<get_interface_function>(find_export(get_interface_export_name));
    if (!get_interface_) throw std::runtime_error(file + " has no foobar2000_get_interface");
    entry_ = get_interface_(&host, handle_);
    if (!entry_) throw std::runtime_error("foobar2000_get_interface returned no entry");
}

loaded_component& loaded_component::get() {
    // The module is given the host's address, so the host comes first: it is built before the
    // module and destroyed after it.
    static test_host_api host;
    static loaded_component module(module_file(), host);
    return module;
}

std::string loaded_component::module_file() {
    const char* chosen = std::getenv("MERIVANE_MODULE");
    // A variable that is set but empty counts as not set.
    return chosen && *chosen ? chosen : MERIVANE_MODULE_FILE;
}

void* loaded_component::find_export(const char* name) const {
#ifdef _WIN32
    // Through void*: FARPROC and the export's type are unrelated function types.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

std::string loaded_component::loaded_path() const {
#ifdef _WIN32
    char path[MAX_PATH] = {};
    GetModuleFileNameA(static_cast<HMODULE>(handle_), path, MAX_PATH);
    return path;
#else
    Dl_info info{};
    // The export's own address leads back to the file it was loaded from.
    if (!dladdr(reinterpret_cast<void*>(get_interface_), &info) || !info.dli_fname) return "";
    return info.dli_fname;
#endif
}

std::vector<service_factory_base*> loaded_component::factories() const {
    // A list that loops is cut off rather than walked for ever.
    std::vector<service_factory_base*> list;
    for (service_factory_base* f = entry_->first_factory(); f && list.size() < 64; f = f->next()) list.push_back(f);
    return list;
}

service_base* loaded_component::first_service(const guid& cls) const {
    for (service_factory_base* f : factories()) {
        if (!(f->class_guid() == cls)) continue;
        service_base* out = nullptr;
        f->get_instance(out);
        return out;
    }
    return nullptr;
}

service_ptr_t<dsp> loaded_component::new_processor() const {
    auto* entry = service<dsp_entry>(dsp_entry_class);
    if (!entry) throw std::runtime_error("the module offers no DSP entry");
    processor_preset_impl preset;
    // The entry refuses a preset with a foreign owner or with data; this call makes the preset one
    // it accepts.
    entry->default_preset(preset);
    service_ptr_t<dsp> processor;
    // The entry writes its pointer straight into the slot, so the reference it gave is taken over
    // without another add_ref.
    if (!entry->create_processor(processor.slot(), preset)) throw std::runtime_error("no processor");
    return processor;
}

std::vector<std::uint8_t> loaded_component::saved_settings() const {
    memory_config_writer writer;
    abort_callback_dummy abort;
    entry_->save_config(writer, abort);
    return writer.bytes();
}

void loaded_component::load_settings(const std::vector<std::uint8_t>& bytes) const {
    memory_config_reader reader(bytes);
    abort_callback_dummy abort;
    entry_->load_config(reader, abort);
}

blob::values loaded_component::setting_values() const {
    const auto values = blob::parse_saved(saved_settings());
    if (!values) throw std::runtime_error("the saved blob is not eighteen records");
    return *values;
}

std::map<std::string, int> loaded_component::settings() const {
    const blob::values values = setting_values();
    std::map<std::string, int> named;
    for (std::size_t i = 0; i < values.size(); ++i) named[blob::settings[i].name] = values[i];
    return named;
}

int loaded_component::setting(const std::string& name) const {
    const std::size_t i = blob::index_of(name);
    // index_of answers an unknown name with the number of settings, one past the last valid index.
    if (i == blob::settings.size()) throw std::runtime_error("no setting " + name);
    return setting_values()[i];
}

void loaded_component::set_settings(const std::vector<setting_value_pair>& changes) const {
    // Starting from the first-start values keeps changes of an earlier call from lingering. An
    // unknown name throws before anything is loaded, and of two pairs with one name the later
    // wins.
    blob::values values = blob::first_start_values();
    for (const auto& [name, value] : changes) {
        const std::size_t i = blob::index_of(name);
        if (i == blob::settings.size()) throw std::runtime_error(std::string("no setting ") + name);
        values[i] = value;
    }
    load_settings(blob::full_blob(values));
}

dsp_v2& as_dsp_v2(const service_ptr_t<dsp>& processor) {
    service_base* out = nullptr;
    if (!processor->query_interface(out, dsp_v2_class)) throw std::runtime_error("not a dsp_v2");
    // The reference query_interface took is given back at once, so the result is valid only while
    // the caller's processor holds its own.
    out->release();
    return *static_cast<dsp_v2*>(static_cast<dsp*>(out));
}
