// SPDX-License-Identifier: GPL-3.0-or-later
// Named presets of the seven settings, and the two-lines-per-preset preset file.
#pragma once

#include <string>
#include <vector>

#include <cstddef>

namespace veltane {

constexpr int kMaxPresets = 20;
constexpr int kPresetSlots = 21;  // slot 20 is the spare that feeds the shift on delete
constexpr int kPresetInts = 10;
constexpr int kBuiltInPresets = 9;
constexpr int kMaxPresetNameBytes = 499;  // a name line is read in chunks of 499 bytes
constexpr const char* kPresetLibraryName = "myPresets.vtp";
// Larger preset files are not read (the table holds 20 presets of at most 2 lines).
constexpr std::size_t kMaxPresetFileBytes = 16u << 20;

struct PresetTable {
    int presetValues[kPresetSlots][kPresetInts] = {};
    // Names as the exact bytes of the file (code page 936 / GB18030), so files read back unchanged.
    std::vector<std::string> presetNames;
    int presetCount = 0;

    void LoadBuiltIns();
    // The same reading from the file's bytes.
    void ReadPresetText(const std::string& bytes);
    // The file's bytes for this table: two CRLF lines per preset.
    std::string FileText() const;
    void DeletePreset(int index);
    // Appends a preset named `name` (cut by ClampPresetName) whose first `count` values are
    // `values`; the slot's other values stay as they are. false when the table is full.
    bool AddPreset(const std::string& name, const int* values, int count);

    // The UTF-8 name to show for slot `index`: a built-in preset's English name when `english`
    // and the slot still holds that built-in's name, else the stored name; empty past the end.
    std::string PresetDisplayName(int index, bool english) const;
    // The first slot named `utf8Name` as stored (exact), else the first built-in whose English
    // name it is (in any case, spaces ignored): "默认", "Default" and "default" all find slot 0
    // of the built-ins. -1 when none.
    int FindPresetByName(const std::string& utf8Name) const;
};

// Conversions between preset-name bytes (GB18030, a superset of code page 936) and UTF-8.
std::string PresetNameToUtf8(const std::string& gbk);
std::string Utf8ToPresetName(const std::string& utf8);

// The longest prefix of name that the preset file keeps as one name: up to the first line
// break or NUL, at most 499 bytes, never ending inside a GB18030 character.
std::string ClampPresetName(const std::string& name);

}  // namespace veltane
