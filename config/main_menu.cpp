/*
 * Answers interface queries for a popup group and for its command set, and ties the two together
 * by one GUID that both sides return.
 */
#include "config/main_menu.h"

// TODO(menu): the commands themselves.
bool menu_group_merivane::query_interface(service_base*& out, const guid& cls) {
    // A popup group can be asked for as a plain group too, so either class id yields this same
    // object; for a different id, out is left untouched.
    if (!(cls == mainmenu_group_class || cls == mainmenu_group_popup_class)) return false;
    service_assign(out, static_cast<service_base*>(this));
    return true;
}
guid menu_group_merivane::group_guid() {
    return guid{0xd7fe08cd, 0x5b0b, 0x4154, {0x8f, 0x2a, 0x9a, 0xa6, 0x36, 0x19, 0xa4, 0xbb}};
}
guid menu_group_merivane::parent_group_guid() {
    return guid{0x1169b3eb, 0x81b5, 0x4199, {0x89, 0x29, 0x7d, 0x3e, 0xaf, 0xd4, 0x80, 0x9f}};
}
void menu_group_merivane::display_text(string_base& out) { out.set_text("Merivane", text_to_nul); }

bool menu_commands_merivane::query_interface(service_base*& out, const guid& cls) {
    if (!(cls == mainmenu_commands_class)) return false;
    service_assign(out, static_cast<service_base*>(this));
    return true;
}
guid menu_commands_merivane::command_guid(std::uint32_t) { return null_guid; }
void menu_commands_merivane::command_name(std::uint32_t, string_base&) {}
bool menu_commands_merivane::command_description(std::uint32_t, string_base&) { return false; }
guid menu_commands_merivane::parent_group_guid() {
    // Must stay identical to the value returned by menu_group_merivane::group_guid, since that
    // match is what puts the commands under the popup; change both or neither.
    return guid{0xd7fe08cd, 0x5b0b, 0x4154, {0x8f, 0x2a, 0x9a, 0xa6, 0x36, 0x19, 0xa4, 0xbb}};
}
bool menu_commands_merivane::display_state(std::uint32_t, string_base&, std::uint32_t& flags) {
    flags = 0;
    return true;
}
void menu_commands_merivane::run_command(std::uint32_t, service_base* callback) {
    if (callback) callback->release();
}
