// SPDX-License-Identifier: GPL-3.0-or-later
// The Auto rule, tuned with bench/quality on its training images.
#include "engine/auto_settings.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "engine/settings_table.h"

namespace veltane {

namespace {

// Tuned on the training images of bench/quality (see its README).
constexpr int kLuma = 80;
// Fine colour that stands out from the luma is noise more often than detail; a second band
// nearly as noisy as the finest means the "noise" is mostly structure, so filter less.
constexpr double kChromaAt07 = 80, kChromaSlope = 40;       // chroma amount against chromaDetail
constexpr double kOverallAt065 = 10, kOverallSlope = -100;  // overall strength against bandRatio
constexpr int kShadow = 30, kHighlight = 15, kResidue = 2;

// `fallback` stands in for a value that is not a number (facts from a broken profile).
int Clamp100(double v, int fallback) {
    if (std::isnan(v)) return fallback;
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 100.0)));
}

// Deviation of a channel from its own blur: fine structure plus noise.
double FineDeviation(const cv::Mat& channel) {
    cv::Mat f, blurred;
    channel.convertTo(f, CV_32F);
    cv::GaussianBlur(f, blurred, cv::Size(), 2.0, 2.0, cv::BORDER_REFLECT_101);
    cv::Scalar mean, dev;
    cv::meanStdDev(f - blurred, mean, dev);
    return dev[0];
}

}  // namespace

bool IsAutoPresetName(const std::string& name) {
    std::string folded;
    for (char c : name) {
        if (c == ' ' || c == '\t') continue;
        folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folded == "auto";
}

AutoFacts MeasureAutoFacts(const NoiseParams& profile, const cv::Mat& bgr) {
    AutoFacts facts;
    if (profile.bandNoise[0] > 0) facts.bandRatio = profile.bandNoise[1] / profile.bandNoise[0];
    if (bgr.empty() || bgr.type() != CV_8UC3) return facts;
    cv::Mat ycrcb, planes[3];
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::split(ycrcb, planes);
    const double luma = FineDeviation(planes[0]);
    if (luma > 1e-6)
        facts.chromaDetail = (FineDeviation(planes[1]) + FineDeviation(planes[2])) / (2 * luma);
    return facts;
}

DenoiseSettings AutoSettings(const AutoFacts& facts, bool measured) {
    DenoiseSettings s;
    for (int k = 0; k < kSettingCount; ++k) s[k] = kSettingsTable[k].defaultValue;
    if (!measured) return s;
    s[lumaAmount] = kLuma;
    s[chromaAmount] =
        Clamp100(kChromaAt07 + kChromaSlope * (facts.chromaDetail - 0.7), kChromaAt07);
    s[overallStrength] =
        Clamp100(kOverallAt065 + kOverallSlope * (facts.bandRatio - 0.65), kOverallAt065);
    s[shadowStrength] = kShadow;
    s[highlightStrength] = kHighlight;
    s[residueRemoval] = kResidue;
    s[detailBoost] = 0;
    return s;
}

DenoiseSettings AutoSettings(const NoiseParams& profile, const cv::Mat& bgr, bool measured) {
    return AutoSettings(MeasureAutoFacts(profile, bgr), measured);
}

}  // namespace veltane
