// SPDX-License-Identifier: GPL-3.0-or-later
// The guided chroma stage: colour noise out, colour detail of the input back, edges and luma
// kept, the same pixels on any number of threads.
#include "engine/guided_chroma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace veltane {
namespace {

cv::Mat Luma(const cv::Mat& bgr) {
    cv::Mat ycrcb, planes[3];
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::split(ycrcb, planes);
    return planes[0];
}

// A red half and a blue half, with colour noise on top (opposed in red and blue, so nearly all
// chroma).
cv::Mat EdgeWithColourNoise(int rows, int cols, double deviation) {
    cv::Mat clean(rows, cols, CV_32FC3, cv::Scalar(60, 90, 170));
    clean.colRange(cols / 2, cols).setTo(cv::Scalar(170, 90, 60));
    cv::Mat n(rows, cols, CV_32F);
    cv::RNG rng(3);
    rng.fill(n, cv::RNG::NORMAL, 0, deviation);
    std::vector<cv::Mat> p;
    cv::split(clean, p);
    p[0] += n;
    p[2] -= n;
    cv::Mat noisy;
    cv::merge(p, noisy);
    noisy.convertTo(noisy, CV_8UC3);
    return noisy;
}

double ChromaError(const cv::Mat& got, int rows, int cols, int margin) {
    const cv::Mat clean = EdgeWithColourNoise(rows, cols, 0);
    cv::Mat d;
    cv::absdiff(got, clean, d);
    // Away from the edge, where the two sides' colours must stay their own.
    const cv::Mat left = d.colRange(0, cols / 2 - margin),
                  right = d.colRange(cols / 2 + margin, cols);
    return (cv::mean(left)[0] + cv::mean(left)[2] + cv::mean(right)[0] + cv::mean(right)[2]) / 4;
}

TEST(GuidedChroma, RemovesColourNoiseAndKeepsTheEdgeAndTheLuma) {
    const int rows = 96, cols = 96;
    // What the engine leaves of noise measured at 8 before it.
    const cv::Mat noisy = EdgeWithColourNoise(rows, cols, 3);
    cv::Mat out = noisy.clone();
    GuideChroma(noisy, out, 8);
    EXPECT_LT(ChromaError(out, rows, cols, 6), 0.5 * ChromaError(noisy, rows, cols, 6));
    // The edge stays sharp: columns next to it keep their side's colour.
    const cv::Scalar leftOfEdge = cv::mean(out.colRange(cols / 2 - 2, cols / 2 - 1));
    const cv::Scalar rightOfEdge = cv::mean(out.colRange(cols / 2 + 1, cols / 2 + 2));
    EXPECT_NEAR(leftOfEdge[2], 170, 12);
    EXPECT_NEAR(rightOfEdge[0], 170, 12);
    cv::Mat lumaChange;
    cv::absdiff(Luma(out), Luma(noisy), lumaChange);
    double worst = 0;
    cv::minMaxLoc(lumaChange, nullptr, &worst);
    EXPECT_LE(worst, 1);  // rounding only
}

// Thin coloured stripes that the filter turned grey, but whose brightness it kept: the stripes'
// colour comes back from the input.
TEST(GuidedChroma, ColourDetailFollowingTheResultComesBack) {
    cv::Mat input(64, 64, CV_8UC3, cv::Scalar(80, 120, 90));
    for (int x = 0; x < input.cols; x += 4)
        input.colRange(x, x + 2).setTo(cv::Scalar(60, 150, 200));
    cv::Mat grey;
    cv::cvtColor(input, grey, cv::COLOR_BGR2GRAY);
    cv::Mat stripped;
    cv::cvtColor(grey, stripped, cv::COLOR_GRAY2BGR);
    cv::Mat out = stripped.clone();
    GuideChroma(input, out, 2);
    EXPECT_LT(cv::norm(out, input, cv::NORM_L1), 0.2 * cv::norm(stripped, input, cv::NORM_L1));
}

TEST(GuidedChroma, SamePixelsOnAnyNumberOfThreads) {
    // Several bands of rows, and sizes that do not divide by the reduced scale.
    const cv::Mat noisy = EdgeWithColourNoise(601, 203, 6);
    cv::Mat one = noisy.clone(), three = noisy.clone();
    GuideChroma(noisy, one, 6, 1);
    GuideChroma(noisy, three, 6, 3);
    EXPECT_EQ(cv::norm(one, three, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(one, noisy, cv::NORM_INF), 0);
}

TEST(GuidedChroma, NoMeasuredNoiseOrNoPixelsLeavesTheImage) {
    const cv::Mat noisy = EdgeWithColourNoise(40, 40, 6);
    for (const double noise : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()}) {
        cv::Mat out = noisy.clone();
        GuideChroma(noisy, out, noise, 2);
        EXPECT_EQ(cv::norm(out, noisy, cv::NORM_INF), 0) << noise;
    }
    cv::Mat empty(0, 0, CV_8UC3);
    GuideChroma(empty, empty, 5);
    cv::Mat tiny(1, 1, CV_8UC3, cv::Scalar(10, 200, 30));
    GuideChroma(tiny.clone(), tiny, 5, 4);
    EXPECT_EQ(tiny.at<cv::Vec3b>(0, 0)[1], 200);
}

}  // namespace
}  // namespace veltane
