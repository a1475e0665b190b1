// SPDX-License-Identifier: GPL-3.0-or-later
// The noise estimator: measures band levels and luminance factors of a YCrCb image.
#pragma once

#include <opencv2/core.hpp>

#include "engine/cpm_thread.h"

namespace veltane {

struct NoiseParams;

class CEstimator : public CPMThread {
public:
    CEstimator() = default;
    ~CEstimator() override;

    // Estimate when target is set; then progress 100, a 100 ms rest, and target cleared.
    void Run() override;
    // Fills target from input (8-bit, 3 channels, Y Cr Cb).
    void Estimate();

    NoiseParams* target = nullptr;  // the block to fill
    // False after an estimation that found no measurable block (image under 40 pixels
    // either way, or no block flat enough); the block then keeps the reset profile.
    bool measured = false;
};

// Mean block noise of L measured on s x s blocks, cut to two decimals.
double BlockNoise(const cv::Mat& L, int s);
// Half-size 5x5 box reduction; writes nothing when D is more than half of S.
void Downscale2x(const cv::Mat& S, cv::Mat& D);

}  // namespace veltane
