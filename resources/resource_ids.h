// SPDX-License-Identifier: GPL-3.0-or-later
// Numeric identifiers of dialog templates, controls, commands and bitmaps.
// Every widget carries its identifier as objectName: the symbolic name where one exists
// (commands, ribbon elements), else "id<number>" (see IdName).
//
// Each enum is a number space of its own, and so is each dialog template within ControlId:
// the same number may mean different things in two of them. They never meet: the frame looks
// commands up by CommandId (the ribbon table holds nothing else) and they carry their symbol
// as objectName; templates and controls carry "id<number>" and are looked up inside the
// dialog or page that holds them.
#pragma once

#if defined(QT_CORE_LIB)
#include <QString>
#endif

namespace veltane {

// Dialog templates and other numbered resources.
enum ResourceId : int {
    IDD_ABOUTBOX = 100,            // program about dialog "关于 Veltane"
    IDB_ABOUT_ART = 101,           // its picture
    IDD_ENHANCE_YC = 315,          // before/after window "滤镜设置"
    IDD_NOISE_SPEC = 316,          // preview dialog "降噪预览"
    IDD_SAVE_PANEL = 318,          // extra panel of the save dialog
    IDD_NOISE_BASIC_PLUGIN = 320,  // basic page in the plug-in
    IDD_NOISE_ADVANCED_PLUGIN = 321,
    IDD_NOISE_BASIC = 422,     // basic page "基本设置"
    IDD_NOISE_ADVANCED = 423,  // advanced page "高级设置"
    IDD_PLUGIN_ABOUT = 1010,   // plug-in about page "关于 Veltane"
};

// Standard dialog buttons.
enum DialogButtonId : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDHELP = 9,
};

// Controls of the dialogs and pages, looked up from the page or dialog that holds them.
enum ControlId : int {
    // Preview dialog (IDD_NOISE_SPEC).
    IDC_PREVIEW_AREA = 317,
    IDC_PRESET_COMBO = 32910,
    IDC_PRESET_ADD = 32911,
    IDC_PRESET_DELETE = 32912,
    IDC_PRESET_BACKUP = 32913,
    IDC_PRESET_RESTORE = 32914,
    IDC_PREVIEW_PROGRESS = 32956,
    IDC_PREVIEW_PERCENT = 32937,
    IDC_PREVIEW_PROGRESS_PLUGIN = 1001,
    IDC_PREVIEW_PERCENT_PLUGIN = 32947,

    // Basic page (IDD_NOISE_BASIC, IDD_NOISE_BASIC_PLUGIN): slider = first + setting index,
    // edit = the edit's first + setting index.
    IDC_BASIC_SLIDER_FIRST = 32920,
    IDC_BASIC_EDIT_FIRST = 32930,
    IDC_BASIC_EDIT_FIRST_PLUGIN = 32940,

    // Advanced page (IDD_NOISE_ADVANCED, IDD_NOISE_ADVANCED_PLUGIN): nine luminance sliders
    // and edits from their firsts, four bands.
    IDC_LUMA_SLIDER_FIRST = 32920,
    IDC_LUMA_EDIT_FIRST = 32930,
    IDC_LUMA_EDIT_FIRST_PLUGIN = 32940,
    IDC_BAND_SLIDER_0 = 32929,
    IDC_BAND_SLIDER_1 = 32960,
    IDC_BAND_SLIDER_2 = 32961,
    IDC_BAND_SLIDER_3 = 32962,
    IDC_BAND_EDIT_0 = 32939,
    IDC_BAND_EDIT_1 = 32970,
    IDC_BAND_EDIT_2 = 32971,
    IDC_BAND_EDIT_3 = 32972,
    IDC_BAND_SLIDER_FIRST_PLUGIN = 32929,  // + band
    IDC_BAND_EDIT_FIRST_PLUGIN = 32949,    // + band

    // Before/after window (IDD_ENHANCE_YC).
    IDC_ENHANCE_SOURCE = 1006,
    IDC_ENHANCE_EFFECT = 1007,

    // Save dialog panel (IDD_SAVE_PANEL).
    IDC_SAVE_QUALITY_SLIDER = 319,
    IDC_SAVE_QUALITY_DEFAULT = 320,
    IDC_SAVE_QUALITY_EDIT = 321,
    IDC_SAVE_PLACEHOLDER = 1119,

    // Plug-in about page (IDD_PLUGIN_ABOUT).
    IDC_PLUGIN_HOME = 1004,
    IDC_PLUGIN_ART = 1011,
    IDC_PLUGIN_MAIL = 1012,
};

// Commands, ribbon elements and status panes of the program.
enum CommandId : int {
    ID_STATUS_MESSAGE = 120,
    ID_STATUS_POSITION = 121,
    ID_STATUS_RGB = 122,
    ID_STATUS_SIZE = 123,

    ID_FILE_REOPEN = 32772,
    IDC_FILE_CLOSE = 32773,
    ID_DENOISE_ESTM = 32774,
    ID_DENOISE_FULL = 32775,
    ID_DENOISE_PROGRESS = 32776,
    ID_DENOISE_PROEDITOR = 32777,
    ID_DENOISE_STOP = 32778,

    IDC_PROY_SLIDER1 = 32790,
    IDC_PROY_SLIDER2 = 32791,
    IDC_PROY_SLIDER3 = 32792,
    IDC_PROY_DEFAULT = 32793,
    ID_PROY_EDITOR1 = 32795,
    ID_PROY_EDITOR2 = 32796,
    ID_PROY_EDITOR3 = 32797,
    IDC_PROC_SLIDER1 = 32800,
    IDC_PROC_SLIDER2 = 32801,
    IDC_PROC_SLIDER3 = 32802,
    IDC_PROC_DEFAULT = 32803,
    ID_PROC_EDITOR1 = 32805,
    ID_PROC_EDITOR2 = 32806,
    ID_PROC_EDITOR3 = 32807,

    ID_ZOOM_EDITOR = 32812,
    ID_ZOOM_DN = 32813,
    ID_ZOOM_UP = 32814,
    ID_ZOOM_75 = 32818,
    ID_ZOOM_50 = 32819,
    ID_ZOOM_25 = 32820,
    ID_ZOOM_150 = 32821,
    ID_ZOOM_200 = 32822,
    ID_ZOOM_300 = 32823,
    ID_ZOOM_400 = 32824,
    ID_ZOOM_100 = 32825,
    ID_ZOOM_FIT = 32826,

    ID_IMAGE_LEFT = 32830,
    ID_IMAGE_RIGHT = 32831,
    ID_IMAGE_HFLIP = 32832,
    ID_IMAGE_VFLIP = 32833,

    ID_SYSLINK1 = 32940,  // home page
    ID_SYSLINK2 = 32941,  // online help (also F1)
    ID_SYSLINK3 = 32942,  // support mail

    IDC_COREN = 32950,
    IDC_CORE1 = 32951,
    IDC_CORE2 = 32952,
    IDC_CORE3 = 32953,
    IDC_CORE4 = 32954,
    IDC_CORE_DEFAULT = 32955,
    IDC_SAVE_NAME = 32961,
    IDC_SAVE_FORMAT = 32962,
    IDC_SAVE_DEFAULT = 32963,

    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_PRINT_DIRECT = 57608,
    ID_EDIT_UNDO = 57643,
    ID_EDIT_REDO = 57644,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
};

#if defined(QT_CORE_LIB)
// objectName of a template or control known only by its number: "id32920".
inline QString IdName(int id) { return QStringLiteral("id%1").arg(id); }
#endif

}  // namespace veltane
