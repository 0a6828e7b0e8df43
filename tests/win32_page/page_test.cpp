// The preferences page and the menu commands of foo_dsp_merivane.dll, driven
// under Wine the way a user drives them: the page is created by the DLL's own
// preferences_page service inside a real parent window, and boxes, lists and
// sliders get the messages that clicks, choices and drags produce.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>
#include <vector>

#include "player_api/ui_services.h"
#include "tests/menu/test_host.h"
#include "tests/win32_host/loaded_component.h"
#include "ui/page_resource.h"

namespace {

// The page's GUID, written out here so that the tests do not take it from the DLL they check. The
// settings command must open this same GUID in the host.
constexpr guid page_id{0xdd02539e, 0x0152, 0x4d37, {0xb0, 0xd0, 0x42, 0x32, 0x4f, 0x3e, 0xbf, 0x15}};

// One host for the whole run, built at first use. What a test leaves in it lasts into the next
// one, so SetUp resets the registry and the counters.
test_host& host() {
    static test_host h;
    return h;
}

// One DLL for the whole run. Its initialiser calls host(), so the host is finished first and, as
// statics go in reverse order, is destroyed after this object. The DLL's settings also last from
// test to test until set_settings replaces them.
loaded_component& dll() {
    static loaded_component d(loaded_component::module_file(), host());
    return d;
}

// Registers the parent's window class at the first call only; a second registration of the same
// name would fail.
const wchar_t* parent_class() {
    static const ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = L"merivane_test_parent";
        return RegisterClassW(&wc);
    }();
    // Window functions accept a class atom in place of the name: the atom in the low word, zeros
    // above. A failed registration gives atom 0 and thus a null pointer, and the check on the
    // parent window in open() reports it.
    return reinterpret_cast<const wchar_t*>(static_cast<ULONG_PTR>(atom));
}

// Reads at most 255 characters and cuts off the rest, which is ample for the page's texts. For a
// drop-down list the window text is the entry chosen.
std::string window_text(HWND window) {
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string class_name(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Walks the siblings from the top of the Z order. For a dialog that is the order of the template's
// items, so index i here is also index i in page_template.
std::vector<HWND> children_in_order(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

// Fixture that opens the DLL's page in a hidden parent and offers short helpers to read and work
// its controls by id. A test calls open() itself, with the settings it needs, because the page
// shows what is stored when it opens.
class page_test : public ::testing::Test {
protected:
    // Resets what the tests share through host(), not the stored settings: those are whatever the
    // last test left until open() or set_settings writes them.
    void SetUp() override {
        page_service = dll().service<preferences_page>(preferences_page_class);
        ASSERT_NE(page_service, nullptr);
        dll().entry().set_services_ready(false);
        host().registry = ui_registry::one;
        host().ui.opens = 0;
        host().main_thread_questions = 0;
    }
    void TearDown() override {
        // The page is a child of the parent and goes with it. The pointer is null in tests that
        // open no page or have already destroyed it.
        if (parent) DestroyWindow(parent);
        dll().entry().set_services_ready(false);
    }

    /// Stores the values at first start with `changes`, then opens the page in a new parent window.
    void open(std::initializer_list<setting_value_pair> changes = {}) {
        // The settings must be stored before create_page, as the page takes its first display from
        // them.
        dll().set_settings(changes);
        // The parent stays hidden: under Xvfb, with no window manager, Wine takes
        // seconds to show a top-level window. The page and its controls are
        // shown inside it all the same.
        parent = CreateWindowExW(0, parent_class(), L"Preferences", WS_OVERLAPPEDWINDOW, 0, 0, 720, 720, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
        page = static_cast<HWND>(page_service->create_page(parent));
        ASSERT_NE(page, nullptr);
        ShowWindow(page, SW_SHOW);
    }

    HWND item(int id) const { return GetDlgItem(page, id); }
    std::string text(int id) const { return window_text(item(id)); }
    // Reads the control's own style bit. IsWindowVisible also asks the ancestors, and with the
    // hidden parent it would be false for every control.
    bool shown(int id) const { return (GetWindowLongW(item(id), GWL_STYLE) & WS_VISIBLE) != 0; }
    bool enabled(int id) const { return IsWindowEnabled(item(id)) != FALSE; }
    bool checked(int id) const { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
    // The index of the chosen entry, or CB_ERR (-1) when none is chosen.
    int selection(int id) const { return static_cast<int>(SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0)); }
    int position(int id) const { return static_cast<int>(SendDlgItemMessageW(page, id, TBM_GETPOS, 0, 0)); }
    int setting(const char* name) const { return dll().setting(name); }

    // BM_CLICK makes the button act as if pressed and released, and it notifies the page itself.
    // Everything is sent, not posted, so the page has handled the click when this returns.
    void click(int id) { SendDlgItemMessageW(page, id, BM_CLICK, 0, 0); }
    // CB_SETCURSEL changes the list without telling its parent, so the notification that a user's
    // choice would cause is sent by hand. Without it the page would store nothing.
    void choose(int id, int index) {
        SendDlgItemMessageW(page, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(item(id)));
    }
    // TBM_SETPOS is silent too, so the scroll message follows it, with the notification code in
    // the low word and the position in the high one. The slider must already stand at `pos`,
    // because the page reads positions from the sliders.
    void slide(int id, int pos, WORD code = TB_THUMBTRACK) {
        SendDlgItemMessageW(page, id, TBM_SETPOS, TRUE, pos);
        SendMessageW(page, WM_HSCROLL, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(item(id)));
    }

    /// Everything a user can see of every control.
    struct control_state {
        std::string text;
        bool visible;
        bool enabled;
        LRESULT check;
        // Lets two snapshots be compared as whole vectors, so that a change in any one control
        // fails the test.
        bool operator==(const control_state&) const = default;
    };
    // Takes a snapshot in child order, for comparing the page before and after an action. A list's
    // text is its chosen entry, so a changed choice shows up as well.
    std::vector<control_state> all_controls() const {
        std::vector<control_state> out;
        for (HWND c : children_in_order(page)) {
            // Only buttons know BM_GETCHECK; the other classes get a fixed 0, so the field never
            // tells two of them apart. The push buttons answer 0 as well.
            const LRESULT check = class_name(c) == "Button" ? SendMessageW(c, BM_GETCHECK, 0, 0) : 0;
            out.push_back(
                {window_text(c), (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) != 0, IsWindowEnabled(c) != FALSE, check});
        }
        return out;
    }

    preferences_page* page_service = nullptr;
    HWND parent = nullptr;
    HWND page = nullptr;
};

// The controls greyed while no_overlap_seamless is on. The labels beside them are left out because
// they stay enabled, which the tests check on their own.
const int fadeout_controls[] = {IDC_ONLY_FULL_TAIL,       IDC_FADEOUT_CURVE_LIST, IDC_FADEOUT_SLIDER,
                                IDC_FADEOUT_PARAM_SLIDER, IDC_FADEOUT_TEXT,       IDC_FADEOUT_PARAM_TEXT};

TEST_F(page_test, the_service_describes_the_page) {
    EXPECT_STREQ(page_service->page_name(), "Merivane");
    EXPECT_EQ(page_service->page_guid(), page_id);
    EXPECT_EQ(page_service->parent_page_guid(),
              (guid{0x67508677, 0xcfcc, 0x4a1c, {0x92, 0x1c, 0x49, 0xb3, 0x9c, 0xc5, 0xb9, 0x86}}));
    EXPECT_FALSE(page_service->supports_reset());
    recording_text link;
    EXPECT_FALSE(page_service->help_link(link));
    // Having no help link means both returning false and leaving the caller's text untouched.
    EXPECT_EQ(link.writes, 0);
}

// Pins the whole page as a new user meets it: ticks, choices, value texts, hidden rows, greyed
// controls and slider ranges. A changed first-start value has to be changed here too.
TEST_F(page_test, first_opening_shows_the_values_at_first_start) {
    open();
    EXPECT_TRUE(checked(IDC_POWER));
    EXPECT_FALSE(checked(IDC_TAG_OVERRIDE));
    EXPECT_TRUE(checked(IDC_NO_OVERLAP_SEAMLESS));
    EXPECT_FALSE(checked(IDC_EMPTY_BUFFER));
    EXPECT_TRUE(checked(IDC_CD_ALIGN));
    EXPECT_FALSE(checked(IDC_ONLY_FULL_TAIL));
    EXPECT_TRUE(checked(IDC_ALBUM_GAPLESS));
    EXPECT_EQ(text(IDC_ALBUM_GAPLESS), "Keep albums gapless (no fade or overlap between tracks of one album)");
    EXPECT_TRUE(shown(IDC_ALBUM_GAPLESS));

    EXPECT_EQ(selection(IDC_MODE_LIST), 0);
    EXPECT_EQ(text(IDC_MODE_LIST), "Overlap");
    EXPECT_EQ(selection(IDC_FADEOUT_CURVE_LIST), 1);
    EXPECT_EQ(text(IDC_FADEOUT_CURVE_LIST), "Const dB/s");
    EXPECT_EQ(selection(IDC_FADEIN_CURVE_LIST), 0);
    EXPECT_EQ(text(IDC_FADEIN_CURVE_LIST), "Linear");
    EXPECT_EQ(selection(IDC_SEAMLESS_TEST_LIST), 0);
    EXPECT_EQ(text(IDC_SEAMLESS_TEST_LIST), "Level");
    EXPECT_TRUE(shown(IDC_SEAMLESS_TEST_LIST) && enabled(IDC_SEAMLESS_TEST_LIST));

    EXPECT_EQ(text(IDC_BUFFER_TEXT), "10000");
    EXPECT_TRUE(shown(IDC_THRESHOLD_SLIDER) && shown(IDC_THRESHOLD_LABEL) && shown(IDC_THRESHOLD_TEXT));
    // The threshold is stored in tenths of a dB, so 120 reads "12.0".
    EXPECT_EQ(text(IDC_THRESHOLD_TEXT), "12.0");
    EXPECT_FALSE(shown(IDC_CROSSFADE_SLIDER) || shown(IDC_CROSSFADE_LABEL) || shown(IDC_CROSSFADE_TEXT));
    EXPECT_TRUE(shown(IDC_ONLY_FULL_TAIL));
    EXPECT_EQ(text(IDC_FADEOUT_TEXT), "1000");
    EXPECT_EQ(text(IDC_FADEIN_TEXT), "1000");

    EXPECT_TRUE(shown(IDC_FADEOUT_PARAM_SLIDER) && shown(IDC_FADEOUT_PARAM_TEXT) && shown(IDC_FADEOUT_PARAM_LABEL));
    EXPECT_EQ(text(IDC_FADEOUT_PARAM_LABEL), "Fade target (dB):");
    // The page puts a minus sign before the stored drop, which is why a stored 0 reads "-0.0" and
    // a stored 35 reads "-35.0".
    EXPECT_EQ(text(IDC_FADEOUT_PARAM_TEXT), "-0.0");
    EXPECT_FALSE(shown(IDC_FADEIN_PARAM_SLIDER) || shown(IDC_FADEIN_PARAM_TEXT) || shown(IDC_FADEIN_PARAM_LABEL));

    // no_overlap_seamless is on at first start, so the fade-out controls begin greyed.
    for (const int id : fadeout_controls) EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(enabled(IDC_FADEOUT_LABEL));
    EXPECT_TRUE(enabled(IDC_FADEOUT_PARAM_LABEL));
    EXPECT_TRUE(enabled(IDC_FADEIN_CURVE_LIST));
    EXPECT_TRUE(enabled(IDC_ALBUM_GAPLESS));

    const int slider_ids[] = {IDC_BUFFER_SLIDER, IDC_THRESHOLD_SLIDER,     IDC_CROSSFADE_SLIDER,   IDC_FADEOUT_SLIDER,
                              IDC_FADEIN_SLIDER, IDC_FADEOUT_PARAM_SLIDER, IDC_FADEIN_PARAM_SLIDER};
    // Minimum, maximum and position for each slider, in the order of slider_ids; the two arrays
    // must be kept in step.
    const int ranges[][3] = {{10, 20000, 10000}, {0, 500, 120}, {10, 20000, 10000}, {10, 20000, 1000},
                             {10, 20000, 1000},  {0, 100, 0},   {0, 100, 0}};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(slider_ids[i]);
        EXPECT_EQ(SendDlgItemMessageW(page, slider_ids[i], TBM_GETRANGEMIN, 0, 0), ranges[i][0]);
        EXPECT_EQ(SendDlgItemMessageW(page, slider_ids[i], TBM_GETRANGEMAX, 0, 0), ranges[i][1]);
        EXPECT_EQ(position(slider_ids[i]), ranges[i][2]);
    }

    // The template holds the preset controls, but they are hidden and the list has no entries.
    for (const int id : {IDC_PRESET_LIST, IDC_PRESET_NEW, IDC_PRESET_DELETE}) EXPECT_FALSE(shown(id)) << id;
    EXPECT_EQ(SendDlgItemMessageW(page, IDC_PRESET_LIST, CB_GETCOUNT, 0, 0), 0);
}

// The stored setting is the entry's index, so the order of the names matters as much as their
// wording: swapping two would change the meaning of settings already stored.
TEST_F(page_test, the_lists_hold_the_name_tables_in_order) {
    open();
    const std::vector<std::vector<std::string>> expected = {{"Overlap", "Crossfade"},
                                                            {"Linear", "Const dB/s", "S-curve"},
                                                            {"Linear", "Const dB/s", "S-curve"},
                                                            {"Level", "Spectrum"}};
    const int lists[] = {IDC_MODE_LIST, IDC_FADEOUT_CURVE_LIST, IDC_FADEIN_CURVE_LIST, IDC_SEAMLESS_TEST_LIST};
    for (int l = 0; l < 4; ++l) {
        std::vector<std::string> entries;
        const auto count = SendDlgItemMessageW(page, lists[l], CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            char entry[64] = {};
            // CB_GETLBTEXT does not know the buffer's size. 64 bytes is far more than the longest
            // name expected here takes.
            SendDlgItemMessageA(page, lists[l], CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry));
            entries.push_back(entry);
        }
        EXPECT_EQ(entries, expected[l]);
    }
}

// The box greys the fade-out controls while it is ticked, and the seamless test's list while it is clear.
TEST_F(page_test, the_seamless_box_greys_the_fade_out_controls_or_the_seamless_test) {
    // A test other than the first is stored, so that a list falling back to its first entry when
    // greyed would be noticed.
    open({{"seamless_test", 1}});
    // The box starts ticked, so this click clears it: the fade-out controls come alive and the
    // seamless test's list goes grey. The second click below must undo both.
    click(IDC_NO_OVERLAP_SEAMLESS);
    EXPECT_EQ(setting("no_overlap_seamless"), 0);
    EXPECT_FALSE(checked(IDC_NO_OVERLAP_SEAMLESS));
    for (const int id : fadeout_controls) EXPECT_TRUE(enabled(id)) << id;
    EXPECT_FALSE(enabled(IDC_SEAMLESS_TEST_LIST));
    EXPECT_EQ(text(IDC_SEAMLESS_TEST_LIST), "Spectrum") << "greyed, it still shows the choice";
    EXPECT_EQ(setting("seamless_test"), 1);

    click(IDC_NO_OVERLAP_SEAMLESS);
    EXPECT_EQ(setting("no_overlap_seamless"), 1);
    EXPECT_TRUE(checked(IDC_NO_OVERLAP_SEAMLESS));
    for (const int id : fadeout_controls) EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(enabled(IDC_FADEOUT_LABEL) && enabled(IDC_FADEOUT_PARAM_LABEL));
    EXPECT_TRUE(enabled(IDC_SEAMLESS_TEST_LIST));
}

// Compares the whole settings map rather than one value, which also shows that the choice touched
// no other setting.
TEST_F(page_test, a_seamless_test_chosen_is_stored_at_once) {
    open();
    const auto settings_before = dll().settings();
    choose(IDC_SEAMLESS_TEST_LIST, 1);
    auto expected = settings_before;
    expected["seamless_test"] = 1;
    EXPECT_EQ(dll().settings(), expected);
    EXPECT_EQ(text(IDC_SEAMLESS_TEST_LIST), "Spectrum");
    choose(IDC_SEAMLESS_TEST_LIST, 0);
    EXPECT_EQ(dll().settings(), settings_before);
}

TEST_F(page_test, crossfade_swaps_the_threshold_row_for_the_crossfade_row) {
    // The tail box is ticked beforehand because the crossfade mode hides it. Hiding must not clear
    // the setting, and the box must come back ticked.
    open({{"only_full_tail", 1}});
    choose(IDC_MODE_LIST, 1);
    EXPECT_EQ(setting("mode"), 1);
    EXPECT_FALSE(shown(IDC_THRESHOLD_SLIDER) || shown(IDC_THRESHOLD_LABEL) || shown(IDC_THRESHOLD_TEXT));
    EXPECT_TRUE(shown(IDC_CROSSFADE_SLIDER) && shown(IDC_CROSSFADE_LABEL) && shown(IDC_CROSSFADE_TEXT));
    EXPECT_EQ(text(IDC_CROSSFADE_TEXT), "10000");
    EXPECT_FALSE(shown(IDC_ONLY_FULL_TAIL));
    EXPECT_EQ(setting("only_full_tail"), 1);
    EXPECT_TRUE(shown(IDC_ALBUM_GAPLESS) && enabled(IDC_ALBUM_GAPLESS));

    choose(IDC_MODE_LIST, 0);
    EXPECT_EQ(setting("mode"), 0);
    EXPECT_TRUE(shown(IDC_THRESHOLD_SLIDER) && shown(IDC_THRESHOLD_LABEL) && shown(IDC_THRESHOLD_TEXT));
    EXPECT_FALSE(shown(IDC_CROSSFADE_SLIDER) || shown(IDC_CROSSFADE_LABEL) || shown(IDC_CROSSFADE_TEXT));
    EXPECT_TRUE(shown(IDC_ONLY_FULL_TAIL));
    EXPECT_TRUE(checked(IDC_ONLY_FULL_TAIL));
}

// Goes through all three curves: the S-curve shows a steepness, the dB curve a level, and the
// linear curve has no parameter and hides the row.
TEST_F(page_test, the_fade_in_curve_decides_its_parameter_row) {
    open();
    choose(IDC_FADEIN_CURVE_LIST, 2);
    EXPECT_EQ(setting("fadein_curve"), 2);
    EXPECT_TRUE(shown(IDC_FADEIN_PARAM_SLIDER) && shown(IDC_FADEIN_PARAM_TEXT) && shown(IDC_FADEIN_PARAM_LABEL));
    EXPECT_EQ(text(IDC_FADEIN_PARAM_LABEL), "Steepness:");
    EXPECT_EQ(text(IDC_FADEIN_PARAM_TEXT), "0.00");

    choose(IDC_FADEIN_CURVE_LIST, 1);
    EXPECT_EQ(text(IDC_FADEIN_PARAM_LABEL), "Fade start (dB):");
    EXPECT_EQ(text(IDC_FADEIN_PARAM_TEXT), "-0.0");

    choose(IDC_FADEIN_CURVE_LIST, 0);
    EXPECT_EQ(setting("fadein_curve"), 0);
    EXPECT_FALSE(shown(IDC_FADEIN_PARAM_SLIDER) || shown(IDC_FADEIN_PARAM_TEXT) || shown(IDC_FADEIN_PARAM_LABEL));
}

TEST_F(page_test, the_fade_out_curve_decides_its_parameter_row) {
    // With the seamless rule off the fade-out list is enabled, as it must be for a user to choose
    // in it.
    open({{"no_overlap_seamless", 0}});
    choose(IDC_FADEOUT_CURVE_LIST, 0);
    EXPECT_EQ(setting("fadeout_curve"), 0);
    EXPECT_FALSE(shown(IDC_FADEOUT_PARAM_SLIDER) || shown(IDC_FADEOUT_PARAM_TEXT) || shown(IDC_FADEOUT_PARAM_LABEL));
    choose(IDC_FADEOUT_CURVE_LIST, 2);
    EXPECT_TRUE(shown(IDC_FADEOUT_PARAM_SLIDER) && shown(IDC_FADEOUT_PARAM_TEXT) && shown(IDC_FADEOUT_PARAM_LABEL));
    EXPECT_EQ(text(IDC_FADEOUT_PARAM_LABEL), "Steepness:");
}

// Slider positions are whole numbers and the text gives them their unit: the threshold counts
// tenths, so 125 reads "12.5", lengths are shown as they are, and under the dB curve 35 reads
// "-35.0".
TEST_F(page_test, value_texts_follow_the_sliders) {
    struct row {
        int slider;
        int text;
        int pos;
        const char* shown;
    };
    const row rows[] = {
        {IDC_THRESHOLD_SLIDER, IDC_THRESHOLD_TEXT, 0, "0.0"},
        {IDC_THRESHOLD_SLIDER, IDC_THRESHOLD_TEXT, 125, "12.5"},
        {IDC_THRESHOLD_SLIDER, IDC_THRESHOLD_TEXT, 500, "50.0"},
        {IDC_BUFFER_SLIDER, IDC_BUFFER_TEXT, 10, "10"},
        {IDC_FADEOUT_SLIDER, IDC_FADEOUT_TEXT, 20000, "20000"},
        {IDC_FADEIN_SLIDER, IDC_FADEIN_TEXT, 2345, "2345"},
        {IDC_FADEOUT_PARAM_SLIDER, IDC_FADEOUT_PARAM_TEXT, 100, "-100.0"},
        {IDC_FADEOUT_PARAM_SLIDER, IDC_FADEOUT_PARAM_TEXT, 35, "-35.0"},
    };
    open({{"no_overlap_seamless", 0}});
    for (const row& r : rows) {
        SCOPED_TRACE(r.shown);
        slide(r.slider, r.pos);
        EXPECT_EQ(text(r.text), r.shown);
    }
    // The threshold was moved before four other sliders. Each of those moves stored its position
    // again, so it must still be 500.
    EXPECT_EQ(setting("threshold"), 500);
    EXPECT_EQ(setting("fadeout_param"), 35);
}

// The parameter slider runs from 0 to 100 for both curves and the curve decides how the number
// reads: 7 is "0.07" as a steepness.
TEST_F(page_test, the_s_curve_shows_the_steepness_in_hundredths) {
    open({{"fadeout_curve", 2}, {"fadein_curve", 2}});
    const std::pair<int, const char*> rows[] = {{0, "0.00"}, {7, "0.07"}, {50, "0.50"}, {100, "1.00"}};
    for (const auto& [pos, shown] : rows) {
        SCOPED_TRACE(shown);
        slide(IDC_FADEOUT_PARAM_SLIDER, pos);
        EXPECT_EQ(text(IDC_FADEOUT_PARAM_TEXT), shown);
        // The fade-in slider is sent the end-of-drag code instead of the tracking one, so the test
        // covers both notifications.
        slide(IDC_FADEIN_PARAM_SLIDER, pos, TB_ENDTRACK);
        EXPECT_EQ(text(IDC_FADEIN_PARAM_TEXT), shown);
    }
    // The same stored 100 under the level curve.
    choose(IDC_FADEOUT_CURVE_LIST, 1);
    EXPECT_EQ(text(IDC_FADEOUT_PARAM_LABEL), "Fade target (dB):");
    EXPECT_EQ(text(IDC_FADEOUT_PARAM_TEXT), "-100.0");
}

TEST_F(page_test, one_slider_movement_stores_all_seven_positions) {
    open();
    // Positions that reached the sliders without a notification, as while another slider is dragged.
    SendDlgItemMessageW(page, IDC_BUFFER_SLIDER, TBM_SETPOS, TRUE, 1234);
    SendDlgItemMessageW(page, IDC_THRESHOLD_SLIDER, TBM_SETPOS, TRUE, 77);
    SendDlgItemMessageW(page, IDC_CROSSFADE_SLIDER, TBM_SETPOS, TRUE, 4321);
    SendDlgItemMessageW(page, IDC_FADEOUT_SLIDER, TBM_SETPOS, TRUE, 555);
    SendDlgItemMessageW(page, IDC_FADEOUT_PARAM_SLIDER, TBM_SETPOS, TRUE, 12);
    SendDlgItemMessageW(page, IDC_FADEIN_PARAM_SLIDER, TBM_SETPOS, TRUE, 88);
    // The only movement the page is told of. Its handler has to read all seven sliders for the
    // values below to be stored.
    slide(IDC_FADEIN_SLIDER, 666);

    const auto s = dll().settings();
    EXPECT_EQ(s.at("buffer_ms"), 1234);
    EXPECT_EQ(s.at("threshold"), 77);
    EXPECT_EQ(s.at("crossfade_ms"), 4321);
    EXPECT_EQ(s.at("fadeout_ms"), 555);
    EXPECT_EQ(s.at("fadein_ms"), 666);
    EXPECT_EQ(s.at("fadeout_param"), 12);
    EXPECT_EQ(s.at("fadein_param"), 88);
    EXPECT_EQ(text(IDC_BUFFER_TEXT), "1234");
    EXPECT_EQ(text(IDC_THRESHOLD_TEXT), "7.7");
    EXPECT_EQ(text(IDC_CROSSFADE_TEXT), "4321");
    EXPECT_EQ(text(IDC_FADEOUT_TEXT), "555");
    EXPECT_EQ(text(IDC_FADEIN_TEXT), "666");
    // The fade-in parameter's text is not checked: the linear curve is chosen, and it hides that
    // row.
    EXPECT_EQ(text(IDC_FADEOUT_PARAM_TEXT), "-12.0");
}

// Texts come from the stored value and positions from the slider, which holds itself to its range.
// The two disagree until a slider moves and every position is stored.
TEST_F(page_test, a_stored_value_out_of_range_is_shown_unlimited_until_a_slider_moves) {
    open({{"buffer_ms", 50000}, {"threshold", -125}, {"crossfade_ms", 5}, {"fadein_param", 300}, {"fadein_curve", 2}});
    EXPECT_EQ(text(IDC_BUFFER_TEXT), "50000");
    EXPECT_EQ(text(IDC_THRESHOLD_TEXT), "-12.5");
    EXPECT_EQ(text(IDC_CROSSFADE_TEXT), "5");
    EXPECT_EQ(text(IDC_FADEIN_PARAM_TEXT), "3.00");
    // The trackbar limits what it is given: 50000 becomes 20000, -125 becomes 0, 5 becomes 10 and
    // 300 becomes 100. Opening the page stores none of this.
    EXPECT_EQ(position(IDC_BUFFER_SLIDER), 20000);
    EXPECT_EQ(position(IDC_THRESHOLD_SLIDER), 0);
    EXPECT_EQ(position(IDC_CROSSFADE_SLIDER), 10);
    EXPECT_EQ(position(IDC_FADEIN_PARAM_SLIDER), 100);
    EXPECT_EQ(setting("buffer_ms"), 50000);

    // Moving an unrelated slider is enough to replace the out-of-range settings with the limited
    // positions, and the texts follow.
    slide(IDC_FADEOUT_SLIDER, 1500);
    const auto s = dll().settings();
    EXPECT_EQ(s.at("buffer_ms"), 20000);
    EXPECT_EQ(s.at("threshold"), 0);
    EXPECT_EQ(s.at("crossfade_ms"), 10);
    EXPECT_EQ(s.at("fadein_param"), 100);
    EXPECT_EQ(s.at("fadeout_ms"), 1500);
    EXPECT_EQ(text(IDC_BUFFER_TEXT), "20000");
    EXPECT_EQ(text(IDC_THRESHOLD_TEXT), "0.0");
}

// Only a stored blob brings negative values; between -1 and 0 the whole part
// is 0 and the sign must still show.
TEST_F(page_test, a_negative_stored_value_keeps_its_sign) {
    struct row {
        const char* setting;
        int stored;
        int text;
        const char* shown;
    };
    const row rows[] = {
        {"threshold", -5, IDC_THRESHOLD_TEXT, "-0.5"},          {"threshold", -10, IDC_THRESHOLD_TEXT, "-1.0"},
        {"threshold", -125, IDC_THRESHOLD_TEXT, "-12.5"},       {"fadein_param", -7, IDC_FADEIN_PARAM_TEXT, "-0.07"},
        {"fadein_param", -150, IDC_FADEIN_PARAM_TEXT, "-1.50"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shown);
        // The S-curve is set in each row because it shows the fade-in parameter, in hundredths: -7
        // reads "-0.07", where -5 tenths of threshold reads "-0.5".
        open({{r.setting, r.stored}, {"fadein_curve", 2}});
        EXPECT_EQ(text(r.text), r.shown);
        DestroyWindow(parent);
        // The next open() makes a new parent. Clearing the handle also keeps TearDown from
        // destroying this one a second time after the last row.
        parent = nullptr;
    }
}

TEST_F(page_test, each_box_toggles_its_setting_and_shows_it) {
    const std::pair<int, const char*> boxes[] = {
        {IDC_POWER, "enabled"},
        {IDC_TAG_OVERRIDE, "tag_override"},
        {IDC_NO_OVERLAP_SEAMLESS, "no_overlap_seamless"},
        {IDC_EMPTY_BUFFER, "empty_buffer"},
        {IDC_CD_ALIGN, "cd_align"},
        {IDC_ONLY_FULL_TAIL, "only_full_tail"},
        {IDC_ALBUM_GAPLESS, "album_gapless"},
    };
    // The seamless rule must be off for the tail box to be enabled. The loop clicks each box
    // twice, so the rule is off again when the tail box has its turn.
    open({{"no_overlap_seamless", 0}});
    for (const auto& [id, name] : boxes) {
        SCOPED_TRACE(name);
        const int before = setting(name);
        click(id);
        // These settings are switches holding 0 or 1, so `!before` is the exact value expected
        // after one click.
        EXPECT_EQ(setting(name), !before);
        EXPECT_EQ(checked(id), !before);
        click(id);
        EXPECT_EQ(setting(name), before);
        EXPECT_EQ(checked(id), before != 0);
    }
}

// Hidden controls count too: the mode decides which rows show, and the preset controls could one day.
// A list counts with its closed field, the part that stays on the page.
TEST_F(page_test, no_control_covers_another_and_each_stays_on_the_page) {
    open();
    RECT page_area{};
    GetClientRect(page, &page_area);
    // Gives a control's rectangle in the page's client coordinates. GetWindowRect answers in
    // screen coordinates, and the null source window tells MapWindowPoints so; the RECT is passed
    // as its two corner points.
    const auto placed = [&](HWND c) {
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    const auto named = [](HWND c) {
        return testing::Message() << "control " << GetDlgCtrlID(c) << " \"" << window_text(c) << "\"";
    };
    const std::vector<HWND> controls = children_in_order(page);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const RECT r = placed(controls[i]);
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= page_area.right && r.bottom <= page_area.bottom)
            << named(controls[i]) << " at " << r.left << "," << r.top << " " << r.right << "," << r.bottom;
        // Starting after i compares each pair once and never a control with itself.
        for (std::size_t k = i + 1; k < controls.size(); ++k) {
            const RECT other = placed(controls[k]);
            RECT common{};
            // Right and bottom edges lie outside a rectangle, so controls that only touch do not
            // intersect. A slider at 102 with width 138 ends at 240, just where its value text
            // begins.
            EXPECT_FALSE(IntersectRect(&common, &r, &other)) << named(controls[i]) << " and " << named(controls[k]);
        }
    }
}

TEST_F(page_test, power_changes_its_setting_and_no_other_control) {
    open();
    const auto controls_before = all_controls();
    auto settings_before = dll().settings();
    click(IDC_POWER);
    auto controls_after = all_controls();
    ASSERT_EQ(controls_after.size(), controls_before.size());
    EXPECT_EQ(controls_after[13].check, BST_UNCHECKED);  // "Power" is control 13
    // The one expected change is put back, so that everything else can be compared in one step.
    controls_after[13].check = controls_before[13].check;
    EXPECT_EQ(controls_after, controls_before);
    settings_before["enabled"] = 0;
    EXPECT_EQ(dll().settings(), settings_before);
}

TEST_F(page_test, a_list_index_naming_no_entry_leaves_the_list_unselected) {
    // Each index lies just past its list: the curves have 0 to 2, the modes and the seamless tests
    // 0 and 1.
    open({{"fadeout_curve", 3}, {"mode", 2}, {"no_overlap_seamless", 0}, {"seamless_test", 2}});
    EXPECT_EQ(selection(IDC_FADEOUT_CURVE_LIST), CB_ERR);
    EXPECT_EQ(selection(IDC_MODE_LIST), CB_ERR);
    EXPECT_EQ(selection(IDC_SEAMLESS_TEST_LIST), CB_ERR);
    // No curve name: the parameter row keeps what the template gave it.
    EXPECT_EQ(text(IDC_FADEOUT_PARAM_LABEL), "dummy");
    // "dummy" and "6" are the texts that page_template lists for these two controls.
    EXPECT_EQ(text(IDC_FADEOUT_PARAM_TEXT), "6");
    EXPECT_TRUE(shown(IDC_FADEOUT_PARAM_SLIDER));
    // No mode: both rows as the template has them.
    EXPECT_TRUE(shown(IDC_THRESHOLD_SLIDER) && shown(IDC_CROSSFADE_SLIDER) && shown(IDC_ONLY_FULL_TAIL));

    // A valid choice has to bring the row back to life after the unknown index.
    choose(IDC_FADEOUT_CURVE_LIST, 2);
    EXPECT_EQ(setting("fadeout_curve"), 2);
    EXPECT_EQ(text(IDC_FADEOUT_PARAM_LABEL), "Steepness:");
}

// A list that merely drops down, a command id with no control on the page and the hidden preset
// button must all pass without effect. The snapshots cover both the controls and the stored
// settings.
TEST_F(page_test, other_commands_and_notifications_change_nothing) {
    open();
    const auto controls_before = all_controls();
    const auto settings_before = dll().settings();
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_MODE_LIST, CBN_DROPDOWN),
                 reinterpret_cast<LPARAM>(item(IDC_MODE_LIST)));
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_PRESET_NEW, BN_CLICKED), 0);
    EXPECT_EQ(all_controls(), controls_before);
    EXPECT_EQ(dll().settings(), settings_before);
}

TEST_F(page_test, a_page_that_cannot_be_created_is_no_window) {
    // The handle names no window, so the dialog cannot be created, and the service must report
    // that as null.
    EXPECT_EQ(page_service->create_page(reinterpret_cast<window_handle>(static_cast<ULONG_PTR>(0xdead0))), nullptr);
}

// Template 116, control by control, as it is written down for the page.
struct template_control {
    // Controls that the page never addresses share the id -1, so they can be told apart only by
    // their place in the table.
    int id;
    const char* cls;
    DWORD style;
    // In dialog units, which scale with the dialog's font, not in pixels.
    short x, y, w, h;
    const char* text;
};

// These style sets are compared bit for bit with the template and, for most controls, with the
// built window, so each must name every bit, WS_CHILD and WS_VISIBLE included.
constexpr DWORD label = WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP;
constexpr DWORD value = WS_CHILD | WS_VISIBLE | SS_CENTER | SS_SUNKEN | WS_GROUP;
constexpr DWORD value_c = value | SS_CENTERIMAGE;
constexpr DWORD slider = WS_CHILD | WS_VISIBLE | TBS_HORZ | WS_TABSTOP;
constexpr DWORD check = WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD check_m = check | BS_MULTILINE;
// Without the AUTO style a click does not change the mark by itself: the page has to set it. The
// other boxes toggle on their own.
constexpr DWORD plain_check_m = WS_CHILD | WS_VISIBLE | BS_CHECKBOX | BS_MULTILINE | WS_TABSTOP;
constexpr DWORD list = WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;

// The order is that of the template's items and of the page's child windows, and tests index into
// it: "Power" has to stay at index 13. The preset controls lack WS_VISIBLE, which keeps them
// hidden.
const template_control page_template[40] = {
    {-1, "Static", label, 14, 53, 88, 8, "Buffer length (ms):"},
    {1000, "msctls_trackbar32", slider, 102, 52, 138, 11, "Slider1"},
    {1001, "Static", value, 240, 51, 40, 11, "2000"},
    // Two lines high rather than 11: its text wraps in fonts slightly wider than Tahoma.
    {1016, "Static", label, 14, 80, 87, 17, "Threshold (rms drop in dB):"},
    {1004, "msctls_trackbar32", slider, 102, 81, 138, 11, "Slider1"},
    {1005, "Static", value_c, 240, 81, 40, 10, "6"},
    {1006, "Button", check_m, 103, 244, 76, 28, "Disable track overlapping on seamless transition"},
    {1007, "msctls_trackbar32", slider, 102, 155, 138, 11, "Slider1"},
    {1008, "Static", value, 240, 154, 40, 10, "6"},
    {1011, "Button", plain_check_m, 14, 240, 67, 36, "Empty buffer up to overlap point on track change"},
    {1012, "Button", check_m, 186, 239, 94, 38, "Adjust track length to Audio CD blocksize (588 Samples)"},
    {1021, "ComboBox", list, 102, 27, 64, 42, ""},
    {-1, "Static", label, 78, 29, 24, 8, "Mode:"},
    {1023, "Button", check, 14, 8, 35, 11, "Power"},
    {1009, "msctls_trackbar32", slider, 102, 102, 138, 11, ""},
    {1013, "Static", value_c, 240, 101, 40, 10, "6"},
    {1017, "Static", label, 14, 99, 87, 12, "Crossfade length (ms):"},
    {1024, "ComboBox", list, 102, 135, 75, 47, ""},
    {-1, "Static", label, 14, 138, 88, 8, "Fade-out curve:"},
    {1025, "Static", label, 14, 155, 88, 8, "Fade-out length (ms):"},
    {1010, "msctls_trackbar32", slider, 102, 210, 138, 11, ""},
    {1014, "Static", value, 240, 210, 40, 10, "6"},
    {1026, "ComboBox", list, 102, 191, 69, 47, ""},
    {-1, "Static", label, 14, 193, 88, 8, "Fade-in curve:"},
    {1027, "Static", label, 14, 210, 88, 8, "Fade-in length (ms):"},
    {1028, "Button", check_m, 204, 24, 76, 19, "Override mode with MERIVANE-tag"},
    {1020, "msctls_trackbar32", slider, 102, 171, 138, 11, ""},
    {1022, "Static", value, 240, 171, 40, 10, "6"},
    {1029, "Static", label, 14, 171, 88, 8, "dummy"},
    {1030, "msctls_trackbar32", slider, 102, 226, 138, 11, ""},
    {1031, "Static", value, 240, 226, 40, 10, "6"},
    {1032, "Static", label, 14, 226, 88, 8, "Steepness:"},
    {1033, "Button", check_m, 183, 134, 97, 17, "Only apply when there's audio up to the end"},
    {1034, "ComboBox", WS_CHILD | CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP, 102, 7, 138, 68, ""},
    {1035, "Button", WS_CHILD | BS_PUSHBUTTON | WS_TABSTOP, 243, 7, 32, 11, "New"},
    {1037, "Button", WS_CHILD | BS_PUSHBUTTON | WS_TABSTOP, 277, 7, 32, 11, "Delete"},
    {-1, "Static", WS_CHILD | SS_LEFT | WS_GROUP, 73, 9, 24, 8, "Preset:"},
    {1038, "Button", check_m, 14, 116, 266, 16, "Keep albums gapless (no fade or overlap between tracks of one album)"},
    {-1, "Static", label, 103, 282, 52, 8, "Seamless test:"},
    {1039, "ComboBox", list, 157, 280, 60, 42, ""},
};

// Value texts that every refresh writes, whatever the settings.
bool always_refreshed(int id) {
    // The built dialog no longer has the template's text in these, so the comparison skips it. The
    // parameter texts are not among them: with no curve chosen they keep what the template gave.
    return id == IDC_BUFFER_TEXT || id == IDC_THRESHOLD_TEXT || id == IDC_CROSSFADE_TEXT || id == IDC_FADEOUT_TEXT ||
           id == IDC_FADEIN_TEXT;
}

// The dialog as the dialog manager built it. Stored settings that name no mode,
// no curve and no seamless test, with the seamless rule off, leave every control
// as the template made it: shown or hidden, enabled, with its own text; only the
// seamless test's list is greyed, as it is whenever the rule is off.
TEST_F(page_test, the_template_builds_the_specified_controls) {
    open({{"mode", 7}, {"fadeout_curve", 9}, {"fadein_curve", -1}, {"no_overlap_seamless", 0}, {"seamless_test", 5}});

    // The template's size in dialog units. MapDialogRect turns it into pixels with the dialog's
    // own font, so the test holds whatever that font measures.
    RECT size{0, 0, 315, 295};
    MapDialogRect(page, &size);
    RECT client{};
    GetClientRect(page, &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    const std::vector<HWND> controls = children_in_order(page);
    // Fatal on a mismatch, because the loop below indexes the child windows with the table's
    // index.
    ASSERT_EQ(controls.size(), std::size(page_template));
    for (std::size_t i = 0; i < std::size(page_template); ++i) {
        const template_control& want = page_template[i];
        const HWND c = controls[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " id " << want.id);
        EXPECT_EQ(GetDlgCtrlID(c), want.id);
        // Window class names ignore case, and the system may report another spelling than the
        // table uses.
        EXPECT_EQ(lstrcmpiA(class_name(c).c_str(), want.cls), 0) << class_name(c);
        EXPECT_EQ(IsWindowEnabled(c) != FALSE, want.id != IDC_SEAMLESS_TEST_LIST);
        if (!always_refreshed(want.id)) {
            EXPECT_EQ(window_text(c), want.text);
        }

        // Position and size map separately, as the dialog manager maps them.
        RECT origin{want.x, want.y, want.w, want.h};
        // Width and height are passed as right and bottom and mapped on their own. Each value is
        // rounded separately, so mapping the far edge and subtracting could differ by a pixel.
        MapDialogRect(page, &origin);
        RECT actual{};
        GetWindowRect(c, &actual);
        MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual.left, origin.left);
        EXPECT_EQ(actual.top, origin.top);
        EXPECT_EQ(actual.right - actual.left, origin.right);

        // Whether it is greyed was checked above.
        const auto style = static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE)) & ~static_cast<DWORD>(WS_DISABLED);
        if (lstrcmpiA(want.cls, "ComboBox") == 0) {
            // A combo box hands its scroll bar to the list that drops down, and
            // sizes its closed field itself: the template's height is the
            // dropped-down one (checked on the template itself below).
            EXPECT_EQ(style, want.style & ~WS_VSCROLL) << std::hex << style;
        } else {
            EXPECT_EQ(style, want.style) << std::hex << style;
            EXPECT_EQ(actual.bottom - actual.top, origin.bottom);
        }
    }
}

// The template's own bytes: the extended dialog header and every item, for
// what the built dialog does not show back (font, combo box heights and styles).
TEST_F(page_test, the_template_is_an_extended_child_dialog_in_tahoma) {
    // Reads the resource from front to back with small readers that share the offset `at`. Every
    // field must be consumed in its order even where its value matters little, or all that follows
    // is read from the wrong place.
    const auto module = static_cast<HMODULE>(dll().handle());
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDD_MERIVANE_PAGE), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    ASSERT_NE(found, nullptr);
    const auto* t = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(t, nullptr);
    const std::size_t bytes = SizeofResource(module, found);
    std::size_t at = 0;
    // Reads a little-endian 16-bit value: bytes 34 12 give 0x1234. Past the end it returns a
    // filler without touching memory, and `at` still moves on, so a short resource fails the
    // checks instead of being overrun.
    auto word = [&] {
        const unsigned v = at + 2 <= bytes ? static_cast<unsigned>(t[at] | t[at + 1] << 8) : 0xdeadu;
        at += 2;
        return v;
    };
    auto dword = [&] { return word() | word() << 16; };
    auto text = [&] {
        std::string s;
        // Ends at the terminating zero, or once `at` has passed the end, since the filler from
        // word() is not zero. Keeping one byte per character is enough for the plain ASCII texts
        // here.
        for (unsigned c = word(); c && at <= bytes; c = word()) s += static_cast<char>(c);
        return s;
    };
    // A class or title: text, or 0xffff and an ordinal.
    auto name = [&] {
        if (at + 2 <= bytes && (t[at] | t[at + 1] << 8) == 0xffff) {
            at += 2;
            return std::string("#") + std::to_string(word());
        }
        return text();
    };

    EXPECT_EQ(word(), 1u);       // version
    EXPECT_EQ(word(), 0xffffu);  // extended template
    EXPECT_EQ(dword(), 0u);      // help id
    EXPECT_EQ(dword(), 0u);      // extended style
    EXPECT_EQ(dword(), static_cast<unsigned>(WS_CHILD | DS_SETFONT));
    // Fatal on a mismatch, because the loop below reads one item for each row of the table.
    ASSERT_EQ(word(), std::size(page_template));
    EXPECT_EQ(word(), 0u);  // x
    EXPECT_EQ(word(), 0u);  // y
    EXPECT_EQ(word(), 315u);
    EXPECT_EQ(word(), 295u);
    EXPECT_EQ(word(), 0u);  // no menu
    EXPECT_EQ(word(), 0u);  // no window class
    EXPECT_EQ(text(), "");  // title
    EXPECT_EQ(word(), 8u);  // points
    EXPECT_EQ(word(), 0u);  // weight
    // Italic and character set are single bytes, unlike the words around them, so they are read
    // without word().
    EXPECT_EQ(t[at++], 0);  // not italic
    EXPECT_EQ(t[at++], 0);  // character set
    EXPECT_EQ(text(), "Tahoma");

    for (const template_control& want : page_template) {
        SCOPED_TRACE(want.text);
        // Each item starts on a 4-byte boundary: an offset of 70 moves to 72, and 72 stays.
        at = (at + 3) & ~std::size_t{3};
        // The fixed part of an item is 24 bytes: help id, extended style and style take 12, the
        // rectangle 8 and the id 4.
        ASSERT_LE(at + 24, bytes);
        EXPECT_EQ(dword(), 0u);  // help id
        EXPECT_EQ(dword(), 0u);  // extended style
        EXPECT_EQ(dword(), want.style);
        // A braced list is evaluated from left to right, so the four reads come in the order x, y,
        // width, height. Function arguments would not promise that.
        const short rect[4] = {static_cast<short>(word()), static_cast<short>(word()), static_cast<short>(word()),
                               static_cast<short>(word())};
        EXPECT_EQ(rect[0], want.x);
        EXPECT_EQ(rect[1], want.y);
        EXPECT_EQ(rect[2], want.w);
        EXPECT_EQ(rect[3], want.h);
        // The id takes 32 bits here; the cast turns 0xffffffff back into the table's -1.
        EXPECT_EQ(static_cast<int>(dword()), want.id);
        const std::string cls = name();
        // A template may name a predefined class by text or by its ordinal, and either form is
        // accepted. The trackbar class has no ordinal and must be spelled out.
        const char* ordinal = lstrcmpiA(want.cls, "Button") == 0     ? "#128"
                              : lstrcmpiA(want.cls, "Static") == 0   ? "#130"
                              : lstrcmpiA(want.cls, "ComboBox") == 0 ? "#133"
                                                                     : "";
        EXPECT_TRUE(lstrcmpiA(cls.c_str(), want.cls) == 0 || cls == ordinal) << cls;
        EXPECT_EQ(name(), want.text);
        // The count says how many bytes of creation data follow. The right side of += is evaluated
        // first, so `at` is already past the count when the bytes are added.
        at += word();  // creation data
    }
}

// Adds the menu commands to the page fixture, so that a test can run a command while the page is
// open.
class menu_through_dll_test : public page_test {
protected:
    void SetUp() override {
        // The base goes first: it marks the services as not ready and clears the host's counters,
        // and the lines below then build on that state.
        page_test::SetUp();
        commands = dll().service<mainmenu_commands>(mainmenu_commands_class);
        ASSERT_NE(commands, nullptr);
        // Menu tests may never call open(), so the values at first start are stored here.
        dll().set_settings();
        dll().entry().set_services_ready(true);
    }
    mainmenu_commands* commands = nullptr;
    // Counts the references held on it; the tests want the count back at 0 once a command has run,
    // which shows that nobody keeps the callback.
    counting_callback callback;
};

TEST_F(menu_through_dll_test, the_group_is_the_merivane_submenu) {
    auto* group = dll().service<mainmenu_group_popup>(mainmenu_group_class);
    ASSERT_NE(group, nullptr);
    service_base* popup = nullptr;
    // The group must also answer to the popup interface, not merely be found under the group
    // class.
    EXPECT_TRUE(group->query_interface(popup, mainmenu_group_popup_class));
    recording_text title;
    group->display_text(title);
    EXPECT_EQ(title.text, "Merivane");
    // The commands name their group by this GUID; if the two differed, they would not belong to
    // this submenu.
    EXPECT_EQ(commands->parent_group_guid(), group->group_guid());
}

TEST_F(menu_through_dll_test, settings_opens_the_page_in_the_host) {
    commands->run_command(4, &callback);
    EXPECT_EQ(host().ui.opens, 1);
    EXPECT_EQ(host().ui.opened, page_id);
    EXPECT_EQ(host().ui.opened, page_service->page_guid());
    // Both counts back at 0 show that what the command took for the call was given back.
    EXPECT_EQ(host().ui.references, 0);
    EXPECT_EQ(callback.references, 0);
    EXPECT_EQ(host().main_thread_questions, 1);
}

TEST_F(menu_through_dll_test, a_failed_lookup_changes_nothing_and_releases_the_callback) {
    const auto before = dll().settings();
    // Three ways for the host's page opener to be unavailable: none registered, two registered, or
    // one that cannot be created. The command must give up quietly in each.
    for (const ui_registry r : {ui_registry::none, ui_registry::two, ui_registry::creation_fails}) {
        host().registry = r;
        counting_callback cb;
        commands->run_command(4, &cb);
        EXPECT_EQ(cb.references, 0);
        EXPECT_EQ(host().ui.opens, 0);
        EXPECT_EQ(host().ui.references, 0);
    }
    EXPECT_EQ(dll().settings(), before);
}

TEST_F(menu_through_dll_test, off_the_main_thread_nothing_changes) {
    const auto before = dll().settings();
    for (std::uint32_t index = 0; index < 6; ++index) {
        counting_callback cb;
        // Each command is run from another thread, where it must release its callback and do
        // nothing else.
        run_on_other_thread([&] { commands->run_command(index, &cb); });
        EXPECT_EQ(cb.references, 0) << index;
    }
    EXPECT_EQ(dll().settings(), before);
    EXPECT_EQ(host().ui.opens, 0);
    // One question to the host for each of the six commands: each asks whether it is on the main
    // thread, even when it then refuses.
    EXPECT_EQ(host().main_thread_questions, 6);

    // The same command on the main thread does take effect, so it was the thread that held it back
    // above.
    commands->run_command(0, &callback);
    EXPECT_EQ(dll().setting("enabled"), 0);
    EXPECT_EQ(callback.references, 0);
}

TEST_F(menu_through_dll_test, keep_albums_gapless_carries_the_setting_and_toggles_it) {
    EXPECT_EQ(commands->command_count(), 6u);
    const auto state = [&](std::uint32_t index) {
        // Filled with a marker beforehand, so that a call that leaves the flags unwritten cannot
        // pass for one that cleared them.
        std::uint32_t flags = 0xdeadbeef;
        recording_text name;
        EXPECT_TRUE(commands->display_state(index, name, flags));
        return std::make_pair(flags, name.text);
    };
    EXPECT_EQ(state(5), std::make_pair(mainmenu_commands::flag_checked, std::string("Keep albums gapless")));
    recording_text description;
    EXPECT_FALSE(commands->command_description(5, description));

    commands->run_command(5, &callback);
    EXPECT_EQ(setting("album_gapless"), 0);
    EXPECT_EQ(state(5).first, 0u);
    EXPECT_EQ(callback.references, 0);
    // The callback is optional: a null one must still toggle the setting.
    commands->run_command(5, nullptr);
    EXPECT_EQ(setting("album_gapless"), 1);
    EXPECT_EQ(state(5).first, mainmenu_commands::flag_checked);

    // Index 6 is one past the last command. It has no GUID, no name and no flags, and running it
    // changes nothing.
    EXPECT_EQ(commands->command_guid(6), null_guid);
    EXPECT_EQ(state(6), std::make_pair(0u, std::string()));
    const auto before = dll().settings();
    commands->run_command(6, nullptr);
    EXPECT_EQ(dll().settings(), before);
}

TEST_F(menu_through_dll_test, an_open_page_shows_a_menu_change_at_its_next_refresh) {
    open();
    ASSERT_TRUE(checked(IDC_POWER));
    commands->run_command(2, &callback);  // "Disable"
    EXPECT_EQ(setting("enabled"), 0);
    // The setting has changed, but nothing tells the open page, so its box still shows the old
    // tick.
    EXPECT_TRUE(checked(IDC_POWER));

    std::uint32_t flags = 0;
    recording_text name;
    commands->display_state(2, name, flags);
    EXPECT_EQ(flags, mainmenu_commands::flag_checked);

    // The click toggles the stored 0 to 1 rather than following the box, which was ticked already
    // and would have gone clear. The refresh after it then brings the tick back in line with the
    // setting.
    click(IDC_POWER);
    EXPECT_EQ(setting("enabled"), 1);
    EXPECT_TRUE(checked(IDC_POWER));
}

}  // namespace
