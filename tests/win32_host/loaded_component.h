#pragma once
// The component as the player meets it: a module loaded at run time whose one
// export hands out the client entry. Windows loads it with LoadLibrary, Linux
// with dlopen; everything past the export is the same. Every test that loads
// the module, on either system, goes through this one loader.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "player_api/component.h"
#include "player_api/dsp.h"
#include "player_api/host_api.h"
#include "player_api/streams.h"
#include "tests/component/settings_blob.h"

/// A host that offers the component no services and calls it from its main thread only.
class test_host_api final : public host_api {
public:
    service_class_ref find_service_class(const guid&) override { return nullptr; }
    std::size_t service_count(service_class_ref) override { return 0; }
    bool create_service(service_base*&, service_class_ref, std::size_t) override { return false; }
    bool is_main_thread() override { return true; }
};

/// A setting's name (without `cfg_`) and a value to store.
using setting_value_pair = std::pair<const char*, int>;

/// A loaded module, its client entry and what the host does with it: walk the
/// factory list, create processors, save and load the settings blob.
class loaded_component {
public:
    /// Loads the module from `file` and hands `host` to its export; throws when either fails.
    /// The module stays loaded until the process ends, as the player keeps its components.
    loaded_component(const std::string& file, host_api& host);
    loaded_component(const loaded_component&) = delete;
    loaded_component& operator=(const loaded_component&) = delete;

    /// The module of `module_file()`, loaded on first use with a host that offers no services.
    static loaded_component& get();
    /// The module the tests load: the one MERIVANE_MODULE names when it is set (relative to the
    /// working directory), else the one this build made (on Windows found beside the program).
    static std::string module_file();

    /// The module's one export.
    get_interface_function get_interface() const { return get_interface_; }
    /// The module handle (an HMODULE on Windows), handed to the export as its module instance.
    void* handle() const { return handle_; }
    /// The client entry, from the export called with the host given at load.
    client_entry& entry() const { return *entry_; }
    /// Looks up any other exported name; null when the module has none.
    void* find_export(const char* name) const;
    /// The full path of the file the system loaded.
    std::string loaded_path() const;

    /// The factory records in the order the host walks them.
    std::vector<service_factory_base*> factories() const;
    /// The service of the first record of class `cls`, or null (static services count no references).
    template <typename T>
    T* service(const guid& cls) const {
        return static_cast<T*>(first_service(cls));
    }
    /// A processor from the DSP entry's default preset, holding the one reference the entry gave.
    service_ptr_t<dsp> new_processor() const;

    /// The settings blob as the module saves it.
    std::vector<std::uint8_t> saved_settings() const;
    /// Hands `bytes` to the module as a stored settings blob.
    void load_settings(const std::vector<std::uint8_t>& bytes) const;
    /// Every setting, read back from the blob the module saves; throws unless that holds all eighteen.
    blob::values setting_values() const;
    /// Every setting by name (without `cfg_`), read back from the blob the module saves.
    std::map<std::string, int> settings() const;
    /// One setting by name.
    int setting(const std::string& name) const;
    /// Loads a blob with every setting: the values at first start, except those in `changes`.
    void set_settings(const std::vector<setting_value_pair>& changes = {}) const;

private:
    service_base* first_service(const guid& cls) const;

    void* handle_ = nullptr;
    get_interface_function get_interface_ = nullptr;
    client_entry* entry_ = nullptr;
};

/// The processor's `dsp_v2` side, through its own `query_interface`.
dsp_v2& as_dsp_v2(const service_ptr_t<dsp>& processor);
