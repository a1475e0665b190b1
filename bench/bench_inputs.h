// SPDX-License-Identifier: GPL-3.0-or-later
// Inputs shared by the benchmarks: the noisy sample, its 6000x4000 tiling and a parameter block.
#pragma once

#include <algorithm>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/noise_params.h"

namespace veltane::bench {

inline const std::string kShared = std::string(VELTANE_SHARED_DIR) + "/";
constexpr int kBigWidth = 6000;
constexpr int kBigHeight = 4000;

inline const cv::Mat& BenchImage() {
    static const cv::Mat image =
        cv::imread(kShared + "samples/bench_2048x1536_noisy.png", cv::IMREAD_COLOR);
    return image;
}

// The sample tiled (not resized, so the noise keeps its grain) to 6000x4000.
inline const cv::Mat& BigImage() {
    static const cv::Mat image = [] {
        const cv::Mat& tile = BenchImage();
        if (tile.empty()) return cv::Mat();
        cv::Mat big(kBigHeight, kBigWidth, CV_8UC3);
        for (int y = 0; y < kBigHeight; y += tile.rows)
            for (int x = 0; x < kBigWidth; x += tile.cols) {
                const cv::Rect r(x, y, std::min(tile.cols, kBigWidth - x),
                                 std::min(tile.rows, kBigHeight - y));
                tile(cv::Rect(0, 0, r.width, r.height)).copyTo(big(r));
            }
        return big;
    }();
    return image;
}

// The bench image has the coffee sample's noise model, so its estimate serves.
inline const NoiseParams& Params() {
    static NoiseParams params;
    static const bool read =
        params.ReadParameterFile(kShared + "vectors/estimate/coffee_noisy.params.txt");
    (void)read;
    return params;
}

}  // namespace veltane::bench
