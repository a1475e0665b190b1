// SPDX-License-Identifier: GPL-3.0-or-later
// The seven user settings described once: names in every interface, range and default.
#pragma once

#include <array>
#include <string_view>

#include "engine/noise_params.h"

namespace veltane {

struct SettingInfo {
    DenoiseSetting id;
    const char* cliName;       // veltane-cli --set and parameter files: "lumaAmount"
    const char* gimpName;      // the GIMP procedure's argument: "luma-amount"
    const char* englishLabel;  // what the English program shows beside the slider
    const char* chineseLabel;  // the same in the Chinese program (UTF-8)
    int min;
    int max;
    int defaultValue;  // the built-in "Default" preset's value
};

// In DenoiseSetting order: kSettingsTable[s].id == s.
inline constexpr std::array<SettingInfo, kSettingCount> kSettingsTable = {{
    {lumaAmount, "lumaAmount", "luma-amount", "Luminance", "亮度通道", 0, 100, 80},
    {chromaAmount, "chromaAmount", "chroma-amount", "Color", "色度通道", 0, 100, 100},
    {overallStrength, "overallStrength", "overall-strength", "Overall", "整体调整", 0, 100, 30},
    {shadowStrength, "shadowStrength", "shadow-strength", "Shadows", "暗部调整", 0, 100, 30},
    {highlightStrength, "highlightStrength", "highlight-strength", "Highlights", "亮部调整", 0, 100,
     30},
    {residueRemoval, "residueRemoval", "residue-removal", "Remove residue", "消除残留", 0, 100, 30},
    {detailBoost, "detailBoost", "detail-boost", "Enhance detail", "细节增强", 0, 100, 0},
}};

// The setting a user means by `name`: its cli, GIMP or English name in any case, with or
// without spaces, hyphens or underscores ("Remove residue", "removeresidue", "residue-removal"),
// or its Chinese label; nullptr for anything else.
const SettingInfo* FindSetting(std::string_view name);

}  // namespace veltane
