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
