// SPDX-License-Identifier: GPL-3.0-or-later
// BGR <-> YCrCb one row at a time, for the workers.
#include "engine/ycrcb_rows.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "engine/band_workers.h"
#include "engine/large_images.h"

namespace veltane {
namespace {

void ConvertRow(const uint8_t* from, uint8_t* to, int pixels, int code) {
    const cv::Mat in(1, pixels, CV_8UC3, const_cast<uint8_t*>(from));
    cv::Mat out(1, pixels, CV_8UC3, to);
    cv::cvtColor(in, out, code);
}

constexpr int kRowsPerBand = 64;

}  // namespace

void ConvertColours(const cv::Mat& in, cv::Mat& out, int code, int threads) {
    CV_Assert(in.type() == CV_8UC3 && in.dims == 2);
    CV_Assert(code == cv::COLOR_BGR2YCrCb || code == cv::COLOR_YCrCb2BGR);
    const cv::Mat from = in;  // a header of its own: `out` may be `in`
    if (out.size() != from.size() || out.type() != CV_8UC3)
        out = LargeImage(from.rows, from.cols, CV_8UC3);
    const int bands = (from.rows + kRowsPerBand - 1) / kRowsPerBand;
    RunBands(bands, std::max(threads, 1), [&](int band, int) {
        const int end = std::min(from.rows, (band + 1) * kRowsPerBand);
        for (int y = band * kRowsPerBand; y < end; ++y)
            ConvertRow(from.ptr<uint8_t>(y), out.ptr<uint8_t>(y), from.cols, code);
    });
}

void BgrToYCrCbRow(const uint8_t* bgr, uint8_t* ycrcb, int pixels) {
    ConvertRow(bgr, ycrcb, pixels, cv::COLOR_BGR2YCrCb);
}

void YCrCbToBgrRow(const uint8_t* ycrcb, uint8_t* bgr, int pixels) {
    ConvertRow(ycrcb, bgr, pixels, cv::COLOR_YCrCb2BGR);
}

}  // namespace veltane
