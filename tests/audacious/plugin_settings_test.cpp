// The plugin's settings window: every setting has its one control there, stored under the setting's
// own name in the plugin's section, with the range the component's page gives it.

#include "audacious/plugin_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace {

// Walks depth first in declared order: a box is replaced by its contents and never listed itself,
// so neighbours in `out` are neighbours in the window even across box borders. The pointers refer
// to the widget tables themselves, not to copies.
void collect(ArrayRef<PreferencesWidget> widgets, std::vector<const PreferencesWidget*>& out) {
    for (const PreferencesWidget& w : widgets) {
        if (w.type == PreferencesWidget::Box)
            collect(w.data.box.widgets, out);
        else
            out.push_back(&w);
    }
}

std::vector<const PreferencesWidget*> controls() {
    std::vector<const PreferencesWidget*> all;
    collect(merivane_preferences.widgets, all);
    return all;
}

// The name is tested for null first, because `strcmp` must not be given a null pointer; a widget
// that stores nothing under a name matches no setting.
bool stores(const PreferencesWidget& w, const char* name) {
    return w.cfg.name && std::strcmp(w.cfg.section, config_section) == 0 && std::strcmp(w.cfg.name, name) == 0;
}

TEST(plugin_settings, every_setting_has_one_control_with_the_pages_range) {
    const auto all = controls();
    for (const setting_entry& entry : setting_entries) {
        SCOPED_TRACE(entry.name);
        std::vector<const PreferencesWidget*> found;
        for (const PreferencesWidget* w : all)
            if (stores(*w, entry.name)) found.push_back(w);
        // This control is found by its type, as the only spin button with a float value. One
        // stored under the plain name as well would make the count two and fail.
        if (std::string(entry.name) == "threshold") {
            // Shown in dB, stored in tenths of one.
            for (const PreferencesWidget* w : all)
                if (w->type == PreferencesWidget::SpinButton && w->cfg.type == WidgetConfig::Float) found.push_back(w);
            ASSERT_EQ(found.size(), 1u);
            // Rounding keeps a binary fraction from spoiling the comparison: a highest value of
            // 500 tenths needs a maximum of 50.0 dB.
            EXPECT_EQ(std::lround(found[0]->data.spin_btn.min * 10), entry.lowest);
            EXPECT_EQ(std::lround(found[0]->data.spin_btn.max * 10), entry.highest);
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        const PreferencesWidget& w = *found[0];
        if (entry.is_switch) {
            EXPECT_EQ(w.type, PreferencesWidget::CheckButton);
        } else if (entry.names) {
            ASSERT_EQ(w.type, PreferencesWidget::ComboBox);
            const ArrayRef<ComboItem> items = w.data.combo.fill();
            // The length is settled before the loop indexes the name table: a range of 0 to 2
            // needs exactly three items.
            ASSERT_EQ(items.len, entry.highest - entry.lowest + 1);
            for (int i = 0; i < items.len; ++i) {
                EXPECT_EQ(items.data[i].num, entry.lowest + i);
                EXPECT_STREQ(items.data[i].label, entry.names[entry.lowest + i]);
            }
        } else {
            ASSERT_EQ(w.type, PreferencesWidget::SpinButton);
            EXPECT_EQ(w.data.spin_btn.min, entry.lowest);
            EXPECT_EQ(w.data.spin_btn.max, entry.highest);
            if (std::strcmp(entry.unit, "ms") == 0) {
                // `rfind` from position 0 can match only at the start, so "ms" may be followed by
                // more text but not preceded by any.
                EXPECT_EQ(std::string(w.data.spin_btn.right_label).rfind("ms", 0), 0u) << w.data.spin_btn.right_label;
            }
        }
    }
}

// The seamless test's list follows the seamless box as its child, so the window greys it out while
// the box is clear.
TEST(plugin_settings, seamless_test_list_is_a_child_of_the_seamless_box) {
    const auto all = controls();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!stores(*all[i], "seamless_test")) continue;
        EXPECT_TRUE(all[i]->child);
        // Guards the look at `i - 1` below.
        ASSERT_GT(i, 0u);
        EXPECT_TRUE(stores(*all[i - 1], "no_overlap_seamless"));
        EXPECT_EQ(all[i - 1]->type, PreferencesWidget::CheckButton);
        return;
    }
    // Reached only when the loop found no such control; without it the test would pass having
    // checked nothing.
    ADD_FAILURE() << "no control stores seamless_test";
}

}  // namespace
