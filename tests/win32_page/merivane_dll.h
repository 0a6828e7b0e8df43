#pragma once
// The component as the host sees it: foo_dsp_merivane.dll loaded by name, its
// client entry, its services found by walking the factory list, and its
// settings written and read the way the host does, as the settings blob. The
// DLL's settings are its own; the test's copy of the settings table serves only
// as the list of names, GUIDs, stored sizes and values at first start.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "player_api/component.h"
#include "player_standin/config_streams.h"
#include "settings/settings.h"

/// A setting's name (without `cfg_`) and a value to store.
using setting_value_pair = std::pair<const char*, int>;

class merivane_dll {
public:
    /// Loads the DLL from beside the program and hands it `host` through its export.
    explicit merivane_dll(host_api* host) {
        module_ = LoadLibraryW(L"foo_dsp_merivane.dll");
        if (!module_) throw std::runtime_error("foo_dsp_merivane.dll does not load");
        // Through void*: FARPROC and the export's type are unrelated function types.
        auto get_interface = reinterpret_cast<get_interface_function>(
            reinterpret_cast<void*>(GetProcAddress(module_, get_interface_export_name)));
        if (!get_interface) throw std::runtime_error("foo_dsp_merivane.dll has no foobar2000_get_interface");
        entry_ = get_interface(host, module_);
        if (!entry_) throw std::runtime_error("foobar2000_get_interface gave no client entry");
    }
    merivane_dll(const merivane_dll&) = delete;
    merivane_dll& operator=(const merivane_dll&) = delete;

    /// The module handle, e.g. for its resources.
    HMODULE module() const { return module_; }
    /// The client entry the export returned.
    client_entry& entry() { return *entry_; }

    /// The service of class `cls` from the first factory record that offers it, or null.
    template <typename T>
    T* service(const guid& cls) {
        for (service_factory_base* f = entry_->first_factory(); f; f = f->next()) {
            if (!(f->class_guid() == cls)) continue;
            service_base* out = nullptr;
            f->get_instance(out);
            return static_cast<T*>(out);
        }
        return nullptr;
    }

    /// Loads a blob with every setting: the values at first start, except those in `changes`.
    void set_settings(const std::vector<setting_value_pair>& changes = {}) {
        std::vector<std::uint8_t> blob;
        for (const setting_entry& e : setting_entries) {
            int v = e.first_start;
            for (const auto& [name, value] : changes)
                if (std::strcmp(name, e.name) == 0) v = value;
            std::uint8_t id[16];
            guid_to_bytes(e.var->get_guid(), id);
            blob.insert(blob.end(), id, id + 16);
            const std::uint32_t size = e.is_switch ? 1 : 4;
            for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
            for (std::uint32_t i = 0; i < size; ++i)
                blob.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
        }
        memory_config_reader reader(std::move(blob));
        abort_callback_dummy abort;
        entry_->load_config(reader, abort);
    }

    /// Every setting by name, read back from the blob the DLL saves.
    std::map<std::string, int> settings() {
        memory_config_writer writer;
        abort_callback_dummy abort;
        entry_->save_config(writer, abort);
        const std::vector<std::uint8_t>& b = writer.bytes();
        std::map<std::string, int> values;
        for (std::size_t pos = 0; pos + 20 <= b.size();) {
            const guid id = guid_from_bytes(&b[pos]);
            const std::uint32_t size =
                b[pos + 16] | b[pos + 17] << 8 | b[pos + 18] << 16 | std::uint32_t{b[pos + 19]} << 24;
            pos += 20;
            std::uint32_t v = 0;
            for (std::uint32_t i = 0; i < size && i < 4 && pos + i < b.size(); ++i)
                v |= std::uint32_t{b[pos + i]} << (8 * i);
            pos += size;
            for (const setting_entry& e : setting_entries)
                if (e.var->get_guid() == id) values[e.name] = static_cast<int>(v);
        }
        return values;
    }

    /// One setting by name.
    int setting(const char* name) {
        const auto values = settings();
        const auto it = values.find(name);
        if (it == values.end()) throw std::runtime_error(std::string("the blob has no setting ") + name);
        return it->second;
    }

private:
    HMODULE module_ = nullptr;
    client_entry* entry_ = nullptr;
};
