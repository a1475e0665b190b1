// SPDX-License-Identifier: GPL-3.0-or-later
// A preset file on disk: the library or a backup (the text is the table's own,
// engine/preset_table.h).
#pragma once

#include <string>

#include "engine/preset_table.h"

namespace veltane {

// Reads the file in one pass (regular files only, at most kMaxPresetFileBytes); false, with the
// table unchanged and `error` saying why, when it cannot be read.
bool ReadPresetFile(PresetTable& table, const std::string& path, std::string* error = nullptr);

// Replaces the file atomically: a crash or a full disk never leaves a truncated library.
bool WritePresetFile(const PresetTable& table, const std::string& path,
                     std::string* reason = nullptr);

}  // namespace veltane
