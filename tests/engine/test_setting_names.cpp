// SPDX-License-Identifier: GPL-3.0-or-later
// The names users give settings and presets: lookups in both languages, display names.
#include <gtest/gtest.h>

#include <string>

#include "engine/preset_table.h"
#include "engine/settings_table.h"

namespace veltane {
namespace {

TEST(FindSetting, AcceptsEveryNameAUserMeets) {
    const struct {
        const char* name;
        int expected;  // -1: no setting
    } cases[] = {
        {"Overall", overallStrength},
        {"overall", overallStrength},
        {"SHADOWS", shadowStrength},
        {"Highlights", highlightStrength},
        {"luminance", lumaAmount},
        {"Color", chromaAmount},
        {"Remove residue", residueRemoval},
        {"removeresidue", residueRemoval},
        {" remove  RESIDUE ", residueRemoval},
        {"EnhanceDetail", detailBoost},
        {"lumaAmount", lumaAmount},
        {"LUMAAMOUNT", lumaAmount},
        {"highlight-strength", highlightStrength},
        {"residue_removal", residueRemoval},
        {"色度通道", chromaAmount},
        {"", -1},
        {"  ", -1},
        {"Colour", -1},
        {"Shadow", -1},
        {"overallStrengthX", -1},
        {"Overall=50", -1},
    };
    for (const auto& c : cases) {
        const SettingInfo* found = FindSetting(c.name);
        if (c.expected < 0)
            EXPECT_EQ(found, nullptr) << c.name;
        else
            EXPECT_TRUE(found != nullptr && found->id == c.expected) << c.name;
    }
}

// Two settings sharing a name after folding would make one of them unreachable.
TEST(FindSetting, EveryNameOfEverySettingFindsThatSetting) {
    for (const SettingInfo& s : kSettingsTable)
        for (const char* name : {s.cliName, s.gimpName, s.englishLabel, s.chineseLabel}) {
            const SettingInfo* found = FindSetting(name);
            EXPECT_TRUE(found != nullptr && found->id == s.id) << name;
        }
}

class PresetNames : public ::testing::Test {
protected:
    void SetUp() override {
        table_.LoadBuiltIns();
        // A user's preset after the built-ins, as "Add" appends it.
        table_.presetNames.push_back(Utf8ToPresetName("我的 Portrait"));
        table_.presetCount = kBuiltInPresets + 1;
    }
    PresetTable table_;
};

TEST_F(PresetNames, ShownInTheInterfaceLanguage) {
    const struct {
        int index;
        const char* chinese;
        const char* english;
    } cases[] = {
        {0, "默认", "Default"},
        {2, "夜景完全降噪", "Night Scene, Full"},
        {7, "完全降噪(较强色度噪点)", "Full (Strong Color Noise)"},
        {kBuiltInPresets, "我的 Portrait", "我的 Portrait"},  // a user's name stays as given
        {kBuiltInPresets + 1, "", ""},
        {-1, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table_.PresetDisplayName(c.index, false), c.chinese) << c.index;
        EXPECT_EQ(table_.PresetDisplayName(c.index, true), c.english) << c.index;
    }
}

TEST_F(PresetNames, FoundByEitherLanguage) {
    const struct {
        const char* name;
        int expected;
    } cases[] = {
        {"默认", 0},
        {"Default", 0},
        {"default", 0},
        {"NIGHT SCENE", 1},
        {"night scene, full", 2},
        {"NightScene,Full", 2},
        {"Full (Light Noise)", 8},
        {"我的 Portrait", kBuiltInPresets},
        {"我的 portrait", -1},  // a user's own name is matched exactly
        {"Night", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(table_.FindPresetByName(c.name), c.expected) << c.name;
}

TEST_F(PresetNames, AfterDeletingABuiltInItsNamesFindNothing) {
    table_.DeletePreset(0);
    EXPECT_EQ(table_.FindPresetByName("Default"), -1);
    EXPECT_EQ(table_.FindPresetByName("默认"), -1);
    EXPECT_EQ(table_.FindPresetByName("Night Scene"), 0);
    EXPECT_EQ(table_.PresetDisplayName(0, true), "Night Scene");
}

// The name in the library file is what the user chose: it comes before a built-in's English name.
TEST_F(PresetNames, StoredNameBeforeEnglishName) {
    table_.presetNames.push_back("Default");
    table_.presetCount = kBuiltInPresets + 2;
    EXPECT_EQ(table_.FindPresetByName("Default"), kBuiltInPresets + 1);
    EXPECT_EQ(table_.FindPresetByName("default"), 0);
}

}  // namespace
}  // namespace veltane
