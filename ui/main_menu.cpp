/*
 * Offers the host a popup group with six commands and carries them out by changing settings or
 * opening the preferences page. The host addresses a command by index, and that one number selects
 * the row of `commands`, the check mark in `display_state` and the action in `run_command`. Marks
 * and actions work on the same `cfg_` settings with no copy kept here, so a setting changed
 * elsewhere shows the next time the host asks.
 */
#include "ui/main_menu.h"

#include "module/component_state.h"
#include "player_api/exceptions.h"
#include "player_api/host_api.h"
#include "settings/settings.h"
#include "ui/preferences_page.h"

namespace {

// The host asks by index: a new command goes at the end, so that the others keep theirs.
enum command_index : std::uint32_t {
    toggle_state,
    enable,
    disable,
    toggle_tag_override,
    open_settings,
    toggle_album_gapless,
    // Not a command: its value, 6, sizes the table, is reported to the host and bounds the index
    // checks, so it has to stay last.
    count
};

struct command_entry {
    guid id;
    const char* name;
};

// The index is the subscript, so the rows must keep the order of `command_index`. A surplus row
// fails to compile, but a missing one compiles and leaves a null name.
constexpr command_entry commands[count] = {
    {{0x9b70b0e6, 0x7625, 0x4298, {0xba, 0xfd, 0x45, 0x32, 0xea, 0xaf, 0x70, 0xbd}}, "Toggle state"},
    {{0xd8999013, 0xf5a6, 0x45dd, {0xa5, 0x99, 0x73, 0xc4, 0xa8, 0xcb, 0x17, 0xf4}}, "Enable"},
    {{0xeb6f6139, 0xa8db, 0x4e96, {0xb1, 0xc7, 0x27, 0xa6, 0x77, 0x0f, 0x45, 0x8b}}, "Disable"},
    {{0x3c603727, 0x2039, 0x4b2f, {0x94, 0x83, 0x5b, 0x5a, 0x79, 0x63, 0x89, 0x35}},
     "Override settings by MERIVANE-tag"},
    {{0xc70e12aa, 0xf113, 0x4786, {0x84, 0x13, 0xaa, 0x3c, 0xd2, 0x40, 0x80, 0x0c}}, "Settings..."},
    {{0x6868925f, 0x8f4d, 0x4714, {0x91, 0x2e, 0xdc, 0x69, 0x6b, 0xc1, 0x8e, 0xd5}}, "Keep albums gapless"},
};

/// Drops the host's reference on the command's callback when `run_command` is left, by return or by error.
class callback_release {
public:
    explicit callback_release(service_base* callback) : callback_(callback) {}
    // A copy would release the same reference a second time.
    callback_release(const callback_release&) = delete;
    callback_release& operator=(const callback_release&) = delete;
    ~callback_release() {
        if (callback_) callback_->release();
    }

private:
    service_base* callback_;
};

// Before the host reports its services ready it cannot answer the question,
// so the command runs unasked.
bool on_main_thread() {
    host_api* api = component_host_api();
    if (!component_services_ready() || !api) return true;
    return api->is_main_thread();
}

void show_page() {
    host_api* api = component_host_api();
    // Without the host's interface there is nowhere to look the service up.
    if (!api) throw exception_service_not_found();
    service_ptr_t<service_base> ui;
    ui.attach(find_single_service(*api, host_ui_class));
    // The cast is not checked at run time; it relies on the lookup having asked for
    // `host_ui_class`.
    static_cast<host_ui*>(ui.get())->show_preferences(merivane_page_guid);
}

}  // namespace

bool menu_group_merivane::query_interface(service_base*& out, const guid& cls) {
    if (!(cls == mainmenu_group_class || cls == mainmenu_group_popup_class)) return false;
    service_assign(out, static_cast<service_base*>(this));
    return true;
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

std::uint32_t menu_commands_merivane::command_count() { return count; }

guid menu_commands_merivane::command_guid(std::uint32_t index) {
    // The index is unsigned, so this one comparison covers every value outside the table.
    return index < count ? commands[index].id : null_guid;
}

void menu_commands_merivane::command_name(std::uint32_t index, string_base& out) {
    if (index < count) out.set_text(commands[index].name, text_to_nul);
}

bool menu_commands_merivane::command_description(std::uint32_t index, string_base& out) {
    if (index != toggle_state) return false;
    out.set_text("enables/disables track overlapping", text_to_nul);
    return true;
}

bool menu_commands_merivane::display_state(std::uint32_t index, string_base& out, std::uint32_t& flags) {
    // Cleared first, so that an unchecked command or an unknown index does not hand back what the
    // caller had in `flags`.
    flags = 0;
    bool checked = false;
    switch (index) {
        // With `cfg_enabled` true, "Toggle state" and "Enable" carry the mark and "Disable" does
        // not; with it false, only "Disable" does.
        case toggle_state:
        case enable:
            checked = cfg_enabled;
            break;
        case disable:
            checked = !cfg_enabled;
            break;
        case toggle_tag_override:
            checked = cfg_tag_override;
            break;
        case toggle_album_gapless:
            checked = cfg_album_gapless;
            break;
        default:
            break;
    }
    if (checked) flags = mainmenu_commands::flag_checked;
    command_name(index, out);
    return true;
}

void menu_commands_merivane::run_command(std::uint32_t index, service_base* callback) {
    // Stands before the thread check, so that the early return releases the callback too.
    const callback_release drop_callback(callback);
    // Off the main thread the command is dropped, not queued for later.
    if (!on_main_thread()) return;
    switch (index) {
        case toggle_state:
            cfg_enabled = !cfg_enabled;
            break;
        case enable:
            cfg_enabled = true;
            break;
        case disable:
            cfg_enabled = false;
            break;
        case toggle_tag_override:
            cfg_tag_override = !cfg_tag_override;
            break;
        case open_settings:
            show_page();
            break;
        case toggle_album_gapless:
            cfg_album_gapless = !cfg_album_gapless;
            break;
        default:
            break;
    }
}
