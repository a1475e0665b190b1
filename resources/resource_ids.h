// SPDX-License-Identifier: GPL-3.0-or-later
// Numeric identifiers of dialog templates, controls, commands, strings, bitmaps and cursors.
// Every widget carries its identifier as objectName: the symbolic name where one exists
// (commands, ribbon elements), else "id<number>" (see IdObjectName).
#pragma once

#include <string>

#if defined(QT_CORE_LIB)
#include <QString>
#endif

namespace veltane {

// Dialog templates and other numbered resources.
enum ResourceId : int {
    IDD_ABOUTBOX = 100,            // program about dialog "关于 Veltane"
    IDB_ABOUT_ART = 101,           // its picture
    IDR_MAINFRAME = 128,           // document template, its document string, accelerators
    IDR_RIBBON = 307,              // ribbon definition
    IDC_CURSOR_OPEN_HAND = 311,    // 32 x 32, hot spot 15,4
    IDC_CURSOR_CLOSED_HAND = 312,  // 32 x 32, hot spot 16,14
    IDD_ENHANCE_YC = 315,          // before/after window "滤镜设置"
    IDD_NOISE_SPEC = 316,          // preview dialog "降噪预览"
    IDD_SAVE_PANEL = 318,          // extra panel of the save dialog
    IDD_NOISE_BASIC_PLUGIN = 320,  // basic page in the plug-in
    IDD_NOISE_ADVANCED_PLUGIN = 321,
    IDD_NOISE_BASIC = 422,     // basic page "基本设置"
    IDD_NOISE_ADVANCED = 423,  // advanced page "高级设置"
    IDD_PLUGIN_ABOUT = 1010,   // plug-in about page "关于 Veltane"
    IDB_PLUGIN_ART = 1011,     // 256 x 192 artwork of the plug-in about page
    IDR_PIPL = 1600,           // plug-in property list
};

// Standard dialog buttons.
enum DialogButtonId : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDHELP = 9,
};

// String table entries.
enum StringId : int {
    IDS_OLE_INIT_FAILED = 103,  // "OLE 初始化失败。请确保 OLE 库是正确的版本。"
    IDS_PANE_MESSAGE = 124,     // "Veltane"
    IDS_PANE_POSITION = 125,    // "坐标"
    IDS_PANE_RGB = 126,         // "RGB值"
    IDS_PANE_SIZE = 127,        // "尺寸"
    IDS_DOCUMENT = 128,         // the document template's seven fields
};

// Controls of the dialogs and pages. Numbers repeat between templates; each template
// resolves them within itself, so look them up from the page or dialog that holds them.
enum ControlId : int {
    // Preview dialog (template 316).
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

    // Basic page (template 422 / 320): slider = first + setting index, edit = slider + 10
    // (plug-in: + 20).
    IDC_BASIC_SLIDER_FIRST = 32920,
    IDC_BASIC_EDIT_FIRST = 32930,
    IDC_BASIC_EDIT_FIRST_PLUGIN = 32940,

    // Advanced page (template 423 / 321): nine luminance sliders and edits, four bands.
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
    IDC_BAND_SLIDER_FIRST_PLUGIN = 32929,  // 32929 .. 32932
    IDC_BAND_EDIT_FIRST_PLUGIN = 32949,    // 32949 .. 32952

    // Before/after window (template 315).
    IDC_ENHANCE_SOURCE = 1006,
    IDC_ENHANCE_EFFECT = 1007,

    // Save dialog panel (template 318).
    IDC_SAVE_QUALITY_SLIDER = 319,
    IDC_SAVE_QUALITY_DEFAULT = 320,
    IDC_SAVE_QUALITY_EDIT = 321,
    IDC_SAVE_PLACEHOLDER = 1119,

    // Plug-in about page (template 1010).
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

// objectName of a control known only by its number: "id32920".
inline std::string IdObjectName(int id) { return "id" + std::to_string(id); }

#if defined(QT_CORE_LIB)
inline QString IdName(int id) { return QStringLiteral("id%1").arg(id); }
#endif

}  // namespace veltane
