// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-gimp: a GIMP 2.10 plug-in that runs libVeltaneFilter.so on the selected area.
#include <libgimp/gimp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "gimp/gimp_area.h"
#include "plugin/c_filter_host.h"

namespace {

using namespace veltane;

constexpr char kProcedure[] = "plug-in-veltane-denoise";
constexpr int kFirstSetting = 3;  // run mode, image, drawable come first

struct Outcome {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string message;  // shown by GIMP with a failed status
};

Outcome Failed(std::string message, GimpPDBStatusType status = GIMP_PDB_EXECUTION_ERROR) {
    return Outcome{status, std::move(message)};
}

// The environment's choice, then the library beside this executable, then the installed one.
std::string FilterPluginPath() {
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("VELTANE_FILTER_PLUGIN"); env && *env) return env;
    std::error_code ec;
    const fs::path beside =
        fs::read_symlink("/proc/self/exe", ec).parent_path() / "libVeltaneFilter.so";
    if (!ec && fs::exists(beside, ec)) return beside.string();
    return std::string(VELTANE_PLUGIN_DIR) + "/libVeltaneFilter.so";
}

void ShowProgress(int32_t done, int32_t total) {
    if (total > 0) gimp_progress_update(double(done) / total);
}

// Runs the filter's selectors on the area; on success the area's rgb holds the result.
Outcome FilterArea(GimpArea& area, host::RunSettings& settings) {
    CFilterHost filter;
    std::string error;
    if (!filter.Load(FilterPluginPath(), error))
        return Failed("Veltane: cannot load the filter: " + error);
    filter.SetImage(area.rgb);
    filter.record.runSettings = &settings;
    filter.record.progressProc = &ShowProgress;
    gimp_progress_init("Veltane denoising");
    const host::Result r = filter.RunFilter();
    if (r == host::userCanceledErr) return Failed({}, GIMP_PDB_CANCEL);
    if (r == host::errReportString) return Failed("Veltane: " + filter.ErrorText());
    if (r != host::noErr)
        return Failed("Veltane: the filter failed with code " + std::to_string(r));
    gimp_progress_update(1.0);
    filter.Image().copyTo(area.rgb);
    return {};
}

// GIMP's stored bytes under `identifier`, in one call: their size and contents cannot part.
std::vector<guint8> StoredData(const char* identifier) {
    gint count = 0;
    GimpParam* r = gimp_run_procedure("gimp-procedural-db-get-data", &count, GIMP_PDB_STRING,
                                      identifier, GIMP_PDB_END);
    std::vector<guint8> bytes;
    if (count >= 3 && r[0].data.d_status == GIMP_PDB_SUCCESS && r[1].data.d_int32 > 0 &&
        r[2].data.d_int8array)
        bytes.assign(r[2].data.d_int8array, r[2].data.d_int8array + r[1].data.d_int32);
    gimp_destroy_params(r, count);
    return bytes;
}

// The last run's settings as GIMP kept them. Anything else under our name (a script's data, an
// older layout, values out of range) is ignored with a notice: the presets' values are used.
void LastValues(host::RunSettings& s) {
    const std::vector<guint8> bytes = StoredData(kProcedure);
    if (bytes.empty()) return;  // no run before this one
    std::int32_t stored[host::runSettingCount];
    const bool sized = bytes.size() == sizeof stored;
    if (sized) std::memcpy(stored, bytes.data(), sizeof stored);
    const bool inRange =
        sized && std::all_of(std::begin(stored), std::end(stored), [](int32_t v) {
            return v == host::keepPresetValue || v == host::autoValue || (v >= 0 && v <= 100);
        });
    if (!inRange) {
        gimp_message(("Veltane: the last values GIMP holds (" + std::to_string(bytes.size()) +
                      " bytes) are not settings of this plug-in; the presets' values are used")
                         .c_str());
        return;
    }
    std::copy(std::begin(stored), std::end(stored), s.settings);
}

// Why GIMP would not take pixels written to this drawable, or empty: a group's pixels are
// made from its layers, and locked pixels (its own or an enclosing group's) stay as they are.
std::string UnwritableDrawable(gint32 drawable) {
    if (!gimp_item_is_valid(drawable) || !gimp_item_is_drawable(drawable))
        return "Veltane: no drawable to filter";
    if (gimp_item_is_group(drawable))
        return "Veltane cannot filter a layer group: choose a layer inside it";
    for (gint32 item = drawable; gimp_item_is_valid(item); item = gimp_item_get_parent(item))
        if (gimp_item_get_lock_content(item))
            return "Veltane cannot filter this layer: its pixels are locked";
    return {};
}

// The settings for this run mode: the dialog, the arguments, or what the last run used.
Outcome ChooseSettings(GimpRunMode mode, gint nparams, const GimpParam* param,
                       host::RunSettings& s) {
    s.version = host::runSettingsVersion;
    s.showDialog = mode == GIMP_RUN_INTERACTIVE;
    for (int32_t& value : s.settings) value = host::keepPresetValue;
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        if (nparams != kFirstSetting + host::runSettingCount)
            return Failed("Veltane: expected seven settings", GIMP_PDB_CALLING_ERROR);
        for (int i = 0; i < host::runSettingCount; ++i)
            s.settings[i] = param[kFirstSetting + i].data.d_int32;
    } else if (mode == GIMP_RUN_WITH_LAST_VALS) {
        LastValues(s);
    }
    return {};
}

Outcome Denoise(const GimpParam* param, gint nparams) {
    const auto mode = static_cast<GimpRunMode>(param[0].data.d_int32);
    const gint32 image = param[1].data.d_image;
    const gint32 drawable = param[2].data.d_drawable;
    host::RunSettings settings{};
    if (Outcome o = ChooseSettings(mode, nparams, param, settings); o.status != GIMP_PDB_SUCCESS)
        return o;
    if (const std::string why = UnwritableDrawable(drawable); !why.empty()) return Failed(why);
    if (!gimp_drawable_is_rgb(drawable)) return Failed("Veltane filters RGB images only");

    GimpArea area;
    if (!FindArea(drawable, area)) return {};  // the selection misses this drawable: nothing to do
    ReadArea(area);
    Outcome o = FilterArea(area, settings);
    if (o.status != GIMP_PDB_SUCCESS) return o;
    gimp_image_undo_group_start(image);
    const bool written = WriteArea(area);
    gimp_image_undo_group_end(image);
    if (!written) return Failed("Veltane: GIMP did not take the filtered pixels");
    gimp_set_data(kProcedure, settings.settings, sizeof settings.settings);
    if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
    return o;
}

void Query() {
    static const GimpParamDef args[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
                            "RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
        {GIMP_PDB_INT32, const_cast<gchar*>("luma-amount"),
         const_cast<gchar*>("Luminance amount (0..100, -1: preset, -2: Auto)")},
        {GIMP_PDB_INT32, const_cast<gchar*>("chroma-amount"),
         const_cast<gchar*>("Chrominance amount (0..100, -1: preset, -2: Auto)")},
        {GIMP_PDB_INT32, const_cast<gchar*>("overall-strength"),
         const_cast<gchar*>("Overall strength (0..100, -1: preset, -2: Auto)")},
        {GIMP_PDB_INT32, const_cast<gchar*>("shadow-strength"),
         const_cast<gchar*>("Shadow strength (0..100, -1: preset, -2: Auto)")},
        {GIMP_PDB_INT32, const_cast<gchar*>("highlight-strength"),
         const_cast<gchar*>("Highlight strength (0..100, -1: preset, -2: Auto)")},
        {GIMP_PDB_INT32, const_cast<gchar*>("residue-removal"),
         const_cast<gchar*>("Residue removal (0..100, -1: preset, -2: Auto)")},
        {GIMP_PDB_INT32, const_cast<gchar*>("detail-boost"),
         const_cast<gchar*>("Detail boost (0..100, -1: preset, -2: Auto)")},
    };
    gimp_install_procedure(
        kProcedure, "Photographic noise reduction with Veltane",
        "Measures the noise of the selected area and filters it with Veltane's "
        "non-local means pyramid; interactively through Veltane's preview dialog.",
        "Veltane", "GPL-3.0-or-later", "2026", "_Veltane Denoise...", "RGB*", GIMP_PLUGIN,
        G_N_ELEMENTS(args), 0, args, nullptr);
    gimp_plugin_menu_register(kProcedure, "<Image>/Filters/Enhance");
}

void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn,
         GimpParam** values) {
    static GimpParam result[2];
    static std::string message;
    gegl_init(nullptr, nullptr);
    Outcome o;
    if (std::string(name) != kProcedure || nparams < kFirstSetting) {
        o = Failed("Veltane: unknown call", GIMP_PDB_CALLING_ERROR);
    } else {
        try {
            o = Denoise(param, nparams);
        } catch (const std::exception& e) {
            o = Failed(std::string("Veltane: ") + e.what());
        }
    }
    message = o.message;
    result[0].type = GIMP_PDB_STATUS;
    result[0].data.d_status = o.status;
    result[1].type = GIMP_PDB_STRING;
    result[1].data.d_string = const_cast<gchar*>(message.c_str());
    *nreturn = message.empty() ? 1 : 2;
    *values = result;
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
