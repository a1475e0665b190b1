// SPDX-License-Identifier: GPL-3.0-or-later
// The Auto rule, fitted with bench/quality on its fit pictures.
#include "engine/auto_settings.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "engine/noise_level.h"
#include "engine/settings_table.h"

namespace veltane {

namespace {

// Fitted with bench/quality on its fit pictures (see its README).
// Fine colour that stands out from the luma is noise more often than detail; a second band
// nearly as noisy as the finest means the "noise" is mostly structure, so filter less; and
// the more of the profile is texture, the less of each filter is kept.
constexpr double kLumaAtNoTexture = 100, kLumaPerTexture = 38;
constexpr double kChromaAt07 = 80, kChromaSlope = 40, kChromaPerTexture = 56;
constexpr double kOverallAt065 = 6, kOverallSlope = -100, kOverallPerTexture = 51;
constexpr int kShadow = 30, kHighlight = 15, kResidue = 2;

// On pictures of plain noise the profile is about 2.5 times the least-textured figure (one is
// a plain deviation at full resolution, the other a second difference at half): beyond e times
// the excess is texture. Below 1.9 times, the profile's flattest blocks are no quieter than the
// least-textured ones: a texture spread evenly over the picture. And least-textured blocks
// noisier than 4 levels are seldom noise alone.
constexpr double kExcessFrom = 1.0;                // log of the ratio
constexpr double kEvenBelow = 0.6418538861723947;  // log(1.9)
constexpr double kEvenWeight = 2.64;
constexpr double kBusyFrom = 1.3862943611198906;  // log(4)
constexpr double kBusyWeight = 0.66;

double Texture(double profileNoise, double flatNoise) {
    if (!(profileNoise > 0) || !(flatNoise > 0)) return 0;  // nothing to compare
    const double excess = std::log(profileNoise / flatNoise);
    const double t = std::max(0.0, excess - kExcessFrom) +
                     kEvenWeight * std::max(0.0, kEvenBelow - excess) +
                     kBusyWeight * std::max(0.0, std::log(flatNoise) - kBusyFrom);
    return std::isfinite(t) ? t : 0;
}

// `fallback` stands in for a value that is not a number (facts from a broken profile).
int Clamp100(double v, int fallback) {
    if (std::isnan(v)) return fallback;
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 100.0)));
}

// Large images are measured on evenly spread bands of rows, about this many pixels in all: the
// measure is a ratio of averages, and a full pass over 24 MP would cost more than the filter.
constexpr double kFactPixels = 1 << 21;
constexpr int kFactBandRows = 64;

// Sums of the deviation of each Y, Cr, Cb value from its own blur (fine structure plus noise).
struct FineSums {
    double sum[3] = {}, squares[3] = {}, count = 0;
    void Add(const cv::Mat& bgrRows) {
        cv::Mat ycrcb, planes[3];
        cv::cvtColor(bgrRows, ycrcb, cv::COLOR_BGR2YCrCb);
        cv::split(ycrcb, planes);
        for (int c = 0; c < 3; ++c) {
            cv::Mat f, blurred;
            planes[c].convertTo(f, CV_32F);
            cv::GaussianBlur(f, blurred, cv::Size(), 2.0, 2.0, cv::BORDER_REFLECT_101);
            cv::Scalar mean, dev;
            cv::meanStdDev(f - blurred, mean, dev);
            sum[c] += mean[0] * f.total();
            squares[c] += (dev[0] * dev[0] + mean[0] * mean[0]) * f.total();
        }
        count += static_cast<double>(bgrRows.total());
    }
    double Deviation(int c) const {
        const double mean = sum[c] / count;
        return std::sqrt(std::max(0.0, squares[c] / count - mean * mean));
    }
};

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
    facts.texture = Texture(profile.bandNoise[0], LeastTexturedNoise(bgr));
    FineSums sums;
    const int bands = (bgr.rows + kFactBandRows - 1) / kFactBandRows;
    const int step = std::max(1, static_cast<int>(std::ceil(bgr.total() / kFactPixels)));
    if (step == 1) {
        sums.Add(bgr);
    } else {
        for (int i = step / 2; i < bands; i += step)
            sums.Add(bgr.rowRange(i * kFactBandRows, std::min(bgr.rows, (i + 1) * kFactBandRows)));
    }
    const double luma = sums.Deviation(0);
    if (luma > 1e-6) facts.chromaDetail = (sums.Deviation(1) + sums.Deviation(2)) / (2 * luma);
    return facts;
}

DenoiseSettings AutoSettings(const AutoFacts& facts, bool measured) {
    DenoiseSettings s;
    for (int k = 0; k < kSettingCount; ++k) s[k] = kSettingsTable[k].defaultValue;
    if (!measured) return s;
    // A broken texture figure counts as none.
    const double t = std::isfinite(facts.texture) ? std::max(0.0, facts.texture) : 0.0;
    s[lumaAmount] =
        Clamp100(kLumaAtNoTexture - kLumaPerTexture * t, static_cast<int>(kLumaAtNoTexture));
    s[chromaAmount] =
        Clamp100(kChromaAt07 + kChromaSlope * (facts.chromaDetail - 0.7) - kChromaPerTexture * t,
                 static_cast<int>(kChromaAt07));
    s[overallStrength] =
        Clamp100(kOverallAt065 + kOverallSlope * (facts.bandRatio - 0.65) - kOverallPerTexture * t,
                 static_cast<int>(kOverallAt065));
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
