// SPDX-License-Identifier: GPL-3.0-or-later
// BGR <-> YCrCb one row at a time, for the workers.
#include "engine/ycrcb_rows.h"

#include <opencv2/imgproc.hpp>

namespace veltane {
namespace {

void ConvertRow(const uint8_t* from, uint8_t* to, int pixels, int code) {
    const cv::Mat in(1, pixels, CV_8UC3, const_cast<uint8_t*>(from));
    cv::Mat out(1, pixels, CV_8UC3, to);
    cv::cvtColor(in, out, code);
}

}  // namespace

void BgrToYCrCbRow(const uint8_t* bgr, uint8_t* ycrcb, int pixels) {
    ConvertRow(bgr, ycrcb, pixels, cv::COLOR_BGR2YCrCb);
}

void YCrCbToBgrRow(const uint8_t* ycrcb, uint8_t* bgr, int pixels) {
    ConvertRow(ycrcb, bgr, pixels, cv::COLOR_YCrCb2BGR);
}

}  // namespace veltane
