#pragma once
// Resource identifiers of the preferences page. Plain macros: the resource
// compiler reads this file as well as the C++ compiler.

#define IDD_MERIVANE_PAGE 116  ///< the page's dialog template

#define IDC_BUFFER_SLIDER 1000         ///< slider of `cfg_buffer_ms`
#define IDC_BUFFER_TEXT 1001           ///< buffer length value text
#define IDC_THRESHOLD_SLIDER 1004      ///< slider of `cfg_threshold`
#define IDC_THRESHOLD_TEXT 1005        ///< threshold value text
#define IDC_NO_OVERLAP_SEAMLESS 1006   ///< box of `cfg_no_overlap_seamless`
#define IDC_FADEOUT_SLIDER 1007        ///< slider of `cfg_fadeout_ms`
#define IDC_FADEOUT_TEXT 1008          ///< fade-out length value text
#define IDC_CROSSFADE_SLIDER 1009      ///< slider of `cfg_crossfade_ms`
#define IDC_FADEIN_SLIDER 1010         ///< slider of `cfg_fadein_ms`
#define IDC_EMPTY_BUFFER 1011          ///< box of `cfg_empty_buffer`
#define IDC_CD_ALIGN 1012              ///< box of `cfg_cd_align`
#define IDC_CROSSFADE_TEXT 1013        ///< crossfade length value text
#define IDC_FADEIN_TEXT 1014           ///< fade-in length value text
#define IDC_THRESHOLD_LABEL 1016       ///< label of the threshold row
#define IDC_CROSSFADE_LABEL 1017       ///< label of the crossfade row
#define IDC_FADEOUT_PARAM_SLIDER 1020  ///< slider of `cfg_fadeout_param`
#define IDC_MODE_LIST 1021             ///< list of `cfg_mode`
#define IDC_FADEOUT_PARAM_TEXT 1022    ///< fade-out parameter value text
#define IDC_POWER 1023                 ///< box of `cfg_enabled`
#define IDC_FADEOUT_CURVE_LIST 1024    ///< list of `cfg_fadeout_curve`
#define IDC_FADEOUT_LABEL 1025         ///< label of the fade-out length row
#define IDC_FADEIN_CURVE_LIST 1026     ///< list of `cfg_fadein_curve`
#define IDC_FADEIN_LABEL 1027          ///< label of the fade-in length row
#define IDC_TAG_OVERRIDE 1028          ///< box of `cfg_tag_override`
#define IDC_FADEOUT_PARAM_LABEL 1029   ///< label of the fade-out parameter row
#define IDC_FADEIN_PARAM_SLIDER 1030   ///< slider of `cfg_fadein_param`
#define IDC_FADEIN_PARAM_TEXT 1031     ///< fade-in parameter value text
#define IDC_FADEIN_PARAM_LABEL 1032    ///< label of the fade-in parameter row
#define IDC_ONLY_FULL_TAIL 1033        ///< box of `cfg_only_full_tail`
#define IDC_PRESET_LIST 1034           ///< preset list, never shown
#define IDC_PRESET_NEW 1035            ///< preset "New" button, never shown
#define IDC_PRESET_DELETE 1037         ///< preset "Delete" button, never shown
#define IDC_ALBUM_GAPLESS 1038         ///< box of `cfg_album_gapless`
#define IDC_SEAMLESS_TEST_LIST 1039    ///< list of `cfg_seamless_test`
