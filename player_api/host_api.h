#pragma once
// What the host offers the component through the entry point: service
// lookup and the main-thread test.

#include <cstddef>
#include <cstdint>

#include "player_api/guid.h"
#include "player_api/service.h"

/// Opaque handle of a service class known to the host.
using service_class_ref = const void*;

/// The host's services interface, handed to the entry point.
class host_api {
public:
    /// The class registered under `cls`, or null when the host knows none.
    virtual service_class_ref find_service_class(const guid& cls) = 0;
    /// Number of services of class `cls` (0 for a null class).
    virtual std::size_t service_count(service_class_ref cls) = 0;
    /// Stores service `index` of `cls` into `out` with a reference taken; false on failure.
    virtual bool create_service(service_base*& out, service_class_ref cls, std::size_t index) = 0;
    /// True on the host's main (user-interface) thread.
    virtual bool is_main_thread() = 0;

protected:
    ~host_api() = default;
};

/// Finds the one service of class `cls`: raises `exception_service_not_found`
/// for none, `exception_service_duplicated` for several and `exception_bug_check`
/// when the host fails to create it. The caller owns the reference returned.
service_base* find_single_service(host_api& api, const guid& cls);

/// The preferences window of the host, class {2dc57ff7-476d-42f5-a05a-60499896134a}.
class host_ui : public service_base {
public:
    /// Opens the preferences at the page `page`.
    virtual void show_preferences(const guid& page) = 0;

protected:
    ~host_ui() = default;
};

inline constexpr guid host_ui_class{0x2dc57ff7, 0x476d, 0x42f5, {0xa0, 0x5a, 0x60, 0x49, 0x98, 0x96, 0x13, 0x4a}};
