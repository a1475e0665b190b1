// SPDX-License-Identifier: GPL-3.0-or-later
// Built-in presets, the two-lines-per-preset file and the code page of preset names.
#include "engine/preset_table.h"
#include "store/preset_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace veltane {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty directory; path_ names a library file in it that does not exist
// until Write or WritePresetFile creates it.
class PresetFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the trailing X characters in the buffer it is given, so the template
        // must be a mutable string. It creates the directory under a unique name, which keeps
        // parallel runs apart.
        std::string tmpl = (fs::temp_directory_path() / "veltane-presets-XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
        path_ = (fs::path(dir_) / kPresetLibraryName).string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps CR LF and bare LF exactly as the test spells them. The unnamed stream
    // closes at the end of the statement, so the bytes are on disk before a read starts.
    void Write(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static PresetTable BuiltIns() {
        PresetTable t;
        t.LoadBuiltIns();
        return t;
    }

    std::string dir_;
    std::string path_;
};

// Compares the slots beyond presetCount too, so stray writes there show up. Names and the count
// are not covered; callers check those separately.
bool SameSlots(const PresetTable& a, const PresetTable& b) {
    return std::memcmp(a.presetValues, b.presetValues, sizeof a.presetValues) == 0;
}

struct BuiltIn {
    const char* utf8;
    const char* gbk;
    int values[7];
};

// The code page bytes are spelled out so that the expectation does not depend on the converters
// under test. A Han character takes two bytes here and three in UTF-8, so the first name is 4
// bytes against 6; the parentheses stay single ASCII bytes.
const BuiltIn kExpected[kBuiltInPresets] = {
    {"默认", "\xc4\xac\xc8\xcf", {80, 100, 30, 30, 30, 30, 0}},
    {"夜景降噪", "\xd2\xb9\xbe\xb0\xbd\xb5\xd4\xeb", {70, 100, 30, 50, 30, 45, 20}},
    {"夜景完全降噪",
     "\xd2\xb9\xbe\xb0\xcd\xea\xc8\xab\xbd\xb5\xd4\xeb",
     {100, 100, 30, 50, 30, 45, 20}},
    {"较强噪点", "\xbd\xcf\xc7\xbf\xd4\xeb\xb5\xe3", {70, 90, 45, 30, 30, 50, 0}},
    {"较强色度噪点",
     "\xbd\xcf\xc7\xbf\xc9\xab\xb6\xc8\xd4\xeb\xb5\xe3",
     {70, 100, 45, 30, 30, 50, 0}},
    {"较弱噪点", "\xbd\xcf\xc8\xf5\xd4\xeb\xb5\xe3", {70, 100, 25, 30, 30, 30, 0}},
    {"完全降噪(平滑效果)",
     "\xcd\xea\xc8\xab\xbd\xb5\xd4\xeb(\xc6\xbd\xbb\xac\xd0\xa7\xb9\xfb)",
     {100, 100, 45, 40, 30, 80, 20}},
    {"完全降噪(较强色度噪点)",
     "\xcd\xea\xc8\xab\xbd\xb5\xd4\xeb(\xbd\xcf\xc7\xbf\xc9\xab\xb6\xc8\xd4\xeb\xb5\xe3)",
     {100, 100, 45, 30, 30, 60, 0}},
    {"完全降噪(较弱噪点)",
     "\xcd\xea\xc8\xab\xbd\xb5\xd4\xeb(\xbd\xcf\xc8\xf5\xd4\xeb\xb5\xe3)",
     {100, 100, 25, 30, 30, 30, 0}},
};

TEST(PresetTable, BuiltInsHaveTheirCodePageNamesAndValues) {
    PresetTable t;
    t.presetValues[15][3] = 9;  // leftovers in unused slots are cleared
    // The old name has to be replaced, not appended to: the size check below would otherwise see
    // one name too many.
    t.presetNames = {"old"};
    t.LoadBuiltIns();
    ASSERT_EQ(t.presetCount, kBuiltInPresets);
    ASSERT_EQ(t.presetNames.size(), static_cast<size_t>(kBuiltInPresets));
    for (int i = 0; i < kBuiltInPresets; ++i) {
        SCOPED_TRACE(kExpected[i].utf8);
        EXPECT_EQ(t.presetNames[i], kExpected[i].gbk);
        EXPECT_EQ(PresetNameToUtf8(t.presetNames[i]), kExpected[i].utf8);
        EXPECT_EQ(Utf8ToPresetName(kExpected[i].utf8), kExpected[i].gbk);
        for (int k = 0; k < 7; ++k) EXPECT_EQ(t.presetValues[i][k], kExpected[i].values[k]);
        // The table above lists seven values per preset; the remaining integers of a slot must be
        // zero.
        for (int k = 7; k < kPresetInts; ++k) EXPECT_EQ(t.presetValues[i][k], 0);
    }
    for (int s = kBuiltInPresets; s < kPresetSlots; ++s)
        for (int k = 0; k < kPresetInts; ++k) ASSERT_EQ(t.presetValues[s][k], 0);
}

TEST(PresetTable, NameConversions) {
    // Outside code page 936 but inside GB18030: four-byte sequences that come back intact.
    const std::string emoji = "夜景 \xf0\x9f\x93\xb7 €";
    EXPECT_EQ(PresetNameToUtf8(Utf8ToPresetName(emoji)), emoji);
    EXPECT_EQ(Utf8ToPresetName("abc()"), "abc()");
    EXPECT_EQ(Utf8ToPresetName(""), "");
    // Broken input is replaced, never dropped wholesale or crashed on.
    EXPECT_EQ(Utf8ToPresetName("a\xff"
                               "b"),
              "a?b");
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
    // In this direction a bad byte becomes U+FFFD, in the other a question mark.
    EXPECT_EQ(PresetNameToUtf8("a\xff"
                               "b"),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(PresetNameToUtf8("\xc4\xac\xc8"),
              "默\xef\xbf\xbd");  // cut in the middle of a character
    // The conversions themselves have no length limit; cutting to 499 bytes is left to
    // ClampPresetName.
    const std::string longName(5000, 'z');
    EXPECT_EQ(PresetNameToUtf8(Utf8ToPresetName(longName + "默认")), longName + "默认");
}

TEST(PresetTable, ClampPresetNameKeepsWhatReadsBackAsOneName) {
    const std::string han = "\xc4\xac";           // two-byte character
    // The second and fourth bytes are the ASCII digit 0, so a cut cannot find the character
    // boundary by looking for bytes with the high bit clear.
    const std::string four = "\x81\x30\x81\x30";  // four-byte character
    struct Case {
        std::string in, out;
    };
    // A name ends at the first CR, LF or NUL, then is cut to 499 bytes without splitting a
    // character. With 497 letters the two-byte character ends at byte 499 and stays, and only the
    // b goes; with 496 letters the four-byte one would end at 500 and goes whole. The NUL case
    // passes its length because construction from a plain literal would stop at the NUL.
    const Case cases[] = {
        {"", ""},
        {"plain name", "plain name"},
        {"first\r\nsecond", "first"},
        {"first\nsecond", "first"},
        {"lone\rcr", "lone"},
        {std::string("nul\0after", 9), "nul"},
        {std::string(499, 'a'), std::string(499, 'a')},
        {std::string(600, 'a'), std::string(499, 'a')},
        {std::string(498, 'a') + han, std::string(498, 'a')},  // 500 bytes: the character goes
        {std::string(497, 'a') + han + "b", std::string(497, 'a') + han},
        {std::string(496, 'a') + four, std::string(496, 'a')},
        {std::string(495, 'a') + four + "z", std::string(495, 'a') + four},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(ClampPresetName(tc.in), tc.out) << tc.in.size() << " bytes";
}

TEST_F(PresetFile, WritesNameLineThenTenIntegersWithCrLf) {
    PresetTable t;
    t.presetCount = 2;
    t.presetNames = {"\xc4\xac\xc8\xcf", ""};
    const int a[kPresetInts] = {80, 100, 30, 30, 30, 30, 0, 0, 0, 0};
    // The smallest int is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign applies. Both ends of the range must survive as text.
    const int b[kPresetInts] = {-1, 2147483647, -2147483647 - 1, 3, 4, 5, 6, 7, 8, 9};
    std::memcpy(t.presetValues[0], a, sizeof a);
    std::memcpy(t.presetValues[1], b, sizeof b);
    ASSERT_TRUE(WritePresetFile(t, path_));
    // Each integer is followed by a space, the last one included, and an empty name still gets its
    // own line; without that line the integers would be read as the name.
    EXPECT_EQ(Read(),
              "\xc4\xac\xc8\xcf\r\n80 100 30 30 30 30 0 0 0 0 \r\n"
              "\r\n-1 2147483647 -2147483648 3 4 5 6 7 8 9 \r\n");
}

TEST_F(PresetFile, RoundTripOfAFullTable) {
    PresetTable t;
    t.presetCount = kMaxPresets;
    for (int i = 0; i < kMaxPresets; ++i) {
        std::string name = i == 0 ? "" : Utf8ToPresetName("预设 " + std::to_string(i) + "  ");
        // ClampPresetName would cut this name at the CR, but the writer stores it as it stands and
        // the reader ends a name only at LF.
        if (i == 5) name = "lone\rcarriage return\t";
        if (i == 6) name = std::string(499, 'n');
        t.presetNames.push_back(name);
        // Values differ between slots and between columns, so a swap would be noticed: slot 0
        // starts -10000, -10001, -9998, and slot 12 holds 1997 at index 3.
        for (int k = 0; k < kPresetInts; ++k)
            t.presetValues[i][k] = (i - 10) * 1000 + k * (k % 2 ? -1 : 1);
    }
    t.presetValues[3][9] = std::numeric_limits<int>::min();
    ASSERT_TRUE(WritePresetFile(t, path_));
    const std::string bytes = Read();

    PresetTable r;
    ASSERT_TRUE(ReadPresetFile(r, path_));
    EXPECT_EQ(r.presetCount, kMaxPresets);
    EXPECT_EQ(r.presetNames, t.presetNames);
    EXPECT_TRUE(SameSlots(r, t));
    ASSERT_TRUE(WritePresetFile(r, path_));
    EXPECT_EQ(Read(), bytes);
}

TEST_F(PresetFile, LineEndingsAndNames) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> names;
    };
    // In the 498-byte case the LF is left over after the first chunk, and in the 499-byte case the
    // whole CR LF is. The integer read skips either as white space, so no extra preset appears.
    const Case cases[] = {
        {"bare LF", "a\n1 2 3 4 5 6 7 8 9 10 \nb\n1 2 3 4 5 6 7 8 9 10\n", {"a", "b"}},
        {"CR LF", "a\r\n1 2 3 4 5 6 7 8 9 10 \r\nb\r\n1 2 3 4 5 6 7 8 9 10 \r\n", {"a", "b"}},
        {"no final line end", "a b\r\n1 2 3 4 5 6 7 8 9 10", {"a b"}},
        {"CR inside a name stays", "a\rb \r\n1 2 3 4 5 6 7 8 9 10 \r\n", {"a\rb "}},
        {"blank trailing line adds an empty preset",
         "a\r\n1 2 3 4 5 6 7 8 9 10 \r\n\r\n",
         {"a", ""}},
        // the name line holds 498 bytes plus CR LF: the 499-byte chunk ends on the CR
        {"CR at the chunk edge",
         std::string(498, 'c') + "\r\n1 2 3 4 5 6 7 8 9 10 \r\n",
         {std::string(498, 'c')}},
        {"499-byte name",
         std::string(499, 'd') + "\r\n1 2 3 4 5 6 7 8 9 10 \r\n",
         {std::string(499, 'd')}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Write(tc.file);
        // Starting from a filled table shows that reading replaces the old names and count instead
        // of adding to them.
        PresetTable t = BuiltIns();
        ASSERT_TRUE(ReadPresetFile(t, path_));
        EXPECT_EQ(t.presetNames, tc.names);
        EXPECT_EQ(t.presetCount, static_cast<int>(tc.names.size()));
        for (int k = 0; k < kPresetInts; ++k) EXPECT_EQ(t.presetValues[0][k], k + 1);
    }
}

TEST_F(PresetFile, ShortIntegerLinesKeepWhatTheSlotHeld) {
    // "%d" skips line ends: after 1 2 3 the name "y" stops the integers and is discarded as
    // the rest of the line, so the next integer line becomes the second name.
    Write("x\r\n1 2 3\r\ny\r\n5 6 7 8 9 10 11 12 13 14 \r\n\r\n");
    PresetTable t = BuiltIns();
    ASSERT_TRUE(ReadPresetFile(t, path_));
    ASSERT_EQ(t.presetCount, 2);
    EXPECT_EQ(t.presetNames, (std::vector<std::string>{"x", "5 6 7 8 9 10 11 12 13 14 "}));
    // Indexes 3 to 5 still hold the 30s of the first built-in preset, since only three integers
    // were parsed.
    const int slot0[kPresetInts] = {1, 2, 3, 30, 30, 30, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(t.presetValues[0], slot0, sizeof slot0), 0);
    // The second name is followed only by a blank line and the end of the file, so no integer is
    // read and slot 1 keeps its built-in values.
    const PresetTable builtIns = BuiltIns();
    EXPECT_EQ(std::memcmp(t.presetValues[1], builtIns.presetValues[1], sizeof slot0), 0);
}

TEST_F(PresetFile, LongNameIsChunkedAndIntegersStartAtByte500) {
    const std::string name(499, 'L');
    // The name fills the first chunk exactly, so parsing resumes on the same line at 12. The text
    // after 21 is dropped up to the line end, which lets "next" be read as a name.
    Write(name +
          "12 13 14 15 16 17 18 19 20 21 tail of the long line\r\n"
          "next\r\n1 1 1 1 1 1 1 1 1 1 \r\n");
    PresetTable t = BuiltIns();
    ASSERT_TRUE(ReadPresetFile(t, path_));
    ASSERT_EQ(t.presetCount, 2);
    EXPECT_EQ(t.presetNames[0], name);
    for (int k = 0; k < kPresetInts; ++k) EXPECT_EQ(t.presetValues[0][k], 12 + k);
    EXPECT_EQ(t.presetNames[1], "next");
    EXPECT_EQ(t.presetValues[1][9], 1);
}

TEST_F(PresetFile, AtMostTwentyPresetsAreRead) {
    std::string file;
    for (int i = 0; i < 25; ++i) {
        const std::string n = std::to_string(i);
        file.append("p").append(n).append("\r\n").append(n).append(" 1 2 3 4 5 6 7 8 9 \r\n");
    }
    Write(file);
    PresetTable t;
    ASSERT_TRUE(ReadPresetFile(t, path_));
    ASSERT_EQ(t.presetCount, kMaxPresets);
    EXPECT_EQ(t.presetNames.back(), "p19");
    // The last slot must stay zero because DeletePreset shifts from the spare slot when the table
    // is full; a read running past the limit would spoil that.
    for (int k = 0; k < kPresetInts; ++k) EXPECT_EQ(t.presetValues[kPresetSlots - 1][k], 0);
}

TEST_F(PresetFile, EmptyFileGivesEmptyTableAndMissingFileChangesNothing) {
    Write("");
    PresetTable t = BuiltIns();
    ASSERT_TRUE(ReadPresetFile(t, path_));
    EXPECT_EQ(t.presetCount, 0);
    EXPECT_TRUE(t.presetNames.empty());
    // An empty file counts as a successful read: names and count are reset, but the slot values
    // stay as they were.
    EXPECT_TRUE(SameSlots(t, BuiltIns()));

    PresetTable u = BuiltIns();
    EXPECT_FALSE(ReadPresetFile(u, path_ + ".absent"));
    EXPECT_FALSE(ReadPresetFile(u, dir_));  // a directory opens but cannot be read
    EXPECT_EQ(u.presetCount, kBuiltInPresets);
    EXPECT_EQ(u.presetNames, BuiltIns().presetNames);
}

TEST_F(PresetFile, FailedWriteKeepsTheOldLibrary) {
    PresetTable t = BuiltIns();
    EXPECT_FALSE(WritePresetFile(t, dir_ + "/missing/dir/lib.vtp"));
    const std::string taken = dir_ + "/taken";
    // A directory occupies the target name, so the write must fail and leave it in place.
    fs::create_directory(taken);
    EXPECT_FALSE(WritePresetFile(t, taken));
    EXPECT_TRUE(fs::is_directory(taken));
    Write("old\r\n1 2 3 4 5 6 7 8 9 10 \r\n");
    ASSERT_TRUE(WritePresetFile(t, path_));
    PresetTable back;
    ASSERT_TRUE(ReadPresetFile(back, path_));
    EXPECT_EQ(back.presetNames, t.presetNames);
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2);  // the library and the directory in the way, no temporary files
}

TEST_F(PresetFile, WritingThroughASymbolicLinkReplacesItsTarget) {
    const std::string target = dir_ + "/real.vtp";
    Write("old\r\n");
    fs::rename(path_, target);
    fs::create_symlink(target, path_);
    PresetTable t;
    t.LoadBuiltIns();
    ASSERT_TRUE(WritePresetFile(t, path_));
    EXPECT_TRUE(fs::is_symlink(path_));
    PresetTable back;
    // Reading through the real file rather than the link proves the new content reached the
    // target. A writer that renamed its output over the link would leave "old" there and turn the
    // link into a plain file.
    ASSERT_TRUE(ReadPresetFile(back, target));
    EXPECT_EQ(back.presetNames, t.presetNames);
}

TEST(PresetTable, DeleteShiftsSlotsAndNames) {
    PresetTable t;
    t.LoadBuiltIns();
    const PresetTable before = t;
    t.DeletePreset(3);
    ASSERT_EQ(t.presetCount, 8);
    ASSERT_EQ(t.presetNames.size(), 8u);
    for (int s = 3; s < 8; ++s) {
        EXPECT_EQ(t.presetNames[s], before.presetNames[s + 1]);
        EXPECT_EQ(
            std::memcmp(t.presetValues[s], before.presetValues[s + 1], sizeof t.presetValues[s]),
            0);
    }
    // Nine presets become eight: slots 4 to 8 move down by one, and slot 8 takes the zeros of
    // unused slot 9.
    for (int k = 0; k < kPresetInts; ++k) EXPECT_EQ(t.presetValues[8][k], 0);

    const PresetTable kept = t;
    // Index 8 is the first past the last preset, so the bound is presetCount and not the capacity.
    for (int bad : {-1, 8, 20, 21}) {
        t.DeletePreset(bad);
        EXPECT_EQ(t.presetCount, 8);
        EXPECT_EQ(t.presetNames, kept.presetNames);
        EXPECT_TRUE(SameSlots(t, kept));
    }

    // A full table: slot 19 takes the zeros of the spare slot.
    PresetTable full;
    full.presetCount = kMaxPresets;
    for (int i = 0; i < kMaxPresets; ++i) {
        full.presetNames.push_back(std::to_string(i));
        // Slot i is filled with i + 1, so after the deletion slot 18 shows the 20 that came from
        // slot 19.
        for (int& v : full.presetValues[i]) v = i + 1;
    }
    full.DeletePreset(0);
    EXPECT_EQ(full.presetCount, kMaxPresets - 1);
    EXPECT_EQ(full.presetNames.front(), "1");
    EXPECT_EQ(full.presetValues[18][0], 20);
    EXPECT_EQ(full.presetValues[19][0], 0);
}

}  // namespace
}  // namespace veltane
