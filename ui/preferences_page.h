#pragma once
// The component's preferences page.

#include "player_api/ui_services.h"

/// Identifier of the page.
inline constexpr guid merivane_page_guid{0xdd02539e, 0x0152, 0x4d37, {0xb0, 0xd0, 0x42, 0x32, 0x4f, 0x3e, 0xbf, 0x15}};

/// The page: holds no data, every control acts on a setting at once.
class config_vorlend : public preferences_page {
public:
    /// Answers for the `preferences_page` class only.
    bool query_interface(service_base*& out, const guid& cls) override;
    /// Builds the page's dialog (template 116) inside `parent`; null when that fails, and always off Windows.
    window_handle create_page(window_handle parent) override;
    /// "Merivane".
    const char* page_name() override { return "Merivane"; }
    /// The page's identifier, also the one "Settings..." opens.
    guid page_guid() override { return merivane_page_guid; }
    /// The host branch the page is listed under.
    guid parent_page_guid() override;
    /// The page has no reset.
    bool supports_reset() override { return false; }
    /// Does nothing.
    void reset_page() override {}
    /// No help link; `out` is left alone.
    bool help_link(string_base&) override { return false; }
};
