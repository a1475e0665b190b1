// SPDX-License-Identifier: GPL-3.0-or-later
// The dark-bias stage: the clipped average mapped back to its level, the noise measured from
// the residual, nothing changed where nothing can be measured.
#include "engine/dark_bias.h"

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

namespace veltane {
namespace {

TEST(DarkBias, UnclippedLevelInvertsTheClippedAverage) {
    struct Case {
        double level, sigma, want, tolerance;
    };
    // The clipped average of noise around 0 is sigma / sqrt(2 pi); far above black nothing moves.
    const Case cases[] = {
        {6 / std::sqrt(2 * M_PI), 6, 0, 1e-6},
        {40, 6, 40, 1e-6},
        {200, 1, 200, 1e-9},
        {5, 0, 5, 0},  // no noise, no clipping
    };
    for (const Case& c : cases)
        EXPECT_NEAR(UnclippedLevel(c.level, c.sigma), c.want, c.tolerance)
            << c.level << " " << c.sigma;
    EXPECT_EQ(UnclippedLevel(0, 6), -HUGE_VAL);  // black is the average of anything below it
    // Below the level, more so the closer to black, and rising with it.
    double previous = -HUGE_VAL;
    for (double level = 0.5; level < 30; level += 0.5) {
        const double mu = UnclippedLevel(level, 8);
        EXPECT_LT(mu, level);
        EXPECT_GT(mu, previous);
        previous = mu;
    }
}

// A dark patch and a mid-tone patch under the same noise, clipped at black as a file stores
// it; the "filter" keeps each patch's average.
struct Scene {
    cv::Mat input, filtered;
};

Scene Patches(double dark, double mid, double sigma, int rows = 200) {
    Scene s;
    cv::Mat clean(rows, 200, CV_64FC3, cv::Scalar::all(dark));
    clean.colRange(100, 200).setTo(cv::Scalar::all(mid));
    cv::Mat noise(clean.size(), CV_64FC3);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat noisy = clean + noise;
    noisy.convertTo(s.input, CV_8UC3);  // rounds and clips at 0 and 255
    s.filtered = s.input.clone();
    for (const cv::Range cols : {cv::Range(0, 100), cv::Range(100, 200)})
        s.filtered.colRange(cols).setTo(cv::mean(s.input.colRange(cols)));
    return s;
}

TEST(DarkBias, TheDarkPatchComesBackToItsLevelAndTheMidTonesStay) {
    Scene s = Patches(3, 30, 6);
    const double lifted = cv::mean(s.filtered.colRange(0, 100))[0];
    ASSERT_GE(lifted, 4);  // what clipping did
    const std::array<double, 3> sigma = DarkNoise(s.input);
    for (const double d : sigma) EXPECT_NEAR(d, 6, 0.5);
    ASSERT_TRUE(CorrectDarkBias(s.input, s.filtered));
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(cv::mean(s.filtered.colRange(0, 100))[c], 3, 1) << c;
        EXPECT_NEAR(cv::mean(s.filtered.colRange(100, 200))[c], 30, 0.5) << c;
    }
}

TEST(DarkBias, SamePixelsOnAnyNumberOfThreads) {
    const Scene s = Patches(3, 30, 6, 700);  // several bands of rows
    cv::Mat one = s.filtered.clone(), three = s.filtered.clone();
    ASSERT_TRUE(CorrectDarkBias(s.input, one, 1));
    ASSERT_TRUE(CorrectDarkBias(s.input, three, 3));
    EXPECT_EQ(cv::norm(one, three, cv::NORM_INF), 0);
}

TEST(DarkBias, NothingToMeasureChangesNothing) {
    // No result in the lower mid-tones, or no pixels at all.
    Scene s = Patches(120, 200, 6);
    const cv::Mat before = s.filtered.clone();
    EXPECT_FALSE(CorrectDarkBias(s.input, s.filtered));
    EXPECT_EQ(cv::norm(before, s.filtered, cv::NORM_INF), 0);
    cv::Mat empty(0, 0, CV_8UC3);
    EXPECT_FALSE(CorrectDarkBias(empty, empty));
}

}  // namespace
}  // namespace veltane
