#pragma once
// The factory records of the component's static services. Each record holds
// its service object and links itself at the head of the module's list when it
// is constructed, so the order of construction is the order the host sees,
// newest first.

#include <utility>

#include "player_api/component.h"
#include "player_api/play_callback.h"
#include "player_api/service_impl.h"
#include "player_api/ui_services.h"

/// A record whose service object is a static `service_impl_single_t<T>` inside it.
template <typename T>
class service_factory_single_t : public service_factory_base {
public:
    /// Registers the object under class `cls`; `args` construct it.
    template <typename... Args>
    explicit service_factory_single_t(const guid& cls, Args&&... args)
        : service_factory_base(cls), object_(std::forward<Args>(args)...) {}

    void get_instance(service_base*& out) override { service_assign(out, static_cast<service_base*>(&object_)); }

    /// The service object.
    T& object() { return object_; }

private:
    service_impl_single_t<T> object_;
};

/// Factory record of a static playback listener.
template <typename T>
class play_callback_static_factory_t final : public service_factory_single_t<T> {
public:
    play_callback_static_factory_t() : service_factory_single_t<T>(play_callback_static_class) {}
};

/// Factory record of a preferences page.
template <typename T>
class preferences_page_factory_t final : public service_factory_single_t<T> {
public:
    preferences_page_factory_t() : service_factory_single_t<T>(preferences_page_class) {}
};

/// Factory record of a list of main-menu commands.
template <typename T>
class mainmenu_commands_factory_t final : public service_factory_single_t<T> {
public:
    mainmenu_commands_factory_t() : service_factory_single_t<T>(mainmenu_commands_class) {}
};
