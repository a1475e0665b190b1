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
Outcome ChooseSettings(GimpRunMode mode, gint nparams, const GimpParam* param,
                       host::RunSettings& s) {
    s = PresetSettings(mode == GIMP_RUN_INTERACTIVE);
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        if (nparams != kFirstSetting + host::runSettingCount)
            return Failed("Veltane: expected seven settings", GIMP_PDB_CALLING_ERROR);
        for (int i = 0; i < host::runSettingCount; ++i)
            s.settings[i] = param[kFirstSetting + i].data.d_int32;
    } else if (mode == GIMP_RUN_WITH_LAST_VALS) {
        TakeLastValues(StoredData(kProcedure), s);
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
    Outcome o = DenoiseDrawable(image, drawable, settings);
    if (o.status != GIMP_PDB_SUCCESS) return o;
    gimp_set_data(kProcedure, settings.settings, sizeof settings.settings);
    if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
    return o;
}

void Query() {
    static GimpParamDef args[kFirstSetting + host::runSettingCount] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
                            "RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
    };
    for (int i = 0; i < host::runSettingCount; ++i)
        args[kFirstSetting + i] = {GIMP_PDB_INT32, const_cast<gchar*>(kSettingArguments[i].name),
                                   const_cast<gchar*>(kSettingArguments[i].blurb)};
    gimp_install_procedure(kProcedure, kBlurb, kHelp, "Veltane", "GPL-3.0-or-later", "2026",
                           kMenuLabel, "RGB*", GIMP_PLUGIN, G_N_ELEMENTS(args), 0, args, nullptr);
    gimp_plugin_menu_register(kProcedure, kMenuPath);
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
