// SPDX-License-Identifier: GPL-3.0-or-later
// A photograph with 16-bit samples (levels between the 8-bit ones) and/or an alpha channel.
#pragma once

#include <opencv2/core.hpp>

namespace veltane::test {

// `bgr` (8-bit BGR) as `type`: CV_8UC3, CV_8UC4, CV_16UC3 or CV_16UC4, with random fine levels
// and a random alpha.
inline cv::Mat WithDepthAndAlpha(const cv::Mat& bgr, int type) {
    cv::Mat samples = bgr.clone();
    if (CV_MAT_DEPTH(type) == CV_16U) {
        bgr.convertTo(samples, CV_16U, 257.0);
        cv::Mat fine(samples.size(), CV_16UC3);
        cv::randu(fine, 0, 200);
        samples += fine;
    }
    if (CV_MAT_CN(type) == 4) {
        cv::Mat planes[4];
        cv::split(samples, planes);
        planes[3].create(samples.size(), samples.depth());
        cv::randu(planes[3], 0, samples.depth() == CV_16U ? 65536 : 256);
        cv::merge(planes, 4, samples);
    }
    return samples;
}

}  // namespace veltane::test
