#pragma once
// Settings as the command line names them: NAME=VALUE with the name without
// the cfg_ prefix and the value in the stored units.

#include <string>
#include <vector>

#include "settings/settings.h"

/// The setting called `name`, or null.
const setting_entry* find_setting(const std::string& name);
/// Parses and applies one NAME=VALUE; throws `usage_error` naming what is wrong and what is valid,
/// also for a value outside the range the page's controls can set.
void apply_setting(const std::string& assignment);
/// "mode 99 is out of range, 0 to 1 (Overlap, Crossfade)" for every setting whose value no control of the
/// page can set (only a stored blob brings such values; the processor uses them as they are).
std::vector<std::string> settings_out_of_range();
/// One line per setting: name, value, unit and meaning of the value.
std::string describe_settings();
