#pragma once
// The settings as Audacious keeps them: one key per setting in the config section "merivane", named as
// `merivane-render --set` names them and in the units they are stored in, and the widgets of the
// plugin's settings window. The processor reads the settings themselves, which every change in the
// window updates at once.

#include <libaudcore/preferences.h>

/// The config section of the plugin's settings.
inline constexpr const char* config_section = "merivane";

/// Gives every setting its value at first start in Audacious's config, where it has none yet.
void register_config_defaults();
/// Copies the config's values into the settings the processor reads (main thread).
void load_settings_from_config();

/// The plugin's settings window.
extern const PluginPreferences merivane_preferences;
