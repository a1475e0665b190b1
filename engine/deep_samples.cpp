// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit images around the 8-bit engine, row by row with the per-sample rule of the header.
#include "engine/deep_samples.h"

namespace veltane {

bool IsDeepImage(const cv::Mat& image) {
    return !image.empty() && (image.type() == CV_16UC3 || image.type() == CV_16UC4);
}

bool MakeShallowImage(const cv::Mat& deep, cv::Mat& shallow) {
    if (!IsDeepImage(deep)) return false;
    const int channels = deep.channels();
    cv::Mat out(deep.size(), CV_8UC3);
    for (int y = 0; y < deep.rows; ++y) {
        const std::uint16_t* s = deep.ptr<std::uint16_t>(y);
        std::uint8_t* d = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < deep.cols; ++x, s += channels, d += 3)
            for (int c = 0; c < 3; ++c) d[c] = ShallowSample(s[c]);
    }
    shallow = out;
    return true;
}

bool ApplyShallowCorrection(const cv::Mat& deep, const cv::Mat& filtered, cv::Mat& result) {
    if (!IsDeepImage(deep) || filtered.type() != CV_8UC3 || filtered.size() != deep.size())
        return false;
    const int channels = deep.channels();
    cv::Mat out(deep.size(), deep.type());  // fresh, so result may be deep or a view of it
    for (int y = 0; y < deep.rows; ++y) {
        const std::uint16_t* s = deep.ptr<std::uint16_t>(y);
        const std::uint8_t* r = filtered.ptr<std::uint8_t>(y);
        std::uint16_t* d = out.ptr<std::uint16_t>(y);
        for (int x = 0; x < deep.cols; ++x, s += channels, r += 3, d += channels) {
            for (int c = 0; c < 3; ++c) d[c] = CorrectedDeepSample(s[c], r[c]);
            if (channels == 4) d[3] = s[3];
        }
    }
    result = out;
    return true;
}

}  // namespace veltane
