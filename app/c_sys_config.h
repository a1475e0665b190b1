// SPDX-License-Identifier: GPL-3.0-or-later
// The program's persistent settings: thread count, save-name suffix, save format.
#pragma once

#include <QString>

class QSettings;

namespace veltane {

// The per-user store every part of the program shares (~/.config/Veltane/Veltane.ini).
QSettings* OpenSettingsStore();
// The preset library "myPresets.vtp": beside the executable when that directory is writable,
// else in the per-user data directory (~/.local/share/Veltane/), so presets are never lost.
QString PresetLibraryPath();
// Address behind link 32940 (home page), 32941 (online help) or 32942 (support mail): the
// "Links" settings "home", "help", "mail", defaulting to the project's example addresses.
QString LinkAddress(int linkId);

class CSysConfig {
public:
    CSysConfig();   // reads the store
    ~CSysConfig();  // writes the three values back, changed or not
    CSysConfig(const CSysConfig&) = delete;
    CSysConfig& operator=(const CSysConfig&) = delete;

    int processorCount;  // logical processors at start
    int coreNumber;      // worker threads to use; 0 and negative values kept as stored
    QString posName;     // appended to the input's name for the default save name
    int extName;         // 0 = input's format, 1 JPEG, 2 BMP, 3 TIFF, 4 PNG, 5 GIF
};

}  // namespace veltane
