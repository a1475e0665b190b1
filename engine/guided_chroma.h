// SPDX-License-Identifier: GPL-3.0-or-later
// An optional stage after the exact engine: the chroma of the result follows its own colours
// through a guided filter, which takes out the colour noise the pyramid leaves (fine specks and
// low-frequency blotches) while colour edges stay where the image has them.
#pragma once

#include <opencv2/core.hpp>

namespace veltane {

// Smooths Cr and Cb of the 8-bit BGR `bgr` in place, its luma unchanged. `fineNoise` is the
// measured noise of the finest band (NoiseParams::bandNoise[0]); the filter's regularisation
// follows its square, so a clean image is left nearly as it is. Bands of the image go to up to
// `threads` threads; the result does not depend on their number. Throws cv::Exception or
// std::bad_alloc when memory runs out.
void GuideChroma(cv::Mat& bgr, double fineNoise, int threads = 1);

}  // namespace veltane
