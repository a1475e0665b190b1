// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-gimp for GIMP 3: the same procedure as the 2.10 bridge, registered the GIMP 3 way.
#include <libgimp/gimp.h>

#include <exception>
#include <string>
#include <vector>

#include "gimp/gimp_bridge.h"

namespace {

using namespace veltane;

// GIMP 3 keeps a procedure's last values after interactive runs only; Repeat after a batch call
// should repeat that call too, so the settings live in a global parasite for the session.
std::vector<guint8> StoredSettings() {
    std::vector<guint8> bytes;
    GimpParasite* parasite = nullptr;
    gchar** names = gimp_get_parasite_list();
    for (gchar** n = names; n && *n; ++n)
        if (std::string(*n) == kProcedure) parasite = gimp_get_parasite(kProcedure);
    g_strfreev(names);
    if (!parasite) return bytes;
    guint32 size = 0;
    const auto* data = static_cast<const guint8*>(gimp_parasite_get_data(parasite, &size));
    if (data) bytes.assign(data, data + size);
    gimp_parasite_free(parasite);
    return bytes;
}

void StoreSettings(const host::RunSettings& s) {
    const std::vector<guint8> last = LastValues(s);
    GimpParasite* parasite = gimp_parasite_new(kProcedure, 0, last.size(), last.data());
    gimp_attach_parasite(parasite);
    gimp_parasite_free(parasite);
}

host::RunSettings ChooseSettings(GimpRunMode mode, GimpProcedureConfig* config) {
    host::RunSettings s = PresetSettings(mode == GIMP_RUN_INTERACTIVE);
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        for (int i = 0; i < host::runSettingCount; ++i)
            g_object_get(config, kSettingArguments[i].name, &s.settings[i], nullptr);
        gboolean stages[kStageCount] = {FALSE, FALSE};
        for (int i = 0; i < kStageCount; ++i)
            g_object_get(config, kStageArguments[i].name, &stages[i], nullptr);
        s.guidedChroma = stages[0] != FALSE;
        s.darkBias = stages[1] != FALSE;
    } else if (mode == GIMP_RUN_WITH_LAST_VALS) {
        TakeLastValues(StoredSettings(), s);
    }
    return s;
}

Outcome Denoise(GimpRunMode mode, GimpImage* image, GimpDrawable** drawables,
                GimpProcedureConfig* config) {
    if (!drawables || !drawables[0] || drawables[1])
        return Failed("Veltane filters one layer at a time: select a single one",
                      GIMP_PDB_CALLING_ERROR);
    host::RunSettings settings = ChooseSettings(mode, config);
    Outcome o = DenoiseDrawable(image, drawables[0], settings);
    if (o.status == GIMP_PDB_SUCCESS) StoreSettings(settings);
    return o;
}

GimpValueArray* Run(GimpProcedure* procedure, GimpRunMode mode, GimpImage* image,
                    GimpDrawable** drawables, GimpProcedureConfig* config, gpointer) {
    Outcome o;
    try {
        o = Denoise(mode, image, drawables, config);
    } catch (const std::exception& e) {
        o = Failed(std::string("Veltane: ") + e.what());
    }
    GError* error =
        o.message.empty() ? nullptr : g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, o.message.c_str());
    // GIMP flushes the displays after an image procedure that is not a batch call.
    return gimp_procedure_new_return_values(procedure, o.status, error);
}

// The plug-in has no translations of its own: GIMP need not look for a catalog.
gboolean NoTranslations(GimpPlugIn*, const gchar*, gchar**, gchar**) { return FALSE; }

GList* QueryProcedures(GimpPlugIn*) { return g_list_append(nullptr, g_strdup(kProcedure)); }

GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* name) {
    if (std::string(name) != kProcedure) return nullptr;
    GimpProcedure* procedure =
        gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, Run, nullptr, nullptr);
    gimp_procedure_set_image_types(procedure, "RGB*");
    gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
    gimp_procedure_set_menu_label(procedure, kMenuLabel);
    gimp_procedure_add_menu_path(procedure, kMenuPath);
    gimp_procedure_set_documentation(procedure, kBlurb, kHelp, name);
    gimp_procedure_set_attribution(procedure, "Veltane", "GPL-3.0-or-later", "2026");
    for (const SettingArgument& a : kSettingArguments)
        gimp_procedure_add_int_argument(procedure, a.name, a.name, a.blurb, host::autoValue, 100,
                                        host::keepPresetValue, G_PARAM_READWRITE);
    // At the end and off by default: calls written before the stages run as they did.
    for (const SettingArgument& a : kStageArguments)
        gimp_procedure_add_boolean_argument(procedure, a.name, a.name, a.blurb, FALSE,
                                            G_PARAM_READWRITE);
    return procedure;
}

}  // namespace

extern "C" {
struct VeltanePlugIn {
    GimpPlugIn parent_instance;
};
struct VeltanePlugInClass {
    GimpPlugInClass parent_class;
};
}

G_DEFINE_TYPE(VeltanePlugIn, veltane_plug_in, GIMP_TYPE_PLUG_IN)

static void veltane_plug_in_class_init(VeltanePlugInClass* klass) {
    GimpPlugInClass* plugInClass = GIMP_PLUG_IN_CLASS(klass);
    plugInClass->query_procedures = QueryProcedures;
    plugInClass->create_procedure = CreateProcedure;
    plugInClass->set_i18n = NoTranslations;
}

static void veltane_plug_in_init(VeltanePlugIn*) {}

GIMP_MAIN(veltane_plug_in_get_type())
