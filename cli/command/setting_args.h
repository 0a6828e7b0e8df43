#pragma once
// Settings as the command line names them: NAME=VALUE with the name without
// the cfg_ prefix and the value in the stored units.

#include <string>

#include "settings/settings.h"

/// The setting called `name`, or null.
const setting_entry* find_setting(const std::string& name);
/// Parses and applies one NAME=VALUE; throws `usage_error` naming what is wrong and what is valid.
void apply_setting(const std::string& assignment);
/// One line per setting: name, value, unit and meaning of the value.
std::string describe_settings();
