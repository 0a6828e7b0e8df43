#include "audacious/plugin_settings.h"

#include <libaudcore/runtime.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace {

// The threshold is stored in tenths of a dB; the window shows it in dB.
double threshold_db = 12.0;

void apply_settings() { load_settings_from_config(); }

void apply_threshold() {
    // Rounding matters because a value such as 12.3 may sit just below itself in binary: times ten
    // it must store 123, where plain truncation could give 122.
    aud_set_int(config_section, "threshold", static_cast<int>(std::lround(threshold_db * 10.0)));
    load_settings_from_config();
}

// A list's entries from a name table, each at its index. The table is a template argument, so each
// table keeps entries of its own (two tables of one length would otherwise share them).
template <const auto& names>
ArrayRef<ComboItem> items_of() {
    static const std::vector<ComboItem> items = [] {
        std::vector<ComboItem> v;
        for (std::size_t i = 0; i + 1 < std::size(names) && *names[i]; ++i)
            v.emplace_back(names[i], static_cast<int>(i));
        return v;
    }();
    return {items.data(), static_cast<int>(items.size())};
}

// `name` must also be in `setting_entries`, since the reload reads only the names listed there.
constexpr WidgetConfig number(const char* name) { return WidgetInt(config_section, name, apply_settings); }
constexpr WidgetConfig on_off(const char* name) { return WidgetBool(config_section, name, apply_settings); }
constexpr WidgetVSpin milliseconds = {10, 20000, 10, "ms"};
constexpr WidgetVSpin curve_parameter = {0, 100, 1, nullptr};

const PreferencesWidget transition_widgets[] = {
    WidgetCombo("Mode:", number("mode"), {{}, items_of<mode_names>}),
    WidgetSpin("Buffer length:", number("buffer_ms"), milliseconds),
    WidgetSpin("Threshold (rms drop):", WidgetFloat(threshold_db, apply_threshold), {0, 50, 0.1, "dB (overlap mode)"}),
    WidgetSpin("Crossfade length:", number("crossfade_ms"), {10, 20000, 10, "ms (crossfade mode)"}),
    WidgetCheck("Override mode with MERIVANE-tag", on_off("tag_override")),
};

const PreferencesWidget fadeout_widgets[] = {
    WidgetCombo("Fade-out curve:", number("fadeout_curve"), {{}, items_of<fadeout_curve_names>}),
    WidgetSpin("Fade-out length:", number("fadeout_ms"), milliseconds),
    WidgetSpin("Fade target or steepness:", number("fadeout_param"), curve_parameter),
    WidgetLabel("Const dB/s fades to minus this many dB; S-curve's steepness is it divided by 100.", WIDGET_CHILD),
    WidgetCheck("Only apply when there's audio up to the end", on_off("only_full_tail")),
};

const PreferencesWidget fadein_widgets[] = {
    WidgetCombo("Fade-in curve:", number("fadein_curve"), {{}, items_of<fadein_curve_names>}),
    WidgetSpin("Fade-in length:", number("fadein_ms"), milliseconds),
    WidgetSpin("Fade start or steepness:", number("fadein_param"), curve_parameter),
    WidgetLabel("Const dB/s starts at minus this many dB; S-curve's steepness is it divided by 100.", WIDGET_CHILD),
};

const PreferencesWidget track_change_widgets[] = {
    WidgetCheck("Keep albums gapless (no fade or overlap between tracks of one album)", on_off("album_gapless")),
    WidgetCheck("Disable track overlapping on seamless transition", on_off("no_overlap_seamless")),
    // A child of the box above: the window greys it out while that box is clear, as the test is then not made.
    WidgetCombo("Seamless test:", number("seamless_test"), {{}, items_of<seamless_test_names>}, WIDGET_CHILD),
    WidgetCheck("Empty buffer up to overlap point on track change", on_off("empty_buffer")),
    WidgetCheck("Adjust track length to Audio CD blocksize (588 Samples)", on_off("cd_align")),
};

const PreferencesWidget widgets[] = {
    WidgetCheck("Power", on_off("enabled")),          WidgetLabel("<b>Transition</b>"),
    WidgetBox({{transition_widgets}, false, true}),   WidgetLabel("<b>Fade-out</b>"),
    WidgetBox({{fadeout_widgets}, false, true}),      WidgetLabel("<b>Fade-in</b>"),
    WidgetBox({{fadein_widgets}, false, true}),       WidgetLabel("<b>Track changes</b>"),
    WidgetBox({{track_change_widgets}, false, true}),
};

}  // namespace

// No window-wide callbacks are needed, as each control applies its own change at once.
const PluginPreferences merivane_preferences = {{widgets}, nullptr, nullptr, nullptr};

void register_config_defaults() {
    // Name and value texts, alternately, ended by a null, as the config wants them; kept for its lifetime.
    static std::vector<std::string> texts;
    static std::vector<const char*> pairs;
    if (pairs.empty()) {
        for (const setting_entry& entry : setting_entries) {
            texts.emplace_back(entry.name);
            texts.emplace_back(entry.is_switch ? (entry.first_start ? "TRUE" : "FALSE")
                                               : std::to_string(entry.first_start));
        }
        // Pointers are taken only once `texts` is complete: growing it moves the strings, which
        // would leave earlier pointers dangling.
        for (const std::string& text : texts) pairs.push_back(text.c_str());
        pairs.push_back(nullptr);
    }
    aud_config_set_defaults(config_section, pairs.data());
}

void load_settings_from_config() {
    for (const setting_entry& entry : setting_entries) {
        // A switch arrives as 0 or 1, so both kinds pass through one integer setter.
        set_setting_value(entry, entry.is_switch ? aud_get_bool(config_section, entry.name)
                                                 : aud_get_int(config_section, entry.name));
    }
    // Must follow the loop, to show the value just loaded: 125 becomes 12.5 dB.
    threshold_db = cfg_threshold.get() / 10.0;
}
