#pragma once
// The "Merivane" submenu of the host's main menu and its six commands.

#include "module/module_boundary.h"
#include "player_api/ui_services.h"

/// Identifier of the "Merivane" popup group.
inline constexpr guid merivane_menu_group_guid{
    0xd7fe08cd, 0x5b0b, 0x4154, {0x8f, 0x2a, 0x9a, 0xa6, 0x36, 0x19, 0xa4, 0xbb}};

/// Sort order of the group and of its commands.
inline constexpr std::uint32_t merivane_menu_sort_order = 0x80000000u;

/// The popup group, listed in a group of the host's main menu.
class menu_group_merivane : public mainmenu_group_popup {
public:
    /// Answers for `mainmenu_group` and `mainmenu_group_popup`.
    bool query_interface(service_base*& out, const guid& cls) override;
    /// The group's identifier.
    guid group_guid() override { return merivane_menu_group_guid; }
    /// The host's main-menu group the submenu sits in.
    guid parent_group_guid() override;
    /// 2147483648.
    std::uint32_t sort_order() override { return merivane_menu_sort_order; }
    /// Writes "Merivane".
    void display_text(string_base& out) override;
};

/// The six commands of the submenu: "Toggle state", "Enable", "Disable",
/// "Override settings by MERIVANE-tag", "Settings..." and "Keep albums gapless".
class menu_commands_merivane : public mainmenu_commands {
public:
    /// Answers for `mainmenu_commands` only.
    bool query_interface(service_base*& out, const guid& cls) override;
    /// 6.
    std::uint32_t command_count() override;
    /// The command's identifier; the all-zero identifier from index 6 on.
    guid command_guid(std::uint32_t index) override;
    /// Writes the command's name; nothing from index 6 on.
    void command_name(std::uint32_t index, string_base& out) override;
    /// Only "Toggle state" has a description.
    bool command_description(std::uint32_t index, string_base& out) override;
    /// The popup group.
    guid parent_group_guid() override { return merivane_menu_group_guid; }
    /// 2147483648.
    std::uint32_t sort_order() override { return merivane_menu_sort_order; }
    /// Sets `flags` to the check mark the command carries and writes its name; always true.
    bool display_state(std::uint32_t index, string_base& out, std::uint32_t& flags) override;
    /// Runs the command on the host's main thread only; `callback` is released however it ends.
    void run_command(std::uint32_t index, service_base* callback) override;
};

/// The commands `T` as the module hands them to the host: an error that leaves
/// a command (a failed "Settings..." lookup) stops at the module boundary,
/// because under the static runtime it would end the host's process. The
/// command has released the callback and changed nothing by then.
template <typename T>
class mainmenu_commands_at_module_boundary : public T {
public:
    /// Runs the command; an error of it ends here.
    void run_command(std::uint32_t index, service_base* callback) override {
        run_at_module_boundary([&] { T::run_command(index, callback); });
    }
};
