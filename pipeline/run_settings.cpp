// SPDX-License-Identifier: GPL-3.0-or-later
#include "pipeline/run_settings.h"

#include <cstdlib>
#include <string>

#include "engine/settings_table.h"

namespace veltane {

const char* SettingName(int index) {
    return index >= 0 && index < kSettingCount ? kSettingsTable[index].cliName : "";
}

bool ParseSettingList(const std::string& text, std::vector<SettingValue>& values,
                      std::string& error) {
    std::vector<SettingValue> parsed;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "\"" + item + "\" is not NAME=VALUE";
            return false;
        }
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        const SettingInfo* found = FindSetting(name);
        if (!found) {
            error = "unknown setting \"" + name + "\"";
            return false;
        }
        char* end = nullptr;
        errno = 0;
        const long v = value.empty() ? -1 : std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno != 0 || v < 0 || v > 100) {
            error = name + " needs a whole number from 0 to 100, not \"" + value + "\"";
            return false;
        }
        parsed.push_back({found->id, static_cast<int>(v)});
    }
    values.insert(values.end(), parsed.begin(), parsed.end());
    return true;
}

bool ApplySettingList(const std::string& text, DenoiseSettings& settings, std::string& error) {
    std::vector<SettingValue> values;
    if (!ParseSettingList(text, values, error)) return false;
    for (const SettingValue& v : values) settings[v.id] = v.value;
    return true;
}

int FindPreset(const PresetTable& presets, const std::string& nameOrIndex, std::string& error) {
    char* end = nullptr;
    const long index = std::strtol(nameOrIndex.c_str(), &end, 10);
    if (!nameOrIndex.empty() && *end == '\0') {
        if (index >= 0 && index < presets.presetCount) return static_cast<int>(index);
        error =
            "no preset " + nameOrIndex + " (there are " + std::to_string(presets.presetCount) + ")";
        return -1;
    }
    if (const int found = presets.FindPresetByName(nameOrIndex); found >= 0) return found;
    error = "no preset named \"" + nameOrIndex + "\"";
    return -1;
}

}  // namespace veltane
