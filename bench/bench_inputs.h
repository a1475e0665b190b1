// SPDX-License-Identifier: GPL-3.0-or-later
// Inputs of the benchmarks: a noisy sample, its 6000x4000 tiling and its parameter block.
#pragma once

#include <algorithm>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/noise_params.h"
#include "store/parameter_file.h"

namespace veltane::bench {

inline const std::string kData = std::string(VELTANE_TEST_DATA_DIR) + "/";
constexpr int kBigWidth = 6000;
constexpr int kBigHeight = 4000;

inline const cv::Mat& Sample() {
    static const cv::Mat image = cv::imread(kData + "samples/coffee_noisy.png", cv::IMREAD_COLOR);
    return image;
}

// The sample tiled (not resized, so the noise keeps its grain) to width x height.
inline cv::Mat Tiled(int width, int height) {
    const cv::Mat& tile = Sample();
    if (tile.empty()) return cv::Mat();
    cv::Mat big(height, width, CV_8UC3);
    for (int y = 0; y < height; y += tile.rows)
        for (int x = 0; x < width; x += tile.cols) {
            const cv::Rect r(x, y, std::min(tile.cols, width - x), std::min(tile.rows, height - y));
            tile(cv::Rect(0, 0, r.width, r.height)).copyTo(big(r));
        }
    return big;
}

inline const cv::Mat& BenchImage() {
    static const cv::Mat image = Tiled(2048, 1536);
    return image;
}

inline const cv::Mat& BigImage() {
    static const cv::Mat image = Tiled(kBigWidth, kBigHeight);
    return image;
}

// The coffee sample's own estimate.
inline const NoiseParams& Params() {
    static NoiseParams params;
    static const bool read =
        ReadParameterFile(params, kData + "vectors/estimate/coffee_noisy.params.txt");
    (void)read;
    return params;
}

}  // namespace veltane::bench
