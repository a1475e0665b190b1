// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter block: reset, band curves against independent vectors, the parameter file.
#include "engine/noise_params.h"
#include "store/preset_library.h"
#include "tests/test_data.h"
#include "tests/temp_dir.h"
#include "store/parameter_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace veltane {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Byte image of every field the parameter file and the curves touch.
std::string Snapshot(const NoiseParams& p) {
    std::string s;
    auto add = [&s](const void* d, size_t n) { s.append(static_cast<const char*>(d), n); };
    add(p.bandNoise, sizeof p.bandNoise);
    add(p.bandGain, sizeof p.bandGain);
    add(p.lumaFactor, sizeof p.lumaFactor);
    add(p.bandThreshold, sizeof p.bandThreshold);
    add(p.settings.value.data(), sizeof p.settings.value);
    add(p.bandCurve, sizeof p.bandCurve);
    add(&p.curvesReady, sizeof p.curvesReady);
    return s;
}

// A block whose every number differs from the defaults, so any overwrite shows.
void FillDistinct(NoiseParams& p) {
    for (int f = 0; f < kBandCount; ++f) {
        p.bandNoise[f] = 1.0 / (f + 3);
        p.bandGain[f] = 0.7 + f;
        p.bandThreshold[f] = 11 + f;
        for (int j = 0; j < kCurveSize; ++j) p.bandCurve[f][j] = f * 1000 + j / 7.0;
    }
    for (int k = 0; k < kLumaKnots; ++k) p.lumaFactor[k] = 0.1 * (k + 1);
    for (int i = 0; i < kSettingCount; ++i) p.settings[i] = 41 + i;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(NoiseParams, ResetRestoresDefaultsAndTheFirstBuiltInSettings) {
    NoiseParams p;
    EXPECT_EQ(p.settings, (DenoiseSettings{{80, 100, 30, 30, 30, 30, 0}}));
    FillDistinct(p);
    p.curvesReady = true;
    const NoiseParams copy = p;  // a plain value: a copy keeps every bit
    p.Reset();
    for (int f = 0; f < kBandCount; ++f) {
        EXPECT_EQ(p.bandNoise[f], 0.01);
        EXPECT_EQ(p.bandGain[f], 1.0);
        EXPECT_EQ(p.bandThreshold[f], 0);
        for (int j = 0; j < kCurveSize; ++j) ASSERT_EQ(p.bandCurve[f][j], 0.01);
    }
    for (double k : p.lumaFactor) EXPECT_EQ(k, 1.0);
    EXPECT_EQ(p.settings, (DenoiseSettings{{80, 100, 30, 30, 30, 30, 0}}));
    EXPECT_FALSE(p.curvesReady);
    EXPECT_TRUE(copy.curvesReady);
    EXPECT_EQ(copy.settings[0], 41);
    EXPECT_EQ(copy.lumaFactor[8], 0.1 * 9);
}

TEST(NoiseParams, CubicBezierEndsAndMidpoint) {
    EXPECT_EQ(CubicBezier(0.0, 2.0, 5.0, 7.0, 9.0), 2.0);
    EXPECT_EQ(CubicBezier(1.0, 2.0, 5.0, 7.0, 9.0), 9.0);
    // (2 + 3*5 + 3*7 + 9) / 8
    EXPECT_EQ(CubicBezier(0.5, 2.0, 5.0, 7.0, 9.0), 47.0 / 8.0);
}

TEST(NoiseParams, NeutralSettingsGiveFlatCurves) {
    NoiseParams p;
    const double noise[kBandCount] = {6.5, 3.25, 1.5, 0.75};
    for (int f = 0; f < kBandCount; ++f) p.bandNoise[f] = noise[f];
    p.BuildBandCurves();
    EXPECT_TRUE(p.curvesReady);
    for (int f = 0; f < kBandCount; ++f)
        for (int j = 0; j < kCurveSize; ++j)
            ASSERT_NEAR(p.bandCurve[f][j], noise[f] + 0.001, 1e-12)
                << "band " << f << " level " << j;
}

TEST(NoiseParams, ShadowZeroHighlightHundredShape) {
    NoiseParams p;
    for (double& n : p.bandNoise) n = 1.0;
    p.settings[shadowStrength] = 0;
    p.settings[highlightStrength] = 100;
    p.BuildBandCurves();
    const double* c = p.bandCurve[0];
    EXPECT_EQ(c[0], 0.5 + 0.001);
    // Rising inside each stretch; where the segment averaging starts or ends the step is small.
    for (int j = 1; j < kCurveSize; ++j) {
        if (j == 64 || j == 96 || j == 160 || j == 192)
            EXPECT_NEAR(c[j], c[j - 1], 0.01) << "level " << j;
        else
            EXPECT_GT(c[j], c[j - 1]) << "level " << j;
    }
    // Levels 192..255 are the fourth segment alone; 255 stops short of K8 at t = 95/96.
    const double S = 0.5, T = 130.0 / 60.0;
    const double k5 = 0.2 * S + 0.4 * T + 0.4;
    const double k6 = 0.1 * S + 0.6 * T + 0.3;
    const double k7 = 0.05 * S + 0.8 * T + 0.15;
    EXPECT_EQ(c[255], CubicBezier(95.0 / 96.0, k5, k6, k7, T) + 0.001);
    EXPECT_LT(c[255], T + 0.001);
    EXPECT_GT(c[255], 0.99 * T);
    // Band gains scale the curve of their band only.
    p.bandGain[2] = 2.0;
    p.BuildBandCurves();
    EXPECT_EQ(p.bandCurve[2][100] - 0.001, 2.0 * (p.bandCurve[1][100] - 0.001));
}

struct ThresholdCase {
    int overall, residue;
    double noise[kBandCount];
    double gain0;
    int expected[kBandCount];
};

TEST(NoiseParams, ThresholdsFollowNextCoarserBand) {
    const ThresholdCase cases[] = {
        // residueRemoval 0 clears every threshold
        {30, 0, {9, 8, 7, 6}, 1.0, {0, 0, 0, 0}},
        // D = 16 at neutral strength: trunc(16 g^2 + 0.5); gains do not enter
        {30, 30, {5, 2, 1.25, 3}, 2.5, {64, 25, 144, 0}},
        {30, 30, {5, 0.1, 0.2, 99}, 1.0, {0, 1, 156816, 0}},
        // H = 1.5, D = 8: trunc(8 (1.5 g)^2 + 0.5)
        {60, 15, {1, 1, 2, 4}, 1.0, {18, 72, 288, 0}},
        // negative inputs from a file truncate toward zero
        {30, -30, {1, 0.5, 1, 1}, 1.0, {-3, -15, -15, 0}},
        // far out of range saturates instead of overflowing
        {30,
         30,
         {1, 1e30, -1e30, 1},
         1.0,
         {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 16, 0}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(::testing::Message() << "overall " << tc.overall << " residue " << tc.residue
                                          << " noise1 " << tc.noise[1]);
        NoiseParams p;
        for (int f = 0; f < kBandCount; ++f) p.bandNoise[f] = tc.noise[f];
        p.bandGain[0] = tc.gain0;
        p.settings[overallStrength] = tc.overall;
        p.settings[residueRemoval] = tc.residue;
        p.BuildBandCurves();
        for (int f = 0; f < kBandCount; ++f)
            EXPECT_EQ(p.bandThreshold[f], tc.expected[f]) << "band " << f;
    }
}

TEST(NoiseParams, ExtremeSettingsFromAFileDoNotOverflow) {
    NoiseParams p;
    for (int i = 2; i <= 5; ++i) p.settings[i] = std::numeric_limits<int>::max();
    p.BuildBandCurves();
    EXPECT_EQ(p.bandThreshold[3], 0);
    EXPECT_GT(p.bandCurve[0][128], 1e6);  // (INT_MAX + 30) / 60, not a wrapped negative
}

// The vectors were computed by a separate implementation: bit-for-bit agreement here pins
// the evaluation order of every expression in the curve build.
struct VectorCase {
    const char* file;
    DenoiseSettings settings;
    double gain[kBandCount];
};

class BandCurveVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(BandCurveVectors, RebuildMatchesBitForBit) {
    const VectorCase& vc = GetParam();
    NoiseParams p;
    ASSERT_TRUE(ReadParameterFile(p, test::DataPath(std::string("vectors/") + vc.file)));
    EXPECT_EQ(p.settings, vc.settings);
    for (int f = 0; f < kBandCount; ++f) EXPECT_EQ(p.bandGain[f], vc.gain[f]);
    NoiseParams expected;
    ASSERT_TRUE(ReadParameterFile(expected, test::DataPath(std::string("vectors/") + vc.file)));

    for (int i = 0; i < kSettingCount; ++i) p.settings[i] = vc.settings[i];
    for (int f = 0; f < kBandCount; ++f) p.bandGain[f] = vc.gain[f];
    for (auto& curve : p.bandCurve)
        for (double& v : curve) v = -7.0;
    for (int& t : p.bandThreshold) t = -7;
    p.BuildBandCurves();
    for (int f = 0; f < kBandCount; ++f) {
        EXPECT_EQ(p.bandThreshold[f], expected.bandThreshold[f]) << "band " << f;
        for (int j = 0; j < kCurveSize; ++j)
            ASSERT_TRUE(SameBits(p.bandCurve[f][j], expected.bandCurve[f][j]))
                << "band " << f << " level " << j << ": " << p.bandCurve[f][j] << " vs "
                << expected.bandCurve[f][j];
    }
}

constexpr DenoiseSettings kEstimated{{80, 100, 30, 30, 30, 30, 0}};
constexpr DenoiseSettings kBoost{{80, 100, 30, 30, 30, 45, 20}};

INSTANTIATE_TEST_SUITE_P(
    Vectors, BandCurveVectors,
    ::testing::Values(VectorCase{"estimate/astronaut_noisy.params.txt", kEstimated, {1, 1, 1, 1}},
                      VectorCase{"estimate/chelsea_noisy.params.txt", kEstimated, {1, 1, 1, 1}},
                      VectorCase{"estimate/coffee_noisy.params.txt", kEstimated, {1, 1, 1, 1}},
                      VectorCase{"curves/astronaut_boost20_res45.params.txt", kBoost, {1, 1, 1, 1}},
                      VectorCase{"curves/chelsea_boost20_res45.params.txt", kBoost, {1, 1, 1, 1}},
                      VectorCase{"curves/coffee_boost20_res45.params.txt", kBoost, {1, 1, 1, 1}},
                      VectorCase{"curves/coffee_sh0_hi100_gains.params.txt",
                                 {{70, 90, 45, 0, 100, 60, 10}},
                                 {1.5, 0.6, 2.1, 0.3}}),
    [](const auto& testInfo) {
        const fs::path file(testInfo.param.file);
        std::string name = file.parent_path().string() + "_" + file.stem().stem().string();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// ---- parameter file -------------------------------------------------------------------

std::string Numbers(int first, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::to_string(first + i) + (i % 5 == 4 ? "\n" : "\t ");
    return s;
}

TEST(ParameterFile, MissingFileReturnsFalseAndChangesNothing) {
    TempDir dir;
    NoiseParams p;
    FillDistinct(p);
    const std::string before = Snapshot(p);
    EXPECT_FALSE(ReadParameterFile(p, dir.File("absent.txt")));
    EXPECT_FALSE(ReadParameterFile(p, dir.Path()));
    EXPECT_EQ(Snapshot(p), before);
}

TEST(ParameterFile, ShortFileChangesOnlyWhatItHolds) {
    TempDir dir;
    WriteText(dir.File("p.txt"), Numbers(100, 17));
    NoiseParams p;
    FillDistinct(p);
    NoiseParams ref;
    FillDistinct(ref);
    EXPECT_TRUE(ReadParameterFile(p, dir.File("p.txt")));
    for (int f = 0; f < kBandCount; ++f) {
        EXPECT_EQ(p.bandNoise[f], 100 + f);
        EXPECT_EQ(p.bandGain[f], 104 + f);
    }
    for (int k = 0; k < kLumaKnots; ++k) EXPECT_EQ(p.lumaFactor[k], 108 + k);
    std::memcpy(ref.bandNoise, p.bandNoise, sizeof p.bandNoise);
    std::memcpy(ref.bandGain, p.bandGain, sizeof p.bandGain);
    std::memcpy(ref.lumaFactor, p.lumaFactor, sizeof p.lumaFactor);
    EXPECT_EQ(Snapshot(p), Snapshot(ref));
}

TEST(ParameterFile, StopsAtFirstValueThatDoesNotConvert) {
    struct Case {
        const char* what;
        std::string text;
        int stopsAfter;  // numbers taken before the read stops
    };
    const Case cases[] = {
        {"word among reals", Numbers(1, 6) + " x7 " + Numbers(8, 1045), 6},
        // "%d" takes the 3 of "3.75", then ".75" is no integer
        {"real where an integer belongs", Numbers(1, 17) + " 3.75 " + Numbers(19, 1034), 18},
        {"word among the curves", Numbers(1, 500) + " nope " + Numbers(502, 551), 500},
        {"empty file", "", 0},
    };
    TempDir dir;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        WriteText(dir.File("p.txt"), tc.text);
        NoiseParams p;
        FillDistinct(p);
        NoiseParams ref;
        FillDistinct(ref);
        EXPECT_TRUE(ReadParameterFile(p, dir.File("p.txt")));
        // Reference: the first stopsAfter numbers of the same sequence, nothing more.
        std::istringstream seq(Numbers(1, 1052));
        double* reals[] = {ref.bandNoise, ref.bandGain, ref.lumaFactor};
        const int realCounts[] = {kBandCount, kBandCount, kLumaKnots};
        int taken = 0;
        auto take = [&](auto& slot) {
            double v;
            seq >> v;
            if (taken++ < tc.stopsAfter)
                slot = static_cast<std::remove_reference_t<decltype(slot)>>(v);
        };
        for (int g = 0; g < 3; ++g)
            for (int i = 0; i < realCounts[g]; ++i) take(reals[g][i]);
        for (int& t : ref.bandThreshold) take(t);
        for (int& s : ref.settings.value) take(s);
        for (auto& curve : ref.bandCurve)
            for (double& v : curve) take(v);
        if (tc.stopsAfter == 18) ref.bandThreshold[0] = 3;
        EXPECT_EQ(Snapshot(p), Snapshot(ref));
    }
}

TEST(ParameterFile, ReadsAllNumbersInOrderAndIgnoresTheRest) {
    TempDir dir;
    WriteText(dir.File("p.txt"), Numbers(1, 1052) + "\r\n 5000 junk\n");
    NoiseParams p;
    p.curvesReady = true;
    EXPECT_TRUE(ReadParameterFile(p, dir.File("p.txt")));
    EXPECT_EQ(p.bandNoise[0], 1.0);
    EXPECT_EQ(p.bandGain[3], 8.0);
    EXPECT_EQ(p.lumaFactor[8], 17.0);
    EXPECT_EQ(p.bandThreshold[0], 18);
    EXPECT_EQ(p.settings, (DenoiseSettings{{22, 23, 24, 25, 26, 27, 28}}));
    EXPECT_EQ(p.bandCurve[0][0], 29.0);
    EXPECT_EQ(p.bandCurve[3][255], 1052.0);
    EXPECT_TRUE(p.curvesReady);  // reading neither builds nor invalidates curves
}

TEST(ParameterFile, WriteThenReadIsBitExact) {
    TempDir dir;
    NoiseParams p;
    FillDistinct(p);
    const double awkward[] = {0.1,
                              1.0 / 3.0,
                              -0.0,
                              5e-324,
                              2.2250738585072014e-308,
                              std::numeric_limits<double>::max(),
                              -1e-300,
                              6.759529236868186,
                              std::numeric_limits<double>::infinity(),
                              123456789012345680.0};
    for (int i = 0; i < 10; ++i) p.bandCurve[i % 4][i * 25] = awkward[i];
    p.bandGain[1] = -std::numeric_limits<double>::infinity();
    p.bandThreshold[2] = std::numeric_limits<int>::min();
    p.settings[4] = std::numeric_limits<int>::max();
    const std::string path = dir.File("out.params.txt");
    ASSERT_TRUE(WriteParameterFile(p, path));

    NoiseParams q;
    EXPECT_TRUE(ReadParameterFile(q, path));
    q.curvesReady = p.curvesReady;
    EXPECT_EQ(Snapshot(q), Snapshot(p));
    std::istringstream tokens(ReadText(path));
    int count = 0;
    for (std::string t; tokens >> t;) ++count;
    EXPECT_EQ(count, kParameterFileNumbers);
}

TEST(ParameterFile, ReadsTheVectorsBackAsWritten) {
    // Shortest round-trip output reproduces a file written the same way byte for byte.
    TempDir dir;
    const std::string src = test::DataPath("vectors/curves/coffee_sh0_hi100_gains.params.txt");
    NoiseParams p;
    ASSERT_TRUE(ReadParameterFile(p, src));
    ASSERT_TRUE(WriteParameterFile(p, dir.File("copy.txt")));
    std::istringstream a(ReadText(src)), b(ReadText(dir.File("copy.txt")));
    std::string ta, tb;
    int n = 0;
    while (a >> ta) {
        ASSERT_TRUE(static_cast<bool>(b >> tb));
        ASSERT_EQ(ta, tb) << "number " << n;
        ++n;
    }
    EXPECT_FALSE(static_cast<bool>(b >> tb));
}

TEST(ParameterFile, FailedWriteLeavesTheOldFileAndNoLitter) {
    TempDir dir;
    NoiseParams p;
    EXPECT_FALSE(WriteParameterFile(p, dir.File("no/such/dir/p.txt")));
    EXPECT_FALSE(WriteParameterFile(p, ""));
    // A directory in the way: the rename fails and the temporary file goes away.
    fs::create_directory(dir.File("taken"));
    WriteText(dir.File("taken/keep.txt"), "keep");
    ASSERT_EQ(ReadText(dir.File("taken/keep.txt")), "keep");
    EXPECT_FALSE(WriteParameterFile(p, dir.File("taken")));
    EXPECT_EQ(ReadText(dir.File("taken/keep.txt")), "keep");
    // Named, not counted: a failure shows what was left.
    EXPECT_EQ(dir.Names(), std::set<std::string>{"taken"});
}

TEST(ParameterFile, ReplacesAnExistingFileKeepingItsPermissions) {
    TempDir dir;
    const std::string path = dir.File("p.txt");
    WriteText(path, std::string(100000, '9'));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    NoiseParams p;
    FillDistinct(p);
    ASSERT_TRUE(WriteParameterFile(p, path));
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    NoiseParams q;
    ASSERT_TRUE(ReadParameterFile(q, path));
    q.curvesReady = p.curvesReady;
    EXPECT_EQ(Snapshot(q), Snapshot(p));
}

// Qt shells call setlocale(LC_ALL, ""); a decimal-comma locale must not change the file.
TEST(ParameterFile, DecimalCommaLocaleDoesNotChangeReadingOrWriting) {
    TempDir dir;
    // A locale of our own holding only a decimal comma: quick to build, needs no locale package.
    const std::string localeDir = dir.File("locale");
    fs::create_directory(localeDir);
    WriteText(dir.File("comma.src"),
              "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
              "END LC_NUMERIC\n");
    const std::string cmd = "localedef -c -f ANSI_X3.4-1968 -i " + dir.File("comma.src") + " " +
                            localeDir + "/comma >/dev/null 2>&1";
    // localedef warns, and fails, about the categories it was not given: judge by its output.
    [[maybe_unused]] const int status = std::system(cmd.c_str());
    if (!fs::exists(localeDir + "/comma/LC_NUMERIC")) GTEST_SKIP() << "localedef unavailable";
    const char* oldPath = std::getenv("LOCPATH");
    const std::string saved = oldPath ? oldPath : "";
    setenv("LOCPATH", localeDir.c_str(), 1);
    const bool switched = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    oldPath ? setenv("LOCPATH", saved.c_str(), 1) : unsetenv("LOCPATH");
    if (!switched) GTEST_SKIP() << "comma locale not usable";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5");

    WriteText(dir.File("in.txt"), "0.25 1.5e-3 " + Numbers(3, 1050));
    NoiseParams p;
    EXPECT_TRUE(ReadParameterFile(p, dir.File("in.txt")));
    EXPECT_EQ(p.bandNoise[0], 0.25);
    EXPECT_EQ(p.bandNoise[1], 1.5e-3);
    EXPECT_EQ(p.bandCurve[3][255], 1052.0);
    p.bandGain[0] = 0.1;
    ASSERT_TRUE(WriteParameterFile(p, dir.File("out.txt")));
    const std::string written = ReadText(dir.File("out.txt"));

    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(written.find(','), std::string::npos);
    NoiseParams q;
    EXPECT_TRUE(ReadParameterFile(q, dir.File("out.txt")));
    q.curvesReady = p.curvesReady;
    EXPECT_EQ(Snapshot(q), Snapshot(p));
}

// ---- the preset library ----------------------------------------------------------------

TEST(PresetLibrary, ReadByLoadWrittenBySaveOnly) {
    TempDir dir;
    const std::string lib = dir.File(kPresetLibraryName);
    {
        PresetLibrary presets;
        presets.Load(lib);  // no library yet: built-ins
        EXPECT_EQ(presets.Count(), kBuiltInPresets);
        EXPECT_TRUE(presets.Save());  // nothing changed: nothing written
        EXPECT_FALSE(fs::exists(lib));
        DenoiseSettings mine = presets.Settings(0);
        mine[0] = 12;
        EXPECT_TRUE(presets.Add("mine", mine));
        EXPECT_FALSE(fs::exists(lib));  // until Save
        ASSERT_TRUE(presets.Save());
        EXPECT_FALSE(presets.HasChanges());
    }
    {
        PresetLibrary presets;
        presets.Load(lib);
        ASSERT_EQ(presets.Count(), kBuiltInPresets + 1);
        EXPECT_EQ(presets.Table().presetNames.back(), "mine");
        EXPECT_EQ(presets.Settings(9)[0], 12);
        presets.Delete(0);
        ASSERT_TRUE(presets.Save());
    }
    PresetLibrary presets;
    presets.Load(lib);
    EXPECT_EQ(presets.Settings(0), (DenoiseSettings{{70, 100, 30, 50, 30, 45, 20}}));
}

TEST(PresetLibrary, ReadingAloneNeverChangesTheFile) {
    TempDir dir;
    const std::string lib = dir.File(kPresetLibraryName);
    for (const std::string& text : {std::string(), std::string("odd\n1 2\n"),
                                    std::string(30, 'x') + "\r\n1 2 3 4 5 6 7 8 9 10 11\r\n"}) {
        WriteText(lib, text);
        PresetLibrary presets;
        presets.Load(lib);
        EXPECT_TRUE(presets.Problem().empty());
        EXPECT_TRUE(presets.Save());
        EXPECT_EQ(ReadText(lib), text);
    }
    PresetLibrary empty;
    empty.Load(lib);
    WriteText(lib, "");
    empty.Load(lib);
    EXPECT_EQ(empty.Count(), 0);  // an empty library stays empty
}

TEST(PresetLibrary, NoPathTouchesNoFile) {
    TempDir dir;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.Path());
    {
        PresetLibrary presets;
        EXPECT_TRUE(presets.Add("x", DenoiseSettings{}));
        EXPECT_TRUE(presets.Save());
    }
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(PresetLibrary, SelectCopiesSevenSettingsAndIgnoresNegative) {
    PresetTable t;
    t.LoadBuiltIns();
    t.presetValues[6][7] = 55;
    NoiseParams p;
    p.SelectPreset(t, 6);
    EXPECT_EQ(p.settings, (DenoiseSettings{{100, 100, 45, 40, 30, 80, 20}}));
    p.SelectPreset(t, -1);
    EXPECT_EQ(p.settings, (DenoiseSettings{{100, 100, 45, 40, 30, 80, 20}}));
    p.SelectPreset(t, 20);  // the spare slot: zeros
    EXPECT_EQ(p.settings, DenoiseSettings{});
}

TEST(PresetLibrary, AddUpToTwentyThenRefuse) {
    PresetTable t;
    t.LoadBuiltIns();
    const int settings[kSettingCount] = {1, 2, 3, 4, 5, 6, 7};
    while (t.presetCount < 19) ASSERT_TRUE(t.AddPreset("x", settings, kSettingCount));
    t.presetValues[19][8] = 66;
    ASSERT_TRUE(t.AddPreset("\xc4\xac", settings, kSettingCount));
    EXPECT_EQ(t.presetCount, 20);
    EXPECT_EQ(t.presetNames.size(), 20u);
    EXPECT_EQ(t.presetNames[19], "\xc4\xac");
    const int expected[kPresetInts] = {1, 2, 3, 4, 5, 6, 7, 0, 66, 0};
    for (int k = 0; k < kPresetInts; ++k) EXPECT_EQ(t.presetValues[19][k], expected[k]);

    const PresetTable before = t;
    EXPECT_FALSE(t.AddPreset("one too many", settings, kSettingCount));
    EXPECT_EQ(t.presetCount, 20);
    EXPECT_EQ(t.presetNames, before.presetNames);
    EXPECT_EQ(std::memcmp(t.presetValues, before.presetValues, sizeof before.presetValues), 0);
}

TEST(PresetLibrary, AddedNamesAlwaysReadBackFromTheLibrary) {
    TempDir dir;
    const std::string lib = dir.File(kPresetLibraryName);
    const std::string longName(700, 'w');
    {
        PresetLibrary presets;
        presets.Load(lib);
        const DenoiseSettings first = presets.Settings(0);
        ASSERT_TRUE(presets.Add(longName, first));
        ASSERT_TRUE(presets.Add("two\r\nlines", first));
        ASSERT_TRUE(presets.Add("after", first));
        EXPECT_EQ(presets.Table().presetNames[9], std::string(499, 'w'));
        EXPECT_EQ(presets.Table().presetNames[10], "two");
        ASSERT_TRUE(presets.Save());
    }
    PresetLibrary presets;
    presets.Load(lib);
    ASSERT_EQ(presets.Count(), kBuiltInPresets + 3);
    EXPECT_EQ(presets.Table().presetNames[9], std::string(499, 'w'));
    EXPECT_EQ(presets.Table().presetNames[10], "two");
    EXPECT_EQ(presets.Table().presetNames[11], "after");
    EXPECT_EQ(presets.Settings(11)[0], 80);
}

// The names of a library's presets, in order.
std::vector<std::string> Names(const std::string& lib) {
    PresetLibrary presets;
    presets.Load(lib);
    return presets.Table().presetNames;
}

// Two windows (or the program and the plug-in) each read the library, then each changes it: what
// the other saved in between survives.
TEST(PresetLibrary, TwoProcessesKeepEachOthersChanges) {
    TempDir dir;
    const std::string lib = dir.File(kPresetLibraryName);
    PresetLibrary mine;
    mine.Load(lib);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        PresetLibrary theirs;
        theirs.Load(lib);  // read before this process saves anything
        char c = 'r';
        bool ok = ::write(ready[1], &c, 1) == 1 && ::read(go[0], &c, 1) == 1;
        ok = ok && theirs.Add("theirs", theirs.Settings(1));
        theirs.Delete(2);  // a built-in the first process still lists
        ok = ok && theirs.Save();
        ::_exit(ok ? 0 : 1);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_TRUE(mine.Add("mine", mine.Settings(0)));
    ASSERT_TRUE(mine.Save());
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The other process saved last, onto the file as this one left it.
    std::vector<std::string> expected = Names(lib);
    ASSERT_EQ(expected.size(), kBuiltInPresets + 1u);
    EXPECT_EQ(expected[kBuiltInPresets - 1], "mine");
    EXPECT_EQ(expected.back(), "theirs");

    // This process saves again after them: it replays its own change onto theirs.
    ASSERT_TRUE(mine.Add("mine again", mine.Settings(0)));
    ASSERT_TRUE(mine.Save());
    expected.push_back("mine again");
    EXPECT_EQ(Names(lib), expected);
    EXPECT_EQ(mine.Table().presetNames, expected);  // and shows what they saved
}

TEST(PresetLibrary, ProcessesSavingAtOnceLoseNothing) {
    TempDir dir;
    const std::string lib = dir.File(kPresetLibraryName);
    constexpr int kEach = 5;  // two processes, 9 built-ins + 10 <= 20
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            PresetLibrary presets;
            presets.Load(lib);
            bool ok = true;
            for (int i = 0; i < kEach; ++i) {
                ok = ok && presets.Add("p" + std::to_string(k) + "-" + std::to_string(i),
                                       presets.Settings(0));
                ok = ok && presets.Save();
            }
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> names = Names(lib);
    EXPECT_EQ(names.size(), kBuiltInPresets + 2u * kEach);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(std::count(names.begin(), names.end(),
                                 "p" + std::to_string(k) + "-" + std::to_string(i)),
                      1);
}

}  // namespace
}  // namespace veltane
