// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit images around the 8-bit engine: the 8-bit image it filters, and its change carried back.
#pragma once

#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>

namespace veltane {

// 65535 / 255: one 8-bit level in 16-bit levels.
constexpr int kDeepLevelsPerLevel = 257;

// The engine's sample for a 16-bit one: v / 257 rounded to nearest, (v + 128) / 257.
inline std::uint8_t ShallowSample(std::uint16_t v) {
    return static_cast<std::uint8_t>((v + 128) / kDeepLevelsPerLevel);
}

// v moved by what the engine did to its 8-bit sample, 257 (r8 - v8) levels, clamped to 0..65535;
// the fine detail of v the engine never saw is kept.
inline std::uint16_t CorrectedDeepSample(std::uint16_t v, std::uint8_t r8) {
    const int moved = v + kDeepLevelsPerLevel * (r8 - ShallowSample(v));
    return static_cast<std::uint16_t>(std::clamp(moved, 0, 65535));
}

// 16-bit BGR or BGRA.
bool IsDeepImage(const cv::Mat& image);

// The 8-bit BGR image the engine filters and measures, from a 16-bit BGR or BGRA image (alpha
// left out). False, with `shallow` untouched, when `deep` is of another type or empty.
bool MakeShallowImage(const cv::Mat& deep, cv::Mat& shallow);

// `deep` with the engine's correction: `filtered` is the engine's 8-bit BGR result for
// MakeShallowImage(deep). `result` gets deep's size and type, its alpha copied unchanged; it may
// be `deep` itself. False, with `result` untouched, when the types or sizes do not fit.
bool ApplyShallowCorrection(const cv::Mat& deep, const cv::Mat& filtered, cv::Mat& result);

}  // namespace veltane
