// SPDX-License-Identifier: GPL-3.0-or-later
// The least-textured noise: it follows the noise, not the texture beside it.
#include "engine/noise_level.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace veltane {
namespace {

// A grey picture with Gaussian noise of `sigma` in all three channels, and in its right part
// (`textured` of the width) a fine weave far stronger than the noise.
cv::Mat Picture(int rows, int cols, double sigma, double textured, uint64_t seed = 3) {
    cv::Mat f(rows, cols, CV_32FC3, cv::Scalar(110, 120, 130));
    const int from = static_cast<int>(cols * (1 - textured));
    for (int y = 0; y < rows; ++y)
        for (int x = from; x < cols; ++x) {
            const float w = ((x / 2 + y / 3) % 2) ? 40.f : -40.f;
            f.at<cv::Vec3f>(y, x) += cv::Vec3f(w, 0.8f * w, 1.2f * w);
        }
    cv::Mat n(rows, cols, CV_32F);
    cv::RNG rng(seed);
    rng.fill(n, cv::RNG::NORMAL, 0, sigma);
    cv::Mat n3;
    cv::merge(std::vector<cv::Mat>{n, n, n}, n3);
    cv::Mat out;
    cv::Mat(f + n3).convertTo(out, CV_8UC3);
    return out;
}

TEST(LeastTexturedNoise, FollowsTheNoise) {
    const double at4 = LeastTexturedNoise(Picture(256, 256, 4, 0));
    const double at8 = LeastTexturedNoise(Picture(256, 256, 8, 0));
    EXPECT_GT(at4, 1.0);
    EXPECT_NEAR(at8 / at4, 2.0, 0.2);
    EXPECT_LT(LeastTexturedNoise(Picture(256, 256, 0, 0)), 0.05);
}

// Texture over most of the picture barely moves the figure while a flat part remains; the
// plain deviation of the same picture is many times the noise.
TEST(LeastTexturedNoise, TextureIsNotCountedAsNoise) {
    const double flat = LeastTexturedNoise(Picture(256, 256, 6, 0));
    const cv::Mat textured = Picture(256, 256, 6, 0.8);
    EXPECT_NEAR(LeastTexturedNoise(textured) / flat, 1.0, 0.15);
    cv::Mat grey;
    cv::cvtColor(textured, grey, cv::COLOR_BGR2GRAY);
    cv::Scalar mean, dev;
    cv::meanStdDev(grey, mean, dev);
    EXPECT_GT(dev[0], 3 * 6);
}

// A large picture is measured on bands of rows and reads as the small one does.
TEST(LeastTexturedNoise, LargePictureReadsAsASmallOne) {
    const double small = LeastTexturedNoise(Picture(300, 400, 5, 0.5));
    EXPECT_NEAR(LeastTexturedNoise(Picture(2400, 3200, 5, 0.5, 9)) / small, 1.0, 0.1);
}

TEST(LeastTexturedNoise, NothingToMeasureGivesZero) {
    const cv::Mat black = Picture(128, 128, 6, 0) - cv::Scalar::all(140);  // noise clipped at black
    cv::Mat white(128, 128, CV_8UC3, cv::Scalar::all(255));
    for (const cv::Mat& m : {cv::Mat(), cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(100)),
                             cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(100)), black, white})
        EXPECT_EQ(LeastTexturedNoise(m), 0.0);
}

}  // namespace
}  // namespace veltane
