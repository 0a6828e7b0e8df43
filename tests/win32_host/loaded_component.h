#pragma once
// The component as the player meets it: a module loaded at run time whose one
// export hands out the client entry. Windows loads it with LoadLibrary, Linux
// with dlopen; everything past the export is the same.

#include <cstring>
#include <string>
#include <vector>

#include "player_api/component.h"
#include "player_api/host_api.h"
#include "player_api/streams.h"

/// A host that offers the component no services and calls it from its main thread only.
class test_host_api final : public host_api {
public:
    service_class_ref find_service_class(const guid&) override { return nullptr; }
    std::size_t service_count(service_class_ref) override { return 0; }
    bool create_service(service_base*&, service_class_ref, std::size_t) override { return false; }
    bool is_main_thread() override { return true; }
};

/// A text receiver that keeps what it was given.
class received_text final : public string_base {
public:
    void set_text(const char* text, std::size_t length) override {
        value.assign(text, length == text_to_nul ? std::strlen(text) : length);
        ++writes;
    }
    std::string value;  ///< the text last set
    int writes = 0;     ///< how often it was set
};

/// The loaded module, loaded once per process and kept until its end.
class loaded_component {
public:
    /// The module, loaded on first use; a failed load fails the calling test.
    static loaded_component& get();

    /// The module's one export.
    get_interface_function get_interface() const { return get_interface_; }
    /// The module handle, handed to the export as its module instance.
    void* handle() const { return handle_; }
    /// The client entry, from the export called with this host.
    client_entry& entry() const { return *entry_; }
    /// Looks up any other exported name; null when the module has none.
    void* find_export(const char* name) const;

private:
    loaded_component();
    void* handle_ = nullptr;
    get_interface_function get_interface_ = nullptr;
    client_entry* entry_ = nullptr;
    test_host_api api_;
};
