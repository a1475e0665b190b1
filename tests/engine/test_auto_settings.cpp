// SPDX-License-Identifier: GPL-3.0-or-later
// Auto: its name, and settings that follow what the image shows.
#include "engine/auto_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/settings_table.h"

namespace veltane {
namespace {

TEST(AutoSettings, NameInAnyCaseAndSpacing) {
    for (const char* yes : {"Auto", "auto", " AUTO ", "a u t o"})
        EXPECT_TRUE(IsAutoPresetName(yes));
    for (const char* no : {"", "0", "Automatic", "aut", "auto2", "Default"})
        EXPECT_FALSE(IsAutoPresetName(no)) << no;
}

TEST(AutoSettings, UnmeasuredNoiseGivesTheDefaultPreset) {
    DenoiseSettings defaults;
    for (int k = 0; k < kSettingCount; ++k) defaults[k] = kSettingsTable[k].defaultValue;
    EXPECT_EQ(AutoSettings(AutoFacts{0.3, 2.0}, false), defaults);
}

// Plain noise (coarse bands much quieter than the finest) is filtered harder than structure;
// colour that varies more than the luma is taken as noise; texture in the profile keeps more
// of the picture. Extreme or broken facts stay in range.
TEST(AutoSettings, FollowsTheFactsAndStaysInRange) {
    const DenoiseSettings plain = AutoSettings(AutoFacts{0.4, 0.7});
    const DenoiseSettings structured = AutoSettings(AutoFacts{0.8, 0.7});
    EXPECT_GT(plain[overallStrength], structured[overallStrength]);
    const DenoiseSettings colourNoise = AutoSettings(AutoFacts{0.6, 1.2});
    const DenoiseSettings colourDetail = AutoSettings(AutoFacts{0.6, 0.3});
    EXPECT_GT(colourNoise[chromaAmount], colourDetail[chromaAmount]);
    const DenoiseSettings noise = AutoSettings(AutoFacts{0.5, 0.7, 0});
    const DenoiseSettings texture = AutoSettings(AutoFacts{0.5, 0.7, 0.5});
    for (const int k : {lumaAmount, chromaAmount, overallStrength})
        EXPECT_LT(texture[k], noise[k]) << k;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const AutoFacts facts :
         {AutoFacts{-5, -5, -5}, AutoFacts{50, 50, 50}, AutoFacts{nan, nan, nan},
          AutoFacts{inf, -inf, inf}, AutoFacts{0, 0, -inf}, AutoFacts{0, 0, 0}}) {
        const DenoiseSettings s = AutoSettings(facts);
        for (int k = 0; k < kSettingCount; ++k) {
            EXPECT_GE(s[k], 0) << k;
            EXPECT_LE(s[k], 100) << k;
        }
    }
}

TEST(AutoSettings, FactsComeFromTheProfileAndTheColourOfThePixels) {
    NoiseParams profile;
    // On plain noise the profile is about 2.5 times the least-textured figure (σ / 2 here).
    profile.bandNoise[0] = 7;
    profile.bandNoise[1] = 3.5;
    cv::Mat grey(64, 64, CV_8UC3, cv::Scalar(100, 100, 100)), lumaNoise, chromaNoise;
    cv::RNG rng(7);
    cv::Mat n(64, 64, CV_32F);
    rng.fill(n, cv::RNG::NORMAL, 0, 6);
    // The same deviation once in all three channels (luma) and once opposed in blue and red.
    std::vector<cv::Mat> planes(3);
    cv::Mat base(64, 64, CV_32F, cv::Scalar(100));
    for (auto& p : planes) p = base + n;
    cv::merge(planes, lumaNoise);
    lumaNoise.convertTo(lumaNoise, CV_8U);
    planes = {base + n, base, base - n};
    cv::merge(planes, chromaNoise);
    chromaNoise.convertTo(chromaNoise, CV_8U);

    const AutoFacts luma = MeasureAutoFacts(profile, lumaNoise);
    const AutoFacts chroma = MeasureAutoFacts(profile, chromaNoise);
    EXPECT_DOUBLE_EQ(luma.bandRatio, 0.5);
    EXPECT_LT(luma.chromaDetail, 0.1);
    EXPECT_GT(chroma.chromaDetail, 1.0);
    // A profile that agrees with the pixels' noise holds no texture; one far above it does.
    EXPECT_EQ(luma.texture, 0);
    NoiseParams busy = profile;
    busy.bandNoise[0] = 40;
    EXPECT_GT(MeasureAutoFacts(busy, lumaNoise).texture, 0.5);
    // Nothing to measure: no finite ratio is made up.
    EXPECT_EQ(MeasureAutoFacts(profile, grey).chromaDetail, 0);
    EXPECT_EQ(MeasureAutoFacts(profile, cv::Mat()).chromaDetail, 0);
    EXPECT_EQ(MeasureAutoFacts(profile, grey).texture, 0);
    profile.bandNoise[0] = 0;
    EXPECT_EQ(MeasureAutoFacts(profile, grey).bandRatio, 0);
    EXPECT_EQ(MeasureAutoFacts(profile, lumaNoise).texture, 0);
}

}  // namespace
}  // namespace veltane
