// SPDX-License-Identifier: GPL-3.0-or-later
// The pyramid: subsampling, the rebuild and its luminance gate, detail enhancement, and what
// a level reads and leaves alone.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>

#include <opencv2/imgproc.hpp>

#include "engine/c_filter.h"
#include "engine/noise_params.h"

namespace veltane {
namespace {

cv::Mat RandomImage(int w, int h, uint32_t seed, int lo = 0, int hi = 255) {
    cv::Mat m(h, w, CV_8UC3);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> v(lo, hi);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) m.ptr<uint8_t>(y)[x] = uint8_t(v(rng));
    return m;
}

// A working image as the driver builds it: 128 everywhere but a noisy picture inside.
cv::Mat WorkingImage(int w, int h, uint32_t seed) {
    cv::Mat m(h, w, CV_8UC3, cv::Scalar::all(128));
    const cv::Rect inner(60, 60, w - 60 - 60, h - 60 - 30);
    cv::Mat picture = RandomImage(inner.width, inner.height, seed, 40, 215);
    cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0);
    picture.copyTo(m(inner));
    return m;
}

void FillFlatCurves(NoiseParams& p, double level) {
    for (int b = 0; b < kBandCount; ++b)
        for (int l = 0; l < kCurveSize; ++l) p.bandCurve[b][l] = level * (1.0 - 0.3 * b);
    p.bandThreshold[0] = 40;
    p.bandThreshold[1] = 25;
}

TEST(Decimate, TakesEveryEvenPixel) {
    for (cv::Size fine : {cv::Size(8, 6), cv::Size(7, 5), cv::Size(2, 3)}) {
        const cv::Mat f = RandomImage(fine.width, fine.height, 1);
        cv::Mat h(fine.height / 2, fine.width / 2, CV_8UC3);
        Decimate(f, h);
        for (int i = 0; i < h.rows; ++i)
            for (int j = 0; j < h.cols; ++j)
                ASSERT_EQ(h.at<cv::Vec3b>(i, j), f.at<cv::Vec3b>(2 * i, 2 * j)) << i << ", " << j;
    }
}

// One off-grid pixel (1, 1) of a 5x5 level with every neighbour known: the coarse pixels carry
// luminance 100, 104, 96 and 100 around it, the fine pixel 120 over fine neighbours of 100.
// Its five luminance samples give 5 * sumsq - sum^2 = 1760.
struct GateCase {
    int thr;
    int wantY;
};

class ReconstructGate : public testing::TestWithParam<GateCase> {};

TEST_P(ReconstructGate, KeepsLuminanceDetailFromTheThresholdOn) {
    cv::Mat cs(2, 2, CV_8UC3);
    cs.at<cv::Vec3b>(0, 0) = cv::Vec3b(100, 50, 200);
    cs.at<cv::Vec3b>(0, 1) = cv::Vec3b(104, 50, 200);
    cs.at<cv::Vec3b>(1, 0) = cv::Vec3b(96, 50, 200);
    cs.at<cv::Vec3b>(1, 1) = cv::Vec3b(100, 50, 200);
    cv::Mat fo(5, 5, CV_8UC3, cv::Scalar(100, 60, 190));
    fo.at<cv::Vec3b>(1, 1) = cv::Vec3b(120, 64, 170);
    cv::Mat s(5, 5, CV_8UC3, cv::Scalar::all(0));
    Reconstruct(cs, fo, s, GetParam().thr);
    // Chrominance keeps its detail whatever the threshold: (200 + 4 * 64 - 240 + 2) >> 2 = 54
    // and (800 + 4 * 170 - 760 + 2) >> 2 = 180.
    EXPECT_EQ(fo.at<cv::Vec3b>(1, 1), cv::Vec3b(uint8_t(GetParam().wantY), 54, 180));
    EXPECT_EQ(fo.at<cv::Vec3b>(2, 2), cs.at<cv::Vec3b>(1, 1));
    EXPECT_EQ(cv::norm(fo, s, cv::NORM_INF), 0);  // S is copied into Fo
}

INSTANTIATE_TEST_SUITE_P(Thresholds, ReconstructGate,
                         testing::Values(GateCase{INT_MIN, 120}, GateCase{0, 120},
                                         GateCase{1760, 120}, GateCase{1761, 100},
                                         GateCase{INT_MAX, 100}));

TEST(Reconstruct, ClampsTheRebuiltValue) {
    cv::Mat cs(2, 2, CV_8UC3, cv::Scalar(255, 0, 255));
    cv::Mat fo(5, 5, CV_8UC3, cv::Scalar(0, 255, 0));
    fo.at<cv::Vec3b>(1, 1) = cv::Vec3b(255, 0, 255);
    cv::Mat s(5, 5, CV_8UC3, cv::Scalar::all(0));
    Reconstruct(cs, fo, s, 0);
    EXPECT_EQ(fo.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 0, 255));
}

TEST(Reconstruct, HugeThresholdLeavesOnlyTheCoarseLuminance) {
    const cv::Mat cs = RandomImage(16, 12, 2);
    const cv::Mat fo = RandomImage(32, 24, 3);
    cv::Mat otherY = fo.clone();
    for (int y = 0; y < fo.rows; ++y)
        for (int x = 0; x < fo.cols; ++x) otherY.at<cv::Vec3b>(y, x)[0] ^= 0x5a;
    cv::Mat a = fo.clone(), b = otherY.clone();
    cv::Mat sa(fo.size(), CV_8UC3, cv::Scalar::all(9)), sb = sa.clone();
    Reconstruct(cs, a, sa, INT_MAX);
    Reconstruct(cs, b, sb, INT_MAX);
    const cv::Rect inner(1, 1, fo.cols - 2, fo.rows - 2);
    cv::Mat ya, yb, ca, cb;
    cv::extractChannel(a(inner), ya, 0);
    cv::extractChannel(b(inner), yb, 0);
    EXPECT_EQ(cv::norm(ya, yb, cv::NORM_INF), 0);
    cv::extractChannel(a(inner), ca, 1);
    cv::extractChannel(b(inner), cb, 1);
    EXPECT_EQ(cv::norm(ca, cb, cv::NORM_INF), 0);  // the luminance change moved no chroma
    Reconstruct(cs, b = otherY.clone(), sb, 0);
    cv::extractChannel(b(inner), yb, 0);
    EXPECT_GT(cv::norm(ya, yb, cv::NORM_INF), 0);  // with threshold 0 the detail is back
}

// The pyramid places the coarse output inside the fine scratch image, from byte 3/4 of it.
TEST(Reconstruct, CoarseLevelInsideTheScratchStorage) {
    for (cv::Size size : {cv::Size(32, 24), cv::Size(48, 17), cv::Size(16, 40)}) {
        const int w = size.width, h = size.height;
        const cv::Mat fo = RandomImage(w, h, 4);
        const cv::Mat coarse = RandomImage(w / 2, h / 2, 5);
        cv::Mat want = fo.clone();
        cv::Mat separateS(h, w, CV_8UC3, cv::Scalar::all(0));
        Reconstruct(coarse, want, separateS, 30);

        cv::Mat s(h, w, CV_8UC3, cv::Scalar::all(0));
        cv::Mat inside(h / 2, w / 2, CV_8UC3, s.data + (3 * s.step * h) / 4);
        coarse.copyTo(inside);
        cv::Mat got = fo.clone();
        Reconstruct(inside, got, s, 30);
        // The last row and column are left as scratch and the two before them are rebuilt from
        // it (for an odd size); so are the off-grid pixels of the first row and column.
        const cv::Rect rebuilt(1, 1, w - 4, h - 4);
        EXPECT_EQ(cv::norm(got(rebuilt), want(rebuilt), cv::NORM_INF), 0) << size;
    }
}

struct EnhanceCase {
    int plane;   // uniform luminance of the plane the sums come from
    int v;       // luminance of the pixel being changed
    int amount;  // detailBoost
    double m0;   // band 0 curve level
    int want;
};

class EnhanceDetailCases : public testing::TestWithParam<EnhanceCase> {};

TEST_P(EnhanceDetailCases, ChangesTheLuminanceAsSpecified) {
    const EnhanceCase c = GetParam();
    NoiseParams params;
    for (double& v : params.bandCurve[0]) v = c.m0;
    params.settings[detailBoost] = c.amount;
    CFilter f;
    f.params = &params;
    const cv::Mat yp(60, 64, CV_8U, cv::Scalar(c.plane));
    cv::Mat o(60, 64, CV_8UC3, cv::Scalar(c.v, 77, 33));
    f.EnhanceDetail(yp, o);
    EXPECT_EQ(o.at<cv::Vec3b>(30, 30), cv::Vec3b(uint8_t(c.want), 77, 33));
    EXPECT_EQ(o.at<cv::Vec3b>(25, 25)[0], c.want);
    EXPECT_EQ(o.at<cv::Vec3b>(34, 38)[0], c.want);
    // Outside 25..w-26 and 25..h-26 nothing changes.
    EXPECT_EQ(o.at<cv::Vec3b>(24, 30)[0], c.v);
    EXPECT_EQ(o.at<cv::Vec3b>(30, 39)[0], c.v);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnhanceDetailCases,
    testing::Values(EnhanceCase{100, 110, 32, 1.0, 120},    // v + (v - mean) * 32 / 32
                    EnhanceCase{140, 160, 32, 1.0, 170},    // 180 is above 170: half the boost
                    EnhanceCase{100, 60, 64, 1.0, 20},      // -20: half the boost
                    EnhanceCase{99, 98, 1, 1.0, 97},        // (-1 * 1) >> 5 is -1, not 0
                    EnhanceCase{20, 250, 100, 1.0, 255},    // clamped
                    EnhanceCase{10, 30, 50, 2.0, 30},       // dark and flat: 62250 <= 62500
                    EnhanceCase{10, 30, 50, 1.9, 45},       // limit 56406: 61, halved to 45
                    EnhanceCase{200, 210, 32, 1e300, 210},  // no window passes a huge limit
                    EnhanceCase{120, 130, INT_MAX, 1.0, 255}));

class PyramidLevel : public testing::Test {
protected:
    void SetUp() override {
        FillFlatCurves(params, 6.0);
        params.settings[detailBoost] = 20;
        filter.params = &params;
        filter.running = 1;
    }
    cv::Mat Run(const cv::Mat& working) {
        cv::Mat a = working.clone();
        cv::Mat b(working.size(), CV_8UC3, cv::Scalar::all(128));
        filter.DenoiseLevel(a, b, 0, 90);
        return b;
    }
    NoiseParams params;
    CFilter filter;
    const cv::Rect owned{60, 60, 256 - 60 - 60, 200 - 60 - 30};
};

TEST_F(PyramidLevel, ReadsNoBand3AndNoThresholdBeyondBand1) {
    const cv::Mat working = WorkingImage(256, 200, 7);
    const cv::Mat want = Run(working);
    for (double& v : params.bandCurve[3]) v = std::nan("");
    params.bandThreshold[2] = 999999;
    params.bandThreshold[3] = -999999;
    EXPECT_EQ(cv::norm(Run(working)(owned), want(owned), cv::NORM_INF), 0);
    params.bandThreshold[1] = 999999;
    EXPECT_GT(cv::norm(Run(working)(owned), want(owned), cv::NORM_INF), 0);
}

TEST_F(PyramidLevel, HalfImagesInsideOrOutsideTheLevelStorage) {
    const cv::Mat working = WorkingImage(256, 200, 8);
    const cv::Mat want = Run(working);
    // A level image with padded rows takes separate half images.
    cv::Mat padded(working.rows, working.cols + 16, CV_8UC3, cv::Scalar::all(3));
    cv::Mat a = padded(cv::Rect(0, 0, working.cols, working.rows));
    working.copyTo(a);
    ASSERT_FALSE(a.isContinuous());
    cv::Mat b(working.size(), CV_8UC3, cv::Scalar::all(128));
    filter.DenoiseLevel(a, b, 0, 90);
    EXPECT_EQ(cv::norm(b(owned), want(owned), cv::NORM_INF), 0);
}

TEST_F(PyramidLevel, DetailBoostZeroSkipsEnhancement) {
    const cv::Mat working = WorkingImage(256, 200, 9);
    const cv::Mat boosted = Run(working);
    params.settings[detailBoost] = 0;
    const cv::Mat plain = Run(working);
    cv::Mat diff;
    cv::absdiff(boosted, plain, diff);
    std::vector<cv::Mat> ch;
    cv::split(diff, ch);
    EXPECT_GT(cv::countNonZero(ch[0]), 0);
    EXPECT_EQ(cv::countNonZero(ch[1]) + cv::countNonZero(ch[2]), 0);
}

TEST_F(PyramidLevel, StoppedLevelLeavesItsOutputAlone) {
    const cv::Mat working = WorkingImage(256, 200, 10);
    filter.running = 0;
    filter.progress = 5;
    const cv::Mat b = Run(working);
    EXPECT_EQ(cv::countNonZero(b.reshape(1) != 128), 0);
    EXPECT_EQ(filter.progress.load(), 5);
}

TEST_F(PyramidLevel, ProgressAddsUpToTheShare) {
    const cv::Mat working = WorkingImage(256, 200, 11);
    filter.progress = 5;
    Run(working);
    // Level 0 (share 90): 64 from its pass in eighths of 8, 1 for the subsampling, 5 for the
    // rebuild. Level 1 (share 18): its pass of share 12 adds only eight eighths of 1, then 0
    // and 1. Level 2 (share 3): a pass share of 2, added by the level itself.
    EXPECT_EQ(filter.progress.load(), 5 + (64 + 1 + 5) + (8 + 0 + 1) + 2);
}

}  // namespace
}  // namespace veltane
