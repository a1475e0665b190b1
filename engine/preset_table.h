// SPDX-License-Identifier: GPL-3.0-or-later
// Named presets of the seven settings, and the two-lines-per-preset preset file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace veltane {

constexpr int kMaxPresets = 20;
constexpr int kPresetSlots = 21;  // slot 20 is the spare that feeds the shift on delete
constexpr int kPresetInts = 10;
constexpr int kBuiltInPresets = 9;
constexpr int kMaxPresetNameBytes = 499;  // a name line is read in chunks of 499 bytes
constexpr const char* kPresetLibraryName = "myPresets.vtp";

struct PresetTable {
    int presetValues[kPresetSlots][kPresetInts] = {};
    // Names as the exact bytes of the file (code page 936 / GB18030), so files read back unchanged.
    std::vector<std::string> presetNames;
    int presetCount = 0;

    void LoadBuiltIns();
    bool ReadPresetFile(const std::string& path);
    // Replaces the file atomically: a crash or a full disk never leaves a truncated library.
    bool WritePresetFile(const std::string& path) const;
    void DeletePreset(int index);
};

// Conversions between preset-name bytes (GB18030, a superset of code page 936) and UTF-8.
std::string PresetNameToUtf8(const std::string& gbk);
std::string Utf8ToPresetName(const std::string& utf8);

// The longest prefix of name that the preset file keeps as one name: up to the first line
// break or NUL, at most 499 bytes, never ending inside a GB18030 character.
std::string ClampPresetName(const std::string& name);

// Writes content to path through a temporary file beside it and a rename, so the path
// holds either its old content or all of the new; false when anything fails.
bool WriteFileAtomically(const std::string& path, const std::string& content);

// fopen for reading that refuses directories, which open on Linux but cannot be read.
std::FILE* OpenForReading(const std::string& path, const char* mode);

}  // namespace veltane
