// SPDX-License-Identifier: GPL-3.0-or-later
// What several codec tests share: a photograph to encode, and the out-of-memory check.
#pragma once

#include <cstdlib>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imageio/image_limits.h"
#include "tests/address_space.h"
#include "tests/test_data.h"

namespace veltane::test {

// A crop of a noisy photograph, with a smooth alpha ramp when `alpha` is set.
inline cv::Mat Photo(int width, int height, bool alpha, int x = 200, int y = 120) {
    const cv::Mat photo = cv::imread(DataPath("samples/coffee_noisy.png"), cv::IMREAD_COLOR);
    cv::Mat crop = photo(cv::Rect(x, y, width, height)).clone();
    if (!alpha) return crop;
    cv::Mat bgra;
    cv::cvtColor(crop, bgra, cv::COLOR_BGR2BGRA);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            bgra.at<cv::Vec4b>(r, c)[3] = static_cast<uchar>((r * 7 + c * 3) % 256);
    return bgra;
}

// In a child process under an address-space limit `extraMb` above what it maps now: exits 0
// when `run` fails as NoMemory with the out-of-memory reason.
template <class Run>
void FailsWithoutMemory(int extraMb, Run run) {
    LimitAddressSpaceAboveNow(static_cast<unsigned long long>(extraMb) << 20);
    Failure why;
    const bool ok = run(why);
    std::_Exit(!ok && why.kind == FailureKind::NoMemory && why.text == kNoMemoryReason ? 0 : 1);
}

}  // namespace veltane::test
