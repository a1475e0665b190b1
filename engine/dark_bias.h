// SPDX-License-Identifier: GPL-3.0-or-later
// An optional stage after the engine. An 8-bit file stores noise clipped at black, so the
// average of a noisy dark tone lies above the tone itself; a denoiser averages and keeps that
// lift (night skies turn grey, faint stars drown). With the noise measured from what the filter
// took out, each channel's dark levels are mapped back to the level whose clipped noisy average
// they are.
#pragma once

#include <array>

#include <opencv2/core.hpp>

namespace veltane {

// The noise deviation of each channel (B G R) of `input`, taken from the residual `input - bgr`
// where the result lies in the lower mid-tones (robust: from the residual's quartiles); 0 for a
// channel with too few such pixels to tell.
std::array<double, 3> DarkNoise(const cv::Mat& input, const cv::Mat& bgr, int threads = 1);

// The level whose average, with Gaussian noise of deviation `sigma` clipped at 0, is `level`:
// below `level`, and equal to it once the clipping no longer reaches.
double UnclippedLevel(double level, double sigma);

// Lowers the dark levels of the 8-bit BGR result `bgr` (the engine's output for `input`, same
// size) in place, channel by channel, on up to `threads` threads (the result does not depend on
// their number). Returns false, changing nothing, when no channel's noise can be measured.
bool CorrectDarkBias(const cv::Mat& input, cv::Mat& bgr, int threads = 1);

}  // namespace veltane
