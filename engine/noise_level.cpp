// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/noise_level.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace veltane {

namespace {

constexpr int kBlock = 8;  // block side at half resolution
// Where to start: the least-textured tenth of the blocks are taken as noise alone. The
// figure is then the median of the blocks within kNoiseSpread of it, twice over: a block of
// noise alone lies within that spread of the noise, and the median no longer depends on how
// much of the picture is flat.
constexpr double kPercentile = 0.1;
constexpr double kNoiseSpread = 1.5;
constexpr int kRefinements = 2;
constexpr int kLowest = 2, kHighest = 253;
// About this many half-resolution pixels are measured, in bands of kBandRows rows.
constexpr double kMeasuredPixels = 1 << 19;
constexpr int kBandRows = 4 * kBlock + 2;

// The mean absolute second difference of a block of white noise of deviation s is
// 6 s sqrt(2 / pi): this undoes that factor.
const double kToDeviation = std::sqrt(CV_PI / 2.0) / 6.0;

// The block figures of the half-resolution luma rows `y` (CV_32F): blocks start one pixel in,
// so that the operator never reads past the rows given.
void AddBlocks(const cv::Mat& y, std::vector<double>& out) {
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 1, -2, 1, -2, 4, -2, 1, -2, 1);
    cv::Mat r;
    cv::filter2D(y, r, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    for (int by = 1; by + kBlock < y.rows; by += kBlock) {
        for (int bx = 1; bx + kBlock < y.cols; bx += kBlock) {
            const cv::Rect block(bx, by, kBlock, kBlock);
            double lo, hi;
            cv::minMaxLoc(y(block), &lo, &hi);
            if (lo < kLowest || hi > kHighest) continue;
            out.push_back(cv::sum(cv::abs(r(block)))[0] / (kBlock * kBlock) * kToDeviation);
        }
    }
}

// The half-resolution luma of the full-resolution BGR rows `bgr`.
cv::Mat HalfLuma(const cv::Mat& bgr) {
    cv::Mat ycrcb, luma, half;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::extractChannel(ycrcb, luma, 0);
    luma.convertTo(luma, CV_32F);
    cv::resize(luma, half, cv::Size(luma.cols / 2, luma.rows / 2), 0, 0, cv::INTER_AREA);
    return half;
}

}  // namespace

double LeastTexturedNoise(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3 || bgr.rows < 4 || bgr.cols < 4) return 0.0;
    std::vector<double> blocks;
    const int rows = bgr.rows / 2, cols = bgr.cols / 2;
    const int bands = (rows + kBandRows - 1) / kBandRows;
    const double pixels = static_cast<double>(rows) * cols;
    const int step = std::max(1, static_cast<int>(std::ceil(pixels / kMeasuredPixels)));
    for (int i = step / 2; i < bands; i += step) {
        const int first = 2 * i * kBandRows, last = std::min(2 * rows, 2 * (i + 1) * kBandRows);
        AddBlocks(HalfLuma(bgr.rowRange(first, last)), blocks);
    }
    if (blocks.empty()) return 0.0;
    std::sort(blocks.begin(), blocks.end());
    double level =
        blocks[static_cast<size_t>(kPercentile * static_cast<double>(blocks.size() - 1))];
    for (int i = 0; i < kRefinements; ++i) {
        const auto end = std::upper_bound(blocks.begin(), blocks.end(), kNoiseSpread * level);
        level = blocks[static_cast<size_t>(end - blocks.begin() - 1) / 2];
    }
    return level;
}

}  // namespace veltane
