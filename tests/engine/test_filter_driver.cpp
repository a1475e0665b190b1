// SPDX-License-Identifier: GPL-3.0-or-later
// The filter driver: whole images against reference vectors, strips, pieces, owned rows,
// the amount mix, the working width and stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/c_filter.h"
#include "engine/noise_params.h"

namespace veltane {
namespace {

const std::string kShared = std::string(VELTANE_SHARED_DIR) + "/";

cv::Mat ReadImage(const std::string& path) { return cv::imread(kShared + path, cv::IMREAD_UNCHANGED); }

// The strip rows of a split for `threads` threads: first row, row count, overlap, firstStrip.
struct Strip {
    int first, rows, overlap;
    bool firstStrip;
};
std::vector<Strip> Strips(int height, int threads) {
    if (height < 256 || threads < 2) return {{0, height, 0, true}};
    const int f = std::min(threads - 1, height / 256);
    const int g = height / (f + 1);
    std::vector<Strip> s;
    s.push_back({0, g + 32, 32, true});
    for (int i = 1; i < f; ++i) s.push_back({g * i - 32, g + 64, 32, false});
    s.push_back({f * g - 32, height - f * g + 32, -32, false});
    return s;
}

// Whole-image filtering with the strips computed one after another.
cv::Mat FilterInStrips(const cv::Mat& src, const NoiseParams& params, int threads) {
    cv::Mat dst(src.size(), CV_8UC3, cv::Scalar::all(0));
    for (const Strip& s : Strips(src.rows, threads)) {
        CFilter f;
        f.firstStrip = s.firstStrip;
        f.running = 1;
        cv::Mat in = src.rowRange(s.first, s.first + s.rows);
        cv::Mat out = dst.rowRange(s.first, s.first + s.rows);
        f.Denoise(in, out, &params, s.overlap, false);
    }
    return dst;
}

struct VectorCase {
    const char* image;
    const char* params;
    const char* expected;
    int threads;
};

class FilterVector : public testing::TestWithParam<VectorCase> {};

TEST_P(FilterVector, MatchesReference) {
    const VectorCase c = GetParam();
    const cv::Mat src = ReadImage(std::string("samples/") + c.image + "_noisy.png");
    const cv::Mat want = ReadImage(std::string("vectors/filter/") + c.expected);
    NoiseParams params;
    ASSERT_TRUE(params.ReadParameterFile(kShared + "vectors/" + c.params));
    ASSERT_FALSE(src.empty());
    const cv::Mat got = FilterInStrips(src, params, c.threads);
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    std::vector<cv::Point> bad;
    cv::findNonZero(diff.reshape(1), bad);
    EXPECT_EQ(bad.size(), 0u);
    for (size_t i = 0; i < std::min<size_t>(bad.size(), 5); ++i) {
        const cv::Point p(bad[i].x / 3, bad[i].y);
        ADD_FAILURE() << "pixel (" << p.y << ", " << p.x << "): got " << got.at<cv::Vec3b>(p)
                      << ", want " << want.at<cv::Vec3b>(p);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, FilterVector,
    testing::Values(VectorCase{"chelsea", "estimate/chelsea_noisy.params.txt", "chelsea_est_t1.png", 1},
                    VectorCase{"chelsea", "curves/chelsea_boost20_res45.params.txt", "chelsea_boost20_res45_t1.png", 1},
                    VectorCase{"astronaut", "estimate/astronaut_noisy.params.txt", "astronaut_est_t1.png", 1},
                    VectorCase{"astronaut", "curves/astronaut_boost20_res45.params.txt", "astronaut_boost20_res45_t1.png", 1},
                    VectorCase{"coffee", "estimate/coffee_noisy.params.txt", "coffee_est_t1.png", 1},
                    VectorCase{"coffee", "curves/coffee_boost20_res45.params.txt", "coffee_boost20_res45_t1.png", 1},
                    VectorCase{"chelsea", "estimate/chelsea_noisy.params.txt", "chelsea_est_t2.png", 2},
                    VectorCase{"chelsea", "curves/chelsea_boost20_res45.params.txt", "chelsea_boost20_res45_t2.png", 2},
                    VectorCase{"astronaut", "estimate/astronaut_noisy.params.txt", "astronaut_est_t2.png", 2},
                    VectorCase{"astronaut", "curves/astronaut_boost20_res45.params.txt", "astronaut_boost20_res45_t2.png", 2},
                    VectorCase{"coffee", "estimate/coffee_noisy.params.txt", "coffee_est_t2.png", 2},
                    VectorCase{"coffee", "curves/coffee_boost20_res45.params.txt", "coffee_boost20_res45_t2.png", 2}));

}  // namespace
}  // namespace veltane
