// SPDX-License-Identifier: GPL-3.0-or-later
// What both GIMP bridges do alike: load the filter, run it on a drawable, judge stored settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gimp/gimp_area.h"
#include "plugin/host_api.h"

namespace veltane {

inline constexpr char kProcedure[] = "plug-in-veltane-denoise";
// GIMP 2.10's procedure with the stages: a changed signature gets a new name, as file-png-save2
// did, and the old one stays for the scripts that call it (its stages off). GIMP 3 gives the
// one procedure the stages as arguments at the end, off when left out.
inline constexpr char kProcedureWithStages[] = "plug-in-veltane-denoise2";
inline constexpr char kMenuLabel[] = "_Veltane Denoise...";
inline constexpr char kMenuPath[] = "<Image>/Filters/Enhance";
inline constexpr char kBlurb[] = "Photographic noise reduction with Veltane";
inline constexpr char kHelp[] =
    "Measures the noise of the selected area and filters it with Veltane's "
    "non-local means pyramid; interactively through Veltane's preview dialog.";

// The seven settings after run mode, image and drawable, in the preset order.
struct SettingArgument {
    const char* name;
    const char* blurb;
};
inline constexpr SettingArgument kSettingArguments[host::runSettingCount] = {
    {"luma-amount", "Luminance amount (0..100, -1: preset, -2: Auto)"},
    {"chroma-amount", "Chrominance amount (0..100, -1: preset, -2: Auto)"},
    {"overall-strength", "Overall strength (0..100, -1: preset, -2: Auto)"},
    {"shadow-strength", "Shadow strength (0..100, -1: preset, -2: Auto)"},
    {"highlight-strength", "Highlight strength (0..100, -1: preset, -2: Auto)"},
    {"residue-removal", "Residue removal (0..100, -1: preset, -2: Auto)"},
    {"detail-boost", "Detail boost (0..100, -1: preset, -2: Auto)"},
};

// The stages after the seven settings, off unless asked for.
inline constexpr int kStageCount = 2;
inline constexpr SettingArgument kStageArguments[kStageCount] = {
    {"guided-chroma", "Recover colour detail after the filter: the chroma through a guided filter"},
    {"dark-bias", "Correct dark tones after the filter: the darks' clipping bias"},
};

struct Outcome {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string message;  // shown by GIMP with a failed status
};

inline Outcome Failed(std::string message, GimpPDBStatusType status = GIMP_PDB_EXECUTION_ERROR) {
    return Outcome{status, std::move(message)};
}

// The settings before a run: the dialog shown or not, every setting the first preset's.
host::RunSettings PresetSettings(bool showDialog);

// What GIMP keeps of a run for the next one with the last values: the seven settings and the
// two stages, nine int32.
std::vector<guint8> LastValues(const host::RunSettings& s);

// Takes the last run's settings from the bytes GIMP kept for us: LastValues, or the seven
// settings alone that a bridge before the stages kept (the stages then off). Anything else (a
// script's data, values out of range) is ignored with a notice, keeping `s`.
void TakeLastValues(const std::vector<guint8>& bytes, host::RunSettings& s);

// The stages as a procedure's arguments give them (0 or 1 each) into `s`; a calling error else.
Outcome TakeStages(int32_t guidedChroma, int32_t darkBias, host::RunSettings& s);

// Filters the selection's bounds on `drawable` in one undo step; on success `settings` holds
// what the area was filtered with.
Outcome DenoiseDrawable(ImageRef image, DrawableRef drawable, host::RunSettings& settings);

}  // namespace veltane
