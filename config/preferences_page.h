#pragma once
// The component's preferences page.

#include "host/ui_services.h"

/// Identifier of the page.
inline constexpr guid merivane_page_guid{
    0xdd02539e, 0x0152, 0x4d37, {0xb0, 0xd0, 0x42, 0x32, 0x4f, 0x3e, 0xbf, 0x15}};

/// The page: holds no data, every control acts on a setting at once.
class config_vorlend : public preferences_page {
public:
    bool query_interface(service_base*& out, const guid& cls) override;
    window_handle create_page(window_handle parent) override;
    const char* page_name() override { return "Merivane"; }
    guid page_guid() override { return merivane_page_guid; }
    guid parent_page_guid() override;
    bool supports_reset() override { return false; }
    void reset_page() override {}
    bool help_link(string_base&) override { return false; }
};
