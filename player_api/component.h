#pragma once
// The component entry protocol: the one exported function, the client entry
// it returns and the list of service factory records the host walks.

#include <cstdint>

#include "player_api/guid.h"
#include "player_api/host_api.h"
#include "player_api/service.h"
#include "player_api/streams.h"

/// One offered service: the host finds it by `class_guid` and takes it with `get_instance`.
class service_factory_base {
public:
    /// Replaces the reference held in `out` by one on the service object.
    virtual void get_instance(service_base*& out) = 0;
    /// The record registered before this one, or null for the first.
    service_factory_base* next() const { return next_; }
    /// The class the service is looked up by.
    const guid& class_guid() const { return class_guid_; }

    /// The newest registered record of this module, or null before any.
    static service_factory_base* list_head();

protected:
    /// Puts the record at the head of the module's list.
    explicit service_factory_base(const guid& cls);
    ~service_factory_base() = default;
    service_factory_base(const service_factory_base&) = delete;
    service_factory_base& operator=(const service_factory_base&) = delete;

private:
    service_factory_base* next_;
    guid class_guid_;
};

/// What the entry point hands the host. The host calls it from its main thread.
///
/// No C++ exception may cross this interface in either direction: with the
/// static runtime each module has its own unwinder, which cannot walk the
/// other module's frames. The component therefore reads the host's streams
/// only through `read` (which reports the end by a short count) and stops every
/// error of its own before returning.
class client_entry {
public:
    /// Version of the entry protocol, 72.
    virtual std::uint32_t api_version() = 0;
    /// The newest factory record; the host follows `next` from there.
    virtual service_factory_base* first_factory() = 0;
    /// Writes a record for every setting.
    virtual void save_config(config_writer& writer, abort_callback& abort) = 0;
    /// Reads records and sets the settings they name; a damaged stream ends the load early.
    virtual void load_config(config_reader& reader, abort_callback& abort) = 0;
    /// The module's full path and its file name, both UTF-8.
    virtual void set_module_path(const char* path, const char* file_name) = 0;
    /// Tells the component whether the host's services may be used now.
    virtual void set_services_ready(bool ready) = 0;
    /// True for a debugging build of the component.
    virtual bool is_debug_build() = 0;

protected:
    ~client_entry() = default;
};

/// Version of the entry protocol the component speaks.
inline constexpr std::uint32_t client_api_version = 72;

/// Name of the one export, as the host looks it up.
inline constexpr const char* get_interface_export_name = "foobar2000_get_interface";

/// The export's signature: the host's services and the module instance (HINSTANCE on Windows).
using get_interface_function = client_entry* (*)(host_api* api, void* module_instance);

/// The component's one export: keeps both arguments and returns the client entry.
extern "C" client_entry* foobar2000_get_interface(host_api* api, void* module_instance);
