#include "ui/preferences_page.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstring>
#include <initializer_list>

#include "module/component_state.h"
#include "player_api/shared_api.h"
#include "settings/settings.h"
#include "ui/page_resource.h"
#endif

bool config_vorlend::query_interface(service_base*& out, const guid& cls) {
    if (!(cls == preferences_page_class)) return false;
    service_assign(out, static_cast<service_base*>(this));
    return true;
}

guid config_vorlend::parent_page_guid() {
    return guid{0x67508677, 0xcfcc, 0x4a1c, {0x92, 0x1c, 0x49, 0xb3, 0x9c, 0xc5, 0xb9, 0x86}};
}

#ifdef _WIN32

namespace {

// A slider's range is its setting's (`setting_entries`), which --set checks too.
struct slider_binding {
    int id;
    cfg_int_t<int>& setting;
};

// Also the order in which a slider movement stores the positions.
const slider_binding sliders[] = {
    {IDC_BUFFER_SLIDER, cfg_buffer_ms},          {IDC_THRESHOLD_SLIDER, cfg_threshold},
    {IDC_CROSSFADE_SLIDER, cfg_crossfade_ms},    {IDC_FADEOUT_SLIDER, cfg_fadeout_ms},
    {IDC_FADEIN_SLIDER, cfg_fadein_ms},          {IDC_FADEOUT_PARAM_SLIDER, cfg_fadeout_param},
    {IDC_FADEIN_PARAM_SLIDER, cfg_fadein_param},
};

struct box_binding {
    int id;
    cfg_int_t<bool>& setting;
    bool refreshes;  ///< the box changes what other controls show
};

const box_binding boxes[] = {
    {IDC_POWER, cfg_enabled, false},
    {IDC_TAG_OVERRIDE, cfg_tag_override, false},
    {IDC_NO_OVERLAP_SEAMLESS, cfg_no_overlap_seamless, true},
    {IDC_EMPTY_BUFFER, cfg_empty_buffer, false},
    {IDC_CD_ALIGN, cfg_cd_align, false},
    {IDC_ONLY_FULL_TAIL, cfg_only_full_tail, false},
    {IDC_ALBUM_GAPLESS, cfg_album_gapless, false},
};

struct list_binding {
    int id;
    const char* const* names;  ///< ended by ""
    cfg_int_t<int>& setting;
};

const list_binding lists[] = {
    {IDC_MODE_LIST, mode_names, cfg_mode},
    {IDC_FADEOUT_CURVE_LIST, fadeout_curve_names, cfg_fadeout_curve},
    {IDC_FADEIN_CURVE_LIST, fadein_curve_names, cfg_fadein_curve},
    {IDC_SEAMLESS_TEST_LIST, seamless_test_names, cfg_seamless_test},
};

struct parameter_row {
    int slider;
    int text;
    int label;
    const char* level_label;  ///< the label under "Const dB/s"
};

const parameter_row fadeout_row{IDC_FADEOUT_PARAM_SLIDER, IDC_FADEOUT_PARAM_TEXT, IDC_FADEOUT_PARAM_LABEL,
                                "Fade target (dB):"};
const parameter_row fadein_row{IDC_FADEIN_PARAM_SLIDER, IDC_FADEIN_PARAM_TEXT, IDC_FADEIN_PARAM_LABEL,
                               "Fade start (dB):"};

// Greyed while the seamless rule keeps the fade-out from being applied; the labels stay readable.
const int fadeout_controls[] = {IDC_ONLY_FULL_TAIL,       IDC_FADEOUT_CURVE_LIST, IDC_FADEOUT_SLIDER,
                                IDC_FADEOUT_PARAM_SLIDER, IDC_FADEOUT_TEXT,       IDC_FADEOUT_PARAM_TEXT};

// Byte for byte: lstrcmp would compare by the user's collation.
bool is_name(const char* name, const char* literal) { return std::strcmp(name, literal) == 0; }

void set_integer_text(HWND window, int id, int v) {
    char text[16];
    wsprintfA(text, "%i", v);
    uSetDlgItemText(window, id, text);
}

// `v` in units of 1/scale (scale 10 or 100) as whole.fraction. The fraction is
// taken without its sign, so that only the whole part carries it; between -1
// and 0 the whole part is 0 and the sign has to be written out.
void set_fixed_text(HWND window, int id, int v, int scale) {
    const int whole = v / scale;
    const int fraction = v % scale < 0 ? -(v % scale) : v % scale;
    const bool lost_sign = v < 0 && whole == 0;
    char text[24];
    if (scale == 10)
        wsprintfA(text, lost_sign ? "-%i.%01i" : "%i.%01i", whole, fraction);
    else
        wsprintfA(text, lost_sign ? "-%i.%02i" : "%i.%02i", whole, fraction);
    uSetDlgItemText(window, id, text);
}

void show_controls(HWND window, std::initializer_list<int> ids, bool visible) {
    for (const int id : ids) ShowWindow(GetDlgItem(window, id), visible ? SW_SHOW : SW_HIDE);
}

void refresh_parameter_text(HWND window, const parameter_row& row, const char* curve, int v) {
    if (is_name(curve, "Const dB/s")) {
        // The parameter is a level in whole dB below full scale, shown in tenths.
        const long long tenths = static_cast<long long>(v) * 100 / 10;
        char text[32];
        wsprintfA(text, "-%i.%01i", static_cast<int>(tenths / 10), static_cast<int>(tenths % 10));
        uSetDlgItemText(window, row.label, row.level_label);
        uSetDlgItemText(window, row.text, text);
    } else if (is_name(curve, "S-curve")) {
        uSetDlgItemText(window, row.label, "Steepness:");
        set_fixed_text(window, row.text, v, 100);
    }
}

void refresh_parameter_visibility(HWND window, const parameter_row& row, const char* curve) {
    if (is_name(curve, "S-curve") || is_name(curve, "Const dB/s"))
        show_controls(window, {row.slider, row.text, row.label}, true);
    else if (is_name(curve, "Linear"))
        show_controls(window, {row.slider, row.text, row.label}, false);
}

void refresh_controls(HWND window) {
    set_integer_text(window, IDC_BUFFER_TEXT, cfg_buffer_ms);
    set_fixed_text(window, IDC_THRESHOLD_TEXT, cfg_threshold, 10);
    set_integer_text(window, IDC_CROSSFADE_TEXT, cfg_crossfade_ms);
    set_integer_text(window, IDC_FADEOUT_TEXT, cfg_fadeout_ms);
    set_integer_text(window, IDC_FADEIN_TEXT, cfg_fadein_ms);

    const char* fadeout_curve = table_name(fadeout_curve_names, cfg_fadeout_curve);
    const char* fadein_curve = table_name(fadein_curve_names, cfg_fadein_curve);
    refresh_parameter_text(window, fadeout_row, fadeout_curve, cfg_fadeout_param);
    refresh_parameter_text(window, fadein_row, fadein_curve, cfg_fadein_param);
    refresh_parameter_visibility(window, fadein_row, fadein_curve);
    refresh_parameter_visibility(window, fadeout_row, fadeout_curve);

    for (const box_binding& box : boxes) CheckDlgButton(window, box.id, box.setting ? BST_CHECKED : BST_UNCHECKED);

    const int mode = cfg_mode;
    if (mode == 0 || mode == 1) {
        const bool crossfade = mode == 1;
        show_controls(window, {IDC_THRESHOLD_SLIDER, IDC_THRESHOLD_LABEL, IDC_THRESHOLD_TEXT}, !crossfade);
        show_controls(window, {IDC_CROSSFADE_SLIDER, IDC_CROSSFADE_LABEL, IDC_CROSSFADE_TEXT}, crossfade);
        show_controls(window, {IDC_ONLY_FULL_TAIL}, !crossfade);
    }

    const bool seamless_rule = cfg_no_overlap_seamless;
    for (const int id : fadeout_controls) EnableWindow(GetDlgItem(window, id), !seamless_rule);
    // The seamless test is made only under the seamless rule.
    EnableWindow(GetDlgItem(window, IDC_SEAMLESS_TEST_LIST), seamless_rule);
}

void init_controls(HWND window) {
    for (const slider_binding& slider : sliders) {
        const setting_entry& entry = entry_of(slider.setting);
        SendDlgItemMessageW(window, slider.id, TBM_SETRANGE, FALSE, MAKELPARAM(entry.lowest, entry.highest));
        SendDlgItemMessageW(window, slider.id, TBM_SETPOS, TRUE, slider.setting.get());
    }
    for (const list_binding& list : lists) {
        for (const char* const* name = list.names; **name; ++name)
            uSendDlgItemMessageText(window, list.id, CB_ADDSTRING, 0, *name);
        // An index naming no entry leaves the list without a selection.
        SendDlgItemMessageW(window, list.id, CB_SETCURSEL, static_cast<WPARAM>(list.setting.get()), 0);
    }
    refresh_controls(window);
}

void on_command(HWND window, int id, int notification) {
    for (const box_binding& box : boxes) {
        if (box.id != id) continue;
        // The setting decides the mark, whether or not the platform already flipped an automatic box.
        box.setting = !box.setting;
        CheckDlgButton(window, id, box.setting ? BST_CHECKED : BST_UNCHECKED);
        if (box.refreshes) refresh_controls(window);
        return;
    }
    for (const list_binding& list : lists) {
        if (list.id != id || notification != CBN_SELCHANGE) continue;
        list.setting = static_cast<int>(SendDlgItemMessageW(window, id, CB_GETCURSEL, 0, 0));
        refresh_controls(window);
        return;
    }
}

void on_slider_moved(HWND window) {
    // Every slider is stored, so a value that only a stored blob could put
    // outside a slider's range gets the slider's limited position.
    for (const slider_binding& slider : sliders)
        slider.setting = static_cast<int>(SendDlgItemMessageW(window, slider.id, TBM_GETPOS, 0, 0));
    refresh_controls(window);
}

INT_PTR CALLBACK page_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            init_controls(window);
            return TRUE;
        case WM_COMMAND:
            on_command(window, LOWORD(wparam), HIWORD(wparam));
            return FALSE;
        case WM_HSCROLL:
            on_slider_moved(window);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

window_handle config_vorlend::create_page(window_handle parent) {
    // The trackbar class lives in comctl32 and exists only once registered.
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_BAR_CLASSES};
    InitCommonControlsEx(&classes);
    return CreateDialogParamW(static_cast<HINSTANCE>(component_module_instance()), MAKEINTRESOURCEW(IDD_MERIVANE_PAGE),
                              static_cast<HWND>(parent), page_dialog_proc, 0);
}

#else

// Only Windows has the dialog; elsewhere there is no window to give.
window_handle config_vorlend::create_page(window_handle) { return nullptr; }

#endif
