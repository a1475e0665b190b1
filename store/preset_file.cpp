// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/preset_file.h"

#include "store/file_writer.h"

namespace veltane {

bool ReadPresetFile(PresetTable& table, const std::string& path, std::string* error) {
    std::string bytes, why;
    if (!ReadBoundedFile(path, kMaxPresetFileBytes, ReadableKinds::RegularOnly, bytes, why)) {
        if (error) *error = why;
        return false;
    }
    table.ReadPresetText(bytes);
    return true;
}

bool WritePresetFile(const PresetTable& table, const std::string& path, std::string* reason) {
    return WriteFileAtomically(path, table.FileText(), reason);
}

}  // namespace veltane
