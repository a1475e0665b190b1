// SPDX-License-Identifier: GPL-3.0-or-later
// The level pass with the vector kernels off and on every instruction set this machine offers
// gives the bytes of its second-difference form, over random images of many sizes and curves;
// whole denoise runs give the same bytes with the vector kernels on and off.
#include <gtest/gtest.h>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/c_filter.h"
#include "engine/nlm_simd.h"
#include "engine/noise_params.h"
#include "tests/engine/nlm_second_differences.h"

namespace veltane {
namespace {

// Every instruction set the dispatcher can pick here, best first.
std::vector<int64_t> Targets() {
    std::vector<int64_t> t;
    const int64_t all = hwy::SupportedTargets() & HWY_TARGETS;
    std::string names;
    for (int64_t bits = all; bits != 0; bits &= bits - 1) {
        t.push_back(bits & -bits);
        names += std::string(hwy::TargetName(t.back())) + " ";
    }
    ::testing::Test::RecordProperty("targets", names);
    return t;
}

cv::Mat RandomImage(int w, int h, uint32_t seed, int spread) {
    cv::Mat m(h, w, CV_8UC3);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-spread, spread);
    std::uniform_int_distribution<int> level(0, 255);
    const int base = level(rng);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            cv::Vec3b& p = m.at<cv::Vec3b>(y, x);
            const int ramp = base + (x * 5 + y * 3) % 97;
            // Some pixels anywhere in 0..255, so large distances and both table ends occur.
            const bool wild = level(rng) < 8;
            p[0] = cv::saturate_cast<uint8_t>(wild ? level(rng) : ramp + noise(rng));
            p[1] = cv::saturate_cast<uint8_t>(wild ? level(rng) : 128 + noise(rng));
            p[2] = cv::saturate_cast<uint8_t>(wild ? level(rng) : 110 + noise(rng));
        }
    return m;
}

// Curve values scattered around `mean`: below 16 the built-in weight table, above it the
// computed one.
std::vector<double> RandomCurve(double mean, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(0.3, 1.7);
    std::vector<double> c(256);
    for (double& v : c) v = mean * jitter(rng);
    return c;
}

cv::Mat Pass(const cv::Mat& in, const std::vector<double>& curve, bool vector) {
    nlm::SetVectorKernels(vector);
    CFilter f;
    f.running = 1;
    cv::Mat out(in.size(), CV_8UC3, cv::Scalar::all(128));
    f.NlmPass(in, out, curve.data(), 0);
    nlm::SetVectorKernels(true);
    return out;
}

cv::Mat ReferencePass(const cv::Mat& in, const std::vector<double>& curve) {
    cv::Mat out(in.size(), CV_8UC3, cv::Scalar::all(128));
    test::SecondDifferencePass(in, out, curve.data());
    return out;
}

// The first path whose pass differs from the reference ("scalar" or a target's name), or "".
std::string FirstMismatch(const cv::Mat& in, const std::vector<double>& curve,
                          const std::vector<int64_t>& targets) {
    const cv::Mat want = ReferencePass(in, curve);
    if (cv::norm(Pass(in, curve, false), want, cv::NORM_INF) != 0) return "scalar";
    for (const int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        const bool same = cv::norm(Pass(in, curve, true), want, cv::NORM_INF) == 0;
        hwy::SetSupportedTargetsForTest(0);
        if (!same) return hwy::TargetName(target);
    }
    return "";
}

struct Size2 {
    int w, h;
};

class SimdTargets : public ::testing::Test {
protected:
    void TearDown() override {
        hwy::SetSupportedTargetsForTest(0);
        nlm::SetVectorKernels(true);
    }
};

TEST_F(SimdTargets, LevelPassMatchesSecondDifferencesForEverySizeAndCurve) {
    // The smallest that the pass filters (15 rows), odd heights, widths around multiples of 16
    // (every pyramid level's width is one), and widths with a tail in every lane count.
    const Size2 sizes[] = {{1, 15},   {14, 15},  {15, 16},  {16, 17},  {17, 19},  {23, 20},
                           {31, 33},  {32, 15},  {33, 40},  {47, 31},  {48, 29},  {63, 25},
                           {64, 64},  {65, 37},  {80, 21},  {96, 45},  {127, 23}, {128, 51},
                           {144, 17}, {160, 30}, {200, 27}, {256, 33}, {320, 19}};
    const double means[] = {2.0, 9.0, 15.9, 16.5, 40.0, 300.0};
    const std::vector<int64_t> targets = Targets();
    uint32_t seed = 1;
    for (const Size2& s : sizes)
        for (const double m : means) {
            ++seed;
            const cv::Mat in = RandomImage(s.w, s.h, seed, seed % 3 == 0 ? 90 : 25);
            ASSERT_EQ(FirstMismatch(in, RandomCurve(m, seed), targets), "")
                << s.w << "x" << s.h << " mean " << m;
        }
}

TEST_F(SimdTargets, HostileCurvesMatchSecondDifferences) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> curves = {
        std::vector<double>(256, 0.0),   std::vector<double>(256, -5.0),
        std::vector<double>(256, 1e300), std::vector<double>(256, nan),
        std::vector<double>(256, inf),   std::vector<double>(256, 1e-200)};
    const cv::Mat in = RandomImage(97, 41, 77, 60);
    const std::vector<int64_t> targets = Targets();
    for (size_t i = 0; i < curves.size(); ++i)
        ASSERT_EQ(FirstMismatch(in, curves[i], targets), "") << "curve " << i;
}

// Whole runs through the pyramid and the driver: one piece and three, a detail boost.
TEST_F(SimdTargets, DenoiseMatchesScalar) {
    NoiseParams params;
    for (int d = 0; d < kBandCount; ++d) {
        const std::vector<double> c = RandomCurve(d == 0 ? 22.0 : 8.0, 40 + d);
        std::copy(c.begin(), c.end(), params.bandCurve[d]);
        params.bandThreshold[d] = 300 + 100 * d;
    }
    params.settings[lumaAmount] = 80;
    params.settings[chromaAmount] = 100;
    params.settings[detailBoost] = 30;
    const Size2 sizes[] = {{1, 1}, {37, 29}, {150, 100}, {203, 515}};
    for (const int64_t target : Targets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        for (const Size2& s : sizes) {
            const cv::Mat in = RandomImage(s.w, s.h, s.w * 31 + s.h, 30);
            cv::Mat out[2];
            for (int v = 0; v < 2; ++v) {
                nlm::SetVectorKernels(v == 1);
                CFilter f;
                out[v] = cv::Mat(in.size(), CV_8UC3, cv::Scalar::all(0));
                f.Denoise(in, out[v], &params, 0, true);
            }
            ASSERT_EQ(cv::norm(out[0], out[1], cv::NORM_INF), 0.0) << s.w << "x" << s.h;
        }
    }
}

TEST(SimdSwitch, ForcesTheScalarPath) {
    nlm::SetVectorKernels(false);
    EXPECT_STREQ(nlm::VectorTargetName(), "scalar");
    nlm::SetVectorKernels(true);
    EXPECT_STRNE(nlm::VectorTargetName(), "scalar");
}

}  // namespace
}  // namespace veltane
