// SPDX-License-Identifier: GPL-3.0-or-later
// "Auto": the seven settings chosen per image from what the image itself shows.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "engine/noise_params.h"

namespace veltane {

// The name a user gives for Auto ("Auto", "auto", " AUTO "): it is no slot of the preset
// table, so a library preset of that name still wins where names are looked up first.
constexpr const char* kAutoPresetName = "Auto";
bool IsAutoPresetName(const std::string& name);

// What Auto reads from an image: the measured profile and the 8-bit BGR pixels.
struct AutoFacts {
    double bandRatio = 0;     // noise of the second band over the finest: low for plain noise
    double chromaDetail = 0;  // fine chroma over fine luma variation
    // How much of the profile's noise is texture: 0 where the least-textured blocks agree with
    // the profile, larger the more the profile exceeds them (foliage, fur, detailed low-noise
    // pictures), and where even those blocks are uniformly busy (a fine weave everywhere).
    double texture = 0;
};
AutoFacts MeasureAutoFacts(const NoiseParams& profile, const cv::Mat& bgr);

// The settings for an image whose noise has been measured into `profile`; the Default preset
// when `measured` is false (no flat area, so the profile says nothing about this image).
DenoiseSettings AutoSettings(const AutoFacts& facts, bool measured = true);
DenoiseSettings AutoSettings(const NoiseParams& profile, const cv::Mat& bgr, bool measured = true);

}  // namespace veltane
