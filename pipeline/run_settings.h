// SPDX-License-Identifier: GPL-3.0-or-later
// The names a run gives its files and its settings, as every shell spells them.
#pragma once

#include <string>
#include <vector>

#include "engine/noise_params.h"

namespace veltane {

// The tag a result's file name gets: every run that names its own output (veltane-cli, Python,
// Dask, the program's batch mode) uses kResultTag; the program's save dialog proposes
// kSaveDialogTag until the user sets another.
inline constexpr const char* kResultTag = "_rst";
inline constexpr const char* kSaveDialogTag = "_flt";

// The denoised image's default name: "_rst" inserted before the last "." of the file name
// (photo.final.tif -> photo.final_rst.tif), or appended when the file name has no ".";
// a "." in a folder name is never used.
std::string ResultFileName(const std::string& input);

// The parameter file's default name: the image's file name up to its last ".", then "_params.txt".
std::string ParamsFileName(const std::string& input);

// The name --set gives setting `index` (lumaAmount, ...); "" outside 0..6.
const char* SettingName(int index);

// One setting of a list: its index in DenoiseSettings and its value.
struct SettingValue {
    int id = 0;
    int value = 0;
};

// The settings "lumaAmount=90,detailBoost=20" names, in order, checked as ApplySettingList checks
// them; on error `values` is unchanged and `error` says what is wrong.
bool ParseSettingList(const std::string& text, std::vector<SettingValue>& values,
                      std::string& error);

// Applies "lumaAmount=90,detailBoost=20" to `settings`. Names as in DenoiseSettings, values
// integers 0..100. On error `settings` is unchanged and `error` says what is wrong.
bool ApplySettingList(const std::string& text, DenoiseSettings& settings, std::string& error);

// A preset by index ("3") or by its UTF-8 name; -1 with `error` set when there is none.
int FindPreset(const PresetTable& presets, const std::string& nameOrIndex, std::string& error);

}  // namespace veltane
