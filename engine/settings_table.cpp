// SPDX-License-Identifier: GPL-3.0-or-later
// Looking a setting up by any of the names users meet.
#include "engine/settings_table.h"

#include <string>

namespace veltane {

static_assert([] {
    for (int i = 0; i < kSettingCount; ++i)
        if (kSettingsTable[i].id != i) return false;
    return true;
}());

namespace {

// Case, spaces, hyphens and underscores do not tell two settings apart.
std::string Folded(std::string_view name) {
    std::string folded;
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '-' || c == '_') continue;
        folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folded;
}

}  // namespace

const SettingInfo* FindSetting(std::string_view name) {
    const std::string wanted = Folded(name);
    if (wanted.empty()) return nullptr;
    for (const SettingInfo& s : kSettingsTable)
        for (const char* known : {s.cliName, s.gimpName, s.englishLabel, s.chineseLabel})
            if (Folded(known) == wanted) return &s;
    return nullptr;
}

}  // namespace veltane
