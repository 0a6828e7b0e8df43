/*
 * Declares a popup group and a command set that are linked by GUID alone: the set's
 * parent_group_guid returns the group's group_guid, and neither class declares a pointer to the
 * other.
 */
#pragma once
// The "Merivane" submenu of the host's main menu and its five commands.

#include "host/ui_services.h"

/// The popup group.
class menu_group_merivane : public mainmenu_group_popup {
public:
    bool query_interface(service_base*& out, const guid& cls) override;
    guid group_guid() override;
    guid parent_group_guid() override;
    // The middle of the unsigned 32-bit range, which leaves room for keys both below and above it.
    std::uint32_t sort_order() override { return 0x80000000u; }
    void display_text(string_base& out) override;
};

/// The commands.
class menu_commands_merivane : public mainmenu_commands {
public:
    bool query_interface(service_base*& out, const guid& cls) override;
    std::uint32_t command_count() override { return 5; }
    guid command_guid(std::uint32_t index) override;
    void command_name(std::uint32_t index, string_base& out) override;
    bool command_description(std::uint32_t index, string_base& out) override;
    guid parent_group_guid() override;
    std::uint32_t sort_order() override { return 0x80000000u; }
    bool display_state(std::uint32_t index, string_base& out, std::uint32_t& flags) override;
    void run_command(std::uint32_t index, service_base* callback) override;
};
