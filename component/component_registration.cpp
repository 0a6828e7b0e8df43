// Every static registration of the component, in one translation unit so that
// the order of construction, and with it the order of the factory list, is fixed:
// version record, the eighteen settings, play listener, DSP entry, preferences
// page, menu group, menu commands. The host walks the list newest first.

#include "component/client_entry_impl.h"
#include "component/component_services.h"
#include "engine/dsp_vorlend.h"
#include "player_api/service_factory.h"
#include "settings/settings.h"
#include "ui/main_menu.h"
#include "ui/preferences_page.h"

namespace {

componentversion_impl_simple_factory version_record("Merivane", MERIVANE_VERSION,
                                                    "Advanced crossfading plugin\n"
                                                    "With thanks to the Merivane contributors, who extended it\n");

struct settings_registration {
    settings_registration() { register_settings(); }
} settings_registered;

play_callback_static_factory_t<play_callback_dsp_vorlend> play_listener;
dsp_factory_nopreset_t<dsp_vorlend> processor_entry("Merivane", merivane_dsp_entry_guid);
preferences_page_factory_t<config_vorlend> page;
service_factory_single_t<menu_group_merivane> menu_group(mainmenu_group_class);
mainmenu_commands_factory_t<mainmenu_commands_at_module_boundary<menu_commands_merivane>> menu_commands;

client_entry_impl entry;

}  // namespace

client_entry& component_client_entry() { return entry; }
