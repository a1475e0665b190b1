// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile preset libraries: what the table cannot hold survives the write-back as a backup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/noise_params.h"
#include "store/preset_library.h"

using namespace veltane;

namespace {

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class LibraryBackup : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("veltane-bad-input-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        library = dir / kPresetLibraryName;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir, library;
};

}  // namespace

TEST_F(LibraryBackup, HundredPresetsKeptBesideTheRewrittenLibrary) {
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "p" + std::to_string(i) + "\r\n" + std::to_string(i) + " 1 2 3 4 5 6 7 8 9 \r\n";
    Spit(library, hundred);
    PresetLibrary presets;
    presets.Load(library.string());
    EXPECT_EQ(presets.Count(), kMaxPresets);
    EXPECT_FALSE(std::filesystem::exists(library.string() + ".bak"));  // reading writes nothing
    presets.Delete(0);
    ASSERT_TRUE(presets.Save());
    EXPECT_EQ(Slurp(library.string() + ".bak"), hundred);
    EXPECT_LT(Slurp(library).size(), hundred.size());  // the table's 19 left
}

TEST_F(LibraryBackup, LongLinesAndBinaryGarbageKept) {
    for (const std::string& text :
         {std::string(10000, 'A') + "\n1 2 3\n", std::string("\x89\x00\xff\x01 7 x\r\r\n", 10)}) {
        Spit(library, text);
        PresetLibrary presets;
        presets.Load(library.string());
        ASSERT_TRUE(presets.Add("mine", DenoiseSettings{}));
        ASSERT_TRUE(presets.Save());
        EXPECT_EQ(Slurp(library.string() + ".bak"), text);
    }
}

TEST_F(LibraryBackup, NoBackupForALibraryTheTableHoldsExactly) {
    for (int round = 0; round < 2; ++round) {  // no file yet, then the one the first round wrote
        PresetLibrary presets;
        presets.Load(library.string());
        ASSERT_TRUE(presets.Add("mine", DenoiseSettings{}));
        ASSERT_TRUE(presets.Save());
    }
    EXPECT_FALSE(std::filesystem::exists(library.string() + ".bak"));
}
