// SPDX-License-Identifier: GPL-3.0-or-later
// Preset file bytes -> ReadPresetFile -> WritePresetFile -> ReadPresetFile: the written file
// must read back as the same table and write out as the same bytes.
#include <cstdint>
#include <fstream>
#include <iterator>

#include "engine/preset_table.h"
#include "fuzz/fuzz_support.h"
#include "store/preset_file.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace veltane;
    const std::string input = fuzz::ScratchPath("in.vtp");
    const std::string first = fuzz::ScratchPath("first.vtp");
    const std::string second = fuzz::ScratchPath("second.vtp");
    fuzz::WriteBytes(input, data, size);

    PresetTable a;
    a.LoadBuiltIns();
    if (!ReadPresetFile(a, input)) fuzz::Fail("an existing preset file did not open");
    if (a.presetCount < 0 || a.presetCount > kMaxPresets) fuzz::Fail("preset count out of range");
    if (a.presetNames.size() != static_cast<size_t>(a.presetCount)) fuzz::Fail("names != count");
    for (const std::string& name : a.presetNames)
        if (name.size() > static_cast<size_t>(kMaxPresetNameBytes)) fuzz::Fail("name too long");
    if (!WritePresetFile(a, first)) fuzz::Fail("write failed");

    PresetTable b;  // slots of zeros: every integer must come from the file
    if (!ReadPresetFile(b, first)) fuzz::Fail("written file did not open");
    if (b.presetCount != a.presetCount) fuzz::Fail("count changed in the round trip");
    if (b.presetNames != a.presetNames) fuzz::Fail("names changed in the round trip");
    for (int i = 0; i < a.presetCount; ++i)
        for (int k = 0; k < kPresetInts; ++k)
            if (a.presetValues[i][k] != b.presetValues[i][k]) fuzz::Fail("values changed");
    if (!WritePresetFile(b, second)) fuzz::Fail("second write failed");
    if (Slurp(first) != Slurp(second)) fuzz::Fail("second write differs from the first");

    // Names pass through the code page conversions the dialogs use.
    for (const std::string& name : a.presetNames) (void)Utf8ToPresetName(PresetNameToUtf8(name));
    return 0;
}
