// SPDX-License-Identifier: GPL-3.0-or-later
// The program's persistent settings: thread count, save-name suffix, save format.
#pragma once

#include <QString>

#include "dialogs/settings_store.h"

namespace veltane {

// The preset library "myPresets.vtp": beside the executable when that directory is writable,
// else in the per-user data directory (~/.local/share/Veltane/), so presets are never lost.
QString PresetLibraryPath();

// The "系统" tab's settings as the program keeps them while it runs.
class CSysConfig {
public:
    CSysConfig();   // reads the store
    ~CSysConfig();  // writes the values back, changed or not
    CSysConfig(const CSysConfig&) = delete;
    CSysConfig& operator=(const CSysConfig&) = delete;

    int processorCount;  // logical processors at start
    int coreNumber;      // worker threads to use; 0 and negative values kept as stored
    QString posName;     // appended to the input's name for the default save name
    int extName;         // 0 = input's format, 1 JPEG, 2 BMP, 3 TIFF, 4 PNG, 5 GIF, 6 WebP, 7 AVIF
    int undoMemoryMB;    // what the undo history may hold ("undoMemoryMB"); 0 keeps no history
};

}  // namespace veltane
