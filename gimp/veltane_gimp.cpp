// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-gimp: a GIMP 2.10 plug-in that runs libVeltaneFilter.so on the selected area.
#include <libgimp/gimp.h>

#include <exception>
#include <string>
#include <vector>

#include "gimp/gimp_bridge.h"

namespace {

using namespace veltane;

constexpr int kFirstSetting = 3;  // run mode, image, drawable come first
constexpr int kFirstStage = kFirstSetting + host::runSettingCount;  // plug-in-veltane-denoise2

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

// The settings for this run mode: the dialog, the arguments, or what the last run used.
Outcome ChooseSettings(bool withStages, GimpRunMode mode, gint nparams, const GimpParam* param,
                       host::RunSettings& s) {
    s = PresetSettings(mode == GIMP_RUN_INTERACTIVE);
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        if (nparams != kFirstStage + (withStages ? kStageCount : 0))
            return Failed(withStages ? "Veltane: expected seven settings and two stages"
                                     : "Veltane: expected seven settings",
                          GIMP_PDB_CALLING_ERROR);
        for (int i = 0; i < host::runSettingCount; ++i)
            s.settings[i] = param[kFirstSetting + i].data.d_int32;
        if (withStages)
            return TakeStages(param[kFirstStage].data.d_int32, param[kFirstStage + 1].data.d_int32,
                              s);
    } else if (mode == GIMP_RUN_WITH_LAST_VALS) {
        TakeLastValues(StoredData(kProcedure), s);
    }
    return {};
}

Outcome Denoise(bool withStages, const GimpParam* param, gint nparams) {
    const auto mode = static_cast<GimpRunMode>(param[0].data.d_int32);
    const gint32 image = param[1].data.d_image;
    const gint32 drawable = param[2].data.d_drawable;
    host::RunSettings settings{};
    if (Outcome o = ChooseSettings(withStages, mode, nparams, param, settings);
        o.status != GIMP_PDB_SUCCESS)
        return o;
    Outcome o = DenoiseDrawable(image, drawable, settings);
    if (o.status != GIMP_PDB_SUCCESS) return o;
    // Both procedures repeat the last run of either.
    const std::vector<guint8> last = LastValues(settings);
    gimp_set_data(kProcedure, last.data(), last.size());
    if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
    return o;
}

void Query() {
    static GimpParamDef args[kFirstStage + kStageCount] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
                            "RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
    };
    for (int i = 0; i < host::runSettingCount; ++i)
        args[kFirstSetting + i] = {GIMP_PDB_INT32, const_cast<gchar*>(kSettingArguments[i].name),
                                   const_cast<gchar*>(kSettingArguments[i].blurb)};
    static std::string stageBlurbs[kStageCount];
    for (int i = 0; i < kStageCount; ++i) {
        stageBlurbs[i] = std::string(kStageArguments[i].blurb) + " (0 or 1)";
        args[kFirstStage + i] = {GIMP_PDB_INT32, const_cast<gchar*>(kStageArguments[i].name),
                                 const_cast<gchar*>(stageBlurbs[i].c_str())};
    }
    // The menu runs the procedure with the stages; the one without stays for scripts.
    gimp_install_procedure(kProcedureWithStages, kBlurb, kHelp, "Veltane", "GPL-3.0-or-later",
                           "2027", kMenuLabel, "RGB*", GIMP_PLUGIN, G_N_ELEMENTS(args), 0, args,
                           nullptr);
    gimp_plugin_menu_register(kProcedureWithStages, kMenuPath);
    gimp_install_procedure(kProcedure, kBlurb, kHelp, "Veltane", "GPL-3.0-or-later", "2026",
                           nullptr, "RGB*", GIMP_PLUGIN, kFirstStage, 0, args, nullptr);
}

void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn,
         GimpParam** values) {
    static GimpParam result[2];
    static std::string message;
    gegl_init(nullptr, nullptr);
    Outcome o;
    const bool withStages = std::string(name) == kProcedureWithStages;
    if ((!withStages && std::string(name) != kProcedure) || nparams < kFirstSetting) {
        o = Failed("Veltane: unknown call", GIMP_PDB_CALLING_ERROR);
    } else {
        try {
            o = Denoise(withStages, param, nparams);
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
