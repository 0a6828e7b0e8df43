#pragma once
// The user-interface service classes a component can offer the host: a
// preferences page, a main-menu group and main-menu commands.

#include <cstdint>

#include "player_api/guid.h"
#include "player_api/service.h"
#include "player_api/streams.h"

/// A native window handle (HWND on Windows), kept opaque for portable code.
using window_handle = void*;

/// Class identifier of `preferences_page`.
inline constexpr guid preferences_page_class{
    0x7255e8d0, 0x3fcf, 0x4781, {0xb9, 0x3b, 0xd0, 0x6c, 0xb8, 0x8d, 0xfa, 0xfa}};
/// Class identifier of `mainmenu_group`.
inline constexpr guid mainmenu_group_class{
    0x21656ab9, 0x0255, 0x4f8c, {0x8f, 0xb9, 0x1a, 0x77, 0x48, 0xbc, 0xe9, 0x3a}};
/// Class identifier of `mainmenu_group_popup`.
inline constexpr guid mainmenu_group_popup_class{
    0x2e673a2e, 0xa4ee, 0x419c, {0x94, 0xc8, 0x9c, 0x83, 0x86, 0x60, 0x41, 0x4c}};
/// Class identifier of `mainmenu_commands`.
inline constexpr guid mainmenu_commands_class{
    0x35077b8c, 0x6e70, 0x47ba, {0xb9, 0xdd, 0xd5, 0x15, 0x00, 0xe1, 0x2f, 0x2e}};

/// A page of the host's preferences dialog.
class preferences_page : public service_base {
public:
    /// Creates the page's window inside `parent`; null when it cannot.
    virtual window_handle create_page(window_handle parent) = 0;
    /// The page's title in the preferences tree.
    virtual const char* page_name() = 0;
    /// The page's identifier.
    virtual guid page_guid() = 0;
    /// The identifier of the page it is listed under.
    virtual guid parent_page_guid() = 0;
    /// True when the page offers a reset button.
    virtual bool supports_reset() = 0;
    /// Resets the page's settings.
    virtual void reset_page() = 0;
    /// Writes a help address into `out`; false when there is none.
    virtual bool help_link(string_base& out) = 0;
    virtual ~preferences_page() = default;
};

/// A group of the host's main menu.
class mainmenu_group : public service_base {
public:
    /// The group's identifier.
    virtual guid group_guid() = 0;
    /// The identifier of the group it belongs to.
    virtual guid parent_group_guid() = 0;
    /// Position among its siblings; larger sorts later.
    virtual std::uint32_t sort_order() = 0;

protected:
    ~mainmenu_group() = default;
};

/// A main-menu group shown as a popup submenu with a title.
class mainmenu_group_popup : public mainmenu_group {
public:
    /// Writes the submenu's title into `out`.
    virtual void display_text(string_base& out) = 0;

protected:
    ~mainmenu_group_popup() = default;
};

/// A list of main-menu commands.
class mainmenu_commands : public service_base {
public:
    /// `display_state` flag: show the command with a check mark.
    static constexpr std::uint32_t flag_checked = 2;

    /// Number of commands.
    virtual std::uint32_t command_count() = 0;
    /// Identifier of command `index`; the all-zero identifier past the end.
    virtual guid command_guid(std::uint32_t index) = 0;
    /// Writes the name of command `index` into `out`; nothing past the end.
    virtual void command_name(std::uint32_t index, string_base& out) = 0;
    /// Writes the description of command `index` into `out`; false when it has none.
    virtual bool command_description(std::uint32_t index, string_base& out) = 0;
    /// Identifier of the group the commands belong to.
    virtual guid parent_group_guid() = 0;
    /// Position among the group's entries.
    virtual std::uint32_t sort_order() = 0;
    /// Sets `flags` for command `index` and writes its name; true when the command is shown.
    virtual bool display_state(std::uint32_t index, string_base& out, std::uint32_t& flags) = 0;
    /// Runs command `index`; releases `callback` (may be null) before returning, also on error.
    virtual void run_command(std::uint32_t index, service_base* callback) = 0;

protected:
    ~mainmenu_commands() = default;
};
