// SPDX-License-Identifier: GPL-3.0-or-later
// The noise estimator: fast statistics, kernels, the survey rules and the reference blocks.
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/c_estimator.h"
#include "engine/nlm_simd.h"
#include "engine/noise_params.h"
#include "tests/test_data.h"
#include "store/parameter_file.h"

namespace veltane {
namespace {

cv::Mat RandomImage(int w, int h, uint64_t seed, int lo = 0, int hi = 256) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

// Y noise around a grey level, flat chroma.
cv::Mat GreyWithNoise(int w, int h, int grey, double sigma, uint64_t seed) {
    cv::Mat noise(h, w, CV_64FC1);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, grey, sigma);
    cv::Mat y, m;
    noise.convertTo(y, CV_8UC1);
    const cv::Mat flat(h, w, CV_8UC1, cv::Scalar(128));
    cv::merge(std::vector<cv::Mat>{y, flat, flat}, m);
    return m;
}

void WaitForProgress100(const CPMThread& w) {
    while (w.progress.load(std::memory_order_acquire) != 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// ---------------------------------------------------------------------------------------
// Fast statistics equal OpenCV's per-rectangle mean and deviation, bit for bit.

struct GridCase {
    int w, h, cell, span, lo, hi;
};

void PrintTo(const GridCase& c, std::ostream* os) {
    *os << c.w << "x" << c.h << " cell " << c.cell << " span " << c.span << " values " << c.lo
        << ".." << c.hi - 1;
}

class GridSumsTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridSumsTest, MatchesMeanStdDevOnEveryWindow) {
    const GridCase c = GetParam();
    cv::Mat big = RandomImage(c.w + 7, c.h + 5, 1234 + c.w, c.lo, c.hi);
    // A view with a row stride wider than its rows, as the program's ROIs are.
    const cv::Mat img = big(cv::Rect(3, 2, c.w, c.h));
    GridSums sums(img, c.cell, c.span);
    const int side = c.cell * c.span;
    ASSERT_GT(sums.WindowRows(), 0);
    for (int j = 0; j < sums.WindowRows(); ++j) {
        sums.SeekRow(j);
        for (int i = 0; i < sums.WindowColumns(); ++i) {
            int32_t s[3], sq[3];
            double mean[3], sd[3];
            sums.WindowSums(i, s, sq);
            MeanStdDevFromSums(s, sq, side * side, mean, sd);
            cv::Scalar m, d;
            cv::meanStdDev(img(cv::Rect(i * c.cell, j * c.cell, side, side)), m, d);
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_EQ(mean[ch], m[ch]) << "window " << i << "," << j << " channel " << ch;
                ASSERT_EQ(sd[ch], d[ch]) << "window " << i << "," << j << " channel " << ch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RandomImages, GridSumsTest,
    ::testing::Values(GridCase{97, 83, 10, 4, 0, 256},     // estimator blocks, ragged edges
                      GridCase{120, 70, 10, 4, 120, 136},  // low deviations: cancellation
                      GridCase{64, 48, 10, 4, 255, 256},   // constant 255: deviation 0
                      GridCase{37, 29, 2, 2, 0, 256},      // estimator patches
                      GridCase{40, 40, 2, 2, 100, 104}));

TEST(GridSumsTest, CellSumsAreTheQuadrantSums) {
    const cv::Mat img = RandomImage(9, 7, 77);
    GridSums sums(img, 2, 2);
    sums.SeekRow(0);
    sums.SeekRow(1);  // rows 2..5
    int expect = 0;
    for (int y = 4; y < 6; ++y)
        for (int x = 6; x < 8; ++x) expect += img.at<cv::Vec3b>(y, x)[0];
    EXPECT_EQ(sums.CellY(1, 3), expect);
}

TEST(LumaDeviationTest, EqualsMeanStdDevOfTheWholeImage) {
    // Widths around vector lengths and rows wider than their pixels; 1 x 1 and a flat image.
    const struct {
        int w, h, lo, hi;
    } cases[] = {{1, 1, 0, 256},   {15, 9, 0, 256},     {17, 3, 0, 256}, {64, 5, 250, 256},
                 {97, 83, 0, 256}, {333, 71, 120, 136}, {40, 40, 7, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const cv::Mat big = RandomImage(c.w + 5, c.h + 2, 99 + c.w, c.lo, c.hi);
        const cv::Mat img = big(cv::Rect(3, 1, c.w, c.h));
        cv::Scalar mean, dev;
        cv::meanStdDev(img, mean, dev);
        for (const int threads : {1, 2, 5}) EXPECT_EQ(LumaDeviation(img, threads), dev[0]);
    }
}

// ---------------------------------------------------------------------------------------
// Kernels

// Downscale2x by its definition, one output pixel at a time.
cv::Mat DownscaleByDefinition(const cv::Mat& S, int W2, int H2) {
    cv::Mat D(H2, W2, CV_8UC3, cv::Scalar::all(0));
    const int h = S.rows;
    for (int j = 0; j < H2; ++j) {
        int rows[5] = {2 * j - 2, 2 * j - 1, 2 * j, 2 * j + 1, 2 * j + 2};
        if (2 * j - 2 < 0) rows[0] = rows[1] = 2 * j;
        if (2 * j + 2 > h - 1) rows[3] = rows[4] = 2 * j;
        for (int x = 0; x < W2; ++x) {
            std::vector<int> cols;
            int div = 25;
            if (x < W2 - 1) {
                for (int c = 2 * x - 2; c <= 2 * x + 2; ++c) cols.push_back(std::max(c, 0));
            } else {
                for (int c = 2 * W2 - 4; c <= 2 * W2 - 2; ++c) cols.push_back(std::max(c, 0));
                div = 15;
            }
            for (int ch = 0; ch < 3; ++ch) {
                int sum = 0;
                for (int r : rows)
                    for (int c : cols) sum += S.at<cv::Vec3b>(r, c)[ch];
                D.at<cv::Vec3b>(j, x)[ch] = static_cast<uchar>(sum / div);
            }
        }
    }
    return D;
}

TEST(Downscale2xTest, MatchesDefinitionAtEverySize) {
    const cv::Size sizes[][2] = {{{40, 40}, {20, 20}}, {{20, 20}, {10, 10}}, {{10, 10}, {5, 5}},
                                 {{5, 5}, {2, 2}},     {{3, 2}, {1, 1}},     {{9, 13}, {4, 6}},
                                 {{2, 1}, {1, 0}}};
    for (const auto& sz : sizes) {
        SCOPED_TRACE(::testing::Message() << sz[0] << " -> " << sz[1]);
        const cv::Mat S = RandomImage(sz[0].width, sz[0].height, 5 + sz[0].area());
        cv::Mat D(sz[1], CV_8UC3, cv::Scalar::all(0));
        Downscale2x(S, D);
        if (D.empty()) continue;
        EXPECT_EQ(cv::norm(D, DownscaleByDefinition(S, D.cols, D.rows), cv::NORM_INF), 0);
    }
}

TEST(Downscale2xTest, RowsAndLastColumnAtTheEdges) {
    // Rows encoded in one channel, columns in another.
    cv::Mat S(40, 40, CV_8UC3);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) S.at<cv::Vec3b>(y, x) = cv::Vec3b(y * 5, x * 5, 0);
    cv::Mat D(20, 20, CV_8UC3);
    Downscale2x(S, D);
    EXPECT_EQ(D.at<cv::Vec3b>(0, 7)[0], (0 + 0 + 0 + 1 + 2) * 5 / 5);        // rows 0,0,0,1,2
    EXPECT_EQ(D.at<cv::Vec3b>(19, 7)[0], (36 + 37 + 38 + 38 + 38) * 5 / 5);  // rows 36..38
    EXPECT_EQ(D.at<cv::Vec3b>(5, 19)[1], (36 + 37 + 38) * 5 / 3);            // columns 36..38
    EXPECT_EQ(D.at<cv::Vec3b>(5, 0)[1], (0 + 0 + 0 + 1 + 2) * 5 / 5);        // column 0 thrice
}

TEST(Downscale2xTest, WritesNothingWhenDestinationIsMoreThanHalf) {
    const cv::Mat S = RandomImage(10, 10, 3);
    cv::Mat D(5, 6, CV_8UC3, cv::Scalar::all(7));
    Downscale2x(S, D);
    EXPECT_EQ(cv::countNonZero(D.reshape(1) != 7), 0);
}

TEST(BlockNoiseTest, CutsToTwoDecimalsAndIgnoresPartialBlocks) {
    // Y alternates 0/2 (deviation 1), chroma flat: each block gives (6 + 8) / 16 = 0.875.
    cv::Mat L(40, 40, CV_8UC3);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) L.at<cv::Vec3b>(y, x) = cv::Vec3b((x + y) % 2 * 2, 128, 128);
    // Columns and rows 32..39 lie outside the whole 16 x 16 blocks.
    L(cv::Rect(32, 0, 8, 40)).setTo(cv::Scalar(255, 0, 50));
    L(cv::Rect(0, 32, 40, 8)).setTo(cv::Scalar(0, 255, 9));
    EXPECT_EQ(BlockNoise(L, 16), 87 * 0.01);
    EXPECT_EQ(BlockNoise(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)), 16), 0.0);
}

// ---------------------------------------------------------------------------------------
// Survey rules

TEST(SurveyBlocksTest, ClassOfAFlatImage) {
    const struct {
        int grey, klass;
    } cases[] = {{0, 0}, {7, 0}, {8, 1}, {128, 8}, {247, 15}, {248, 16}, {255, 16}};
    for (const auto& c : cases) {
        CEstimator est;
        est.input = cv::Mat(50, 50, CV_8UC3, cv::Scalar(c.grey, 128, 128));
        BlockSurvey s;
        est.SurveyBlocks(0.0, s);  // deviations are 0, so nothing exceeds the threshold
        for (int k = 0; k < kBlockClasses; ++k)
            EXPECT_EQ(s.count[k], k == c.klass ? 4 : 0) << "grey " << c.grey << " class " << k;
    }
}

TEST(SurveyBlocksTest, EarliestBlockInRowOrderWinsATie) {
    // Noise in rows 0..9, columns 0..59; every block clear of it scores exactly 0.
    // Row order finds (60, 0) first; column order would find (0, 10).
    cv::Mat img(100, 120, CV_8UC3, cv::Scalar(100, 128, 128));
    cv::Mat noisy = img(cv::Rect(0, 0, 60, 10));
    cv::RNG(11).fill(noisy, cv::RNG::UNIFORM, cv::Scalar(95, 128, 128), cv::Scalar(106, 129, 129));
    CEstimator est;
    est.input = img;
    BlockSurvey s;
    est.SurveyBlocks(1e9, s);
    EXPECT_EQ(s.count[6], 9 * 7);
    EXPECT_EQ(s.best[6], 0.0);
    EXPECT_EQ(s.bestRect[6], cv::Rect(60, 0, 40, 40));
}

TEST(SurveyBlocksTest, ThresholdSkipsStructuredBlocks) {
    cv::Mat img = GreyWithNoise(100, 60, 128, 3.0, 8);
    img(cv::Rect(60, 0, 40, 60)).setTo(cv::Scalar(20, 128, 128));  // a dark right third
    CEstimator est;
    est.input = img;
    BlockSurvey s;
    est.SurveyBlocks(10.0, s);
    // Blocks straddling the edge at x = 60 (i = 3..5) exceed the threshold.
    EXPECT_EQ(s.count[8], 3 * 3);
    EXPECT_EQ(s.count[1], 1 * 3);
    EXPECT_EQ(s.best[1], 0.0);
}

// One 4 x 4 patch at (0, 0) of a 6 x 6 image; the last two rows and columns are never
// the top-left of a patch.
cv::Mat OnePatch(uchar y0, uchar y1, uchar cr0, uchar cr1) {
    cv::Mat img(6, 6, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool odd = (x + y) % 2;
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(odd ? y1 : y0, odd ? cr1 : cr0, 128);
        }
    return img;
}

TEST(SurveyPatchesTest, KnotWeights) {
    const struct {
        const char* name;
        cv::Mat patch;
        double level;
        int lo, hi;
        double wlo, whi, v;
    } cases[] = {
        // Mean 64 exactly: lo = hi = 2, weights 0 and 1; deviation 1 gives v = 14/16.
        {"mean 64", OnePatch(63, 65, 128, 128), 2.0, 2, 2, 0.0, 1.0, 0.875},
        // Mean 64.5: lo = hi = 2, weights -1/64 and 65/64; deviation 0.5 gives v = 7/16.
        {"mean 64.5", OnePatch(64, 65, 128, 128), 2.0, 2, 2, -1.0 / 64, 65.0 / 64, 0.4375},
        // Mean 255 with chroma noise: knots 7 and 8.
        {"mean 255", OnePatch(255, 255, 127, 129), 2.0, 7, 8, 1.0 / 32, 31.0 / 32, 0.5625},
        // Between knots: mean 80 -> weights 1/2 and 1/2 at knots 2 and 3.
        {"mean 80", OnePatch(79, 81, 128, 128), 2.0, 2, 3, 0.5, 0.5, 0.875},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CEstimator est;
        est.input = c.patch;
        KnotSums k;
        est.SurveyPatches(c.level, k);
        double expectW[9] = {}, expectN[9] = {};
        expectW[c.lo] += c.wlo;
        expectN[c.lo] += c.wlo * c.v;
        expectW[c.hi] += c.whi;
        expectN[c.hi] += c.whi * c.v;
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(k.weightSum[i], expectW[i]) << "knot " << i;
            EXPECT_EQ(k.noiseSum[i], expectN[i]) << "knot " << i;
        }
    }
}

TEST(SurveyPatchesTest, RejectionRules) {
    const struct {
        const char* name;
        cv::Mat patch;
        double level;
        bool kept;
    } cases[] = {
        {"v below level", OnePatch(63, 65, 128, 128), 0.875, true},
        {"v above level", OnePatch(63, 65, 128, 128), 0.87, false},
        {"v under 2 % of level", OnePatch(64, 64, 128, 129), 30.0, false},  // v = 9/32 / 16
        {"v just above 2 % of level", OnePatch(64, 64, 128, 129), 14.0, true},
        // Quadrant sums 4 apart (left half 64, right half 65): range 4 >= 4 skips.
        {"range equal to level", cv::Mat(), 4.0, false},
        {"range below level", cv::Mat(), 4.0001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat img = c.patch;
        if (img.empty()) {
            img = cv::Mat(6, 6, CV_8UC3, cv::Scalar(64, 128, 128));
            img(cv::Rect(2, 0, 2, 4)).setTo(cv::Scalar(65, 128, 128));
        }
        CEstimator est;
        est.input = img;
        KnotSums k;
        est.SurveyPatches(c.level, k);
        double total = 0;
        for (double w : k.weightSum) total += w;
        EXPECT_EQ(total, c.kept ? 1.0 : 0.0);
    }
}

TEST(NormaliseLumaFactorsTest, KnotsThreeToFiveOnly) {
    KnotSums k;
    for (int i = 3; i <= 5; ++i) {
        k.noiseSum[i] = 2.0;
        k.weightSum[i] = 1.0;
    }
    double f[9];
    CEstimator::NormaliseLumaFactors(k, f);
    // Knots 2..8 hold sums 2 and 1 after filling; knot 1 sees half of knot 2; knot 0 is empty.
    const double rFull = 2.1 / 1.1;
    const double r1 = (1.0 / 1.5 + 0.1) / (0.5 / 1.5 + 0.1);
    const double F = (0.5 * 1.0 + r1 + 7 * rFull) / 9 + 0.1;
    EXPECT_DOUBLE_EQ(f[0], 1.1 / F);
    EXPECT_DOUBLE_EQ(f[1], (r1 + 0.1) / F);
    for (int i = 2; i <= 8; ++i) EXPECT_DOUBLE_EQ(f[i], (rFull + 0.1) / F) << "knot " << i;
    EXPECT_EQ(f[6], f[7]);
    EXPECT_EQ(f[7], f[8]);
}

TEST(NormaliseLumaFactorsTest, NoDataGivesEqualFactors) {
    double f[9];
    CEstimator::NormaliseLumaFactors(KnotSums{}, f);
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(f[i], 1.1 / (8.5 / 9 + 0.1));
}

// ---------------------------------------------------------------------------------------
// Whole estimations

void ExpectResetProfile(const NoiseParams& p) {
    for (int b = 0; b < 4; ++b) EXPECT_EQ(p.bandNoise[b], 0.01);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.lumaFactor[i], 1.0);
    EXPECT_TRUE(p.curvesReady);
    for (int b = 0; b < 4; ++b)
        for (int j = 0; j < 256; ++j) {
            ASSERT_TRUE(std::isfinite(p.bandCurve[b][j]));
            ASSERT_GT(p.bandCurve[b][j], 0.0);
        }
}

TEST(EstimateTest, UniformGreyNoiseFallsFromBandZeroToThree) {
    NoiseParams p;
    CEstimator est;
    est.input = GreyWithNoise(200, 160, 128, 6.0, 42);
    est.target = &p;
    BlockSurvey s;
    est.SurveyBlocks(1e9, s);
    for (int k = 0; k < kBlockClasses; ++k) EXPECT_EQ(s.count[k] > 0, k == 8) << "class " << k;

    est.Estimate();
    EXPECT_TRUE(est.measured);
    EXPECT_EQ(est.progress.load(), 98);
    EXPECT_GT(p.bandNoise[0], 4.0);
    EXPECT_GT(p.bandNoise[0], p.bandNoise[1]);
    EXPECT_GT(p.bandNoise[1], p.bandNoise[2]);
    EXPECT_GT(p.bandNoise[2], p.bandNoise[3]);
    EXPECT_GT(p.bandNoise[3], 0.0);
    EXPECT_TRUE(p.curvesReady);
}

TEST(EstimateTest, UnmeasurableImagesKeepTheResetProfile) {
    cv::Mat framed(49, 49, CV_8UC3, cv::Scalar(128, 128, 128));
    // Noise only inside the one 40 x 40 block: the flat frame lowers the global deviation
    // below the block's own / 1.2, so the only block fails the threshold.
    cv::Mat inner = framed(cv::Rect(0, 0, 40, 40));
    cv::RNG(12).fill(inner, cv::RNG::UNIFORM, cv::Scalar(108, 108, 108), cv::Scalar(149, 149, 149));
    const struct {
        const char* name;
        cv::Mat image;
    } cases[] = {{"30 x 30", RandomImage(30, 30, 9, 100, 140)},
                 {"wide and 39 rows", RandomImage(500, 39, 9, 100, 140)},
                 {"no block passes", framed},
                 {"empty", cv::Mat()},
                 {"single channel", cv::Mat(60, 60, CV_8UC1, cv::Scalar(3))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseParams p;
        p.bandNoise[0] = 7;  // the reset must happen even so
        CEstimator est;
        est.input = c.image;
        est.target = &p;
        est.Estimate();
        EXPECT_FALSE(est.measured);
        EXPECT_EQ(est.progress.load(), 98);
        ExpectResetProfile(p);
    }
}

NoiseParams& ReadReference(NoiseParams& p, const std::string& name) {
    EXPECT_TRUE(ReadParameterFile(
        p, test::DataPath(std::string("vectors/estimate/") + name + "_noisy.params.txt")));
    return p;
}

void ExpectSameBlock(const NoiseParams& got, const NoiseParams& want) {
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(got.bandNoise[b], want.bandNoise[b]) << "band " << b;
        EXPECT_EQ(got.bandGain[b], want.bandGain[b]) << "band " << b;
        EXPECT_EQ(got.bandThreshold[b], want.bandThreshold[b]) << "band " << b;
    }
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got.lumaFactor[i], want.lumaFactor[i]) << "knot " << i;
    EXPECT_EQ(got.settings, want.settings);
    int curveDiffs = 0;
    for (int b = 0; b < 4; ++b)
        for (int j = 0; j < 256; ++j) curveDiffs += got.bandCurve[b][j] != want.bandCurve[b][j];
    EXPECT_EQ(curveDiffs, 0);
}

cv::Mat SampleYCrCb(const std::string& name) {
    const cv::Mat bgr =
        cv::imread(test::DataPath(std::string("samples/") + name + "_noisy.png"), cv::IMREAD_COLOR);
    cv::Mat ycc;
    cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
    return ycc;
}

class ReferenceEstimateTest : public ::testing::TestWithParam<const char*> {};

// From the YCrCb image, and from the BGR one read row by row.
TEST_P(ReferenceEstimateTest, ReproducesTheReferenceBlock) {
    const std::string name = GetParam();
    const cv::Mat ycc = SampleYCrCb(name);
    ASSERT_FALSE(ycc.empty());
    const cv::Mat bgr =
        cv::imread(test::DataPath("samples/" + name + "_noisy.png"), cv::IMREAD_COLOR);
    NoiseParams want;
    ReadReference(want, name);
    for (const bool fromBgr : {false, true}) {
        SCOPED_TRACE(fromBgr ? "BGR" : "YCrCb");
        NoiseParams got;
        CEstimator est;
        est.input = fromBgr ? bgr : ycc;
        est.inputIsBgr = fromBgr;
        est.target = &got;
        est.Estimate();
        EXPECT_TRUE(est.measured);
        ExpectSameBlock(got, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, ReferenceEstimateTest,
                         ::testing::Values("chelsea", "astronaut", "coffee"));

// Every instruction set this machine offers, best first.
std::vector<int64_t> VectorTargets() {
    std::vector<int64_t> t;
    for (int64_t bits = hwy::SupportedTargets() & HWY_TARGETS; bits != 0; bits &= bits - 1)
        t.push_back(bits & -bits);
    return t;
}

struct SurveyResult {
    NoiseParams params;
    BlockSurvey blocks;
    KnotSums knots;
};

// The whole estimate, and the two surveys alone (a generous patch level, so that many
// patches reach the knot sums whose order matters).
void Survey(const cv::Mat& ycc, int threads, SurveyResult& r, bool fromBgr = false) {
    CEstimator est;
    est.input = ycc;
    est.inputIsBgr = fromBgr;
    est.threadCount = threads;
    est.target = &r.params;
    est.Estimate();
    EXPECT_TRUE(est.measured);
    est.SurveyBlocks(1e9, r.blocks);
    est.SurveyPatches(25.0, r.knots);
}

class EstimatorThreadsTest : public ::testing::Test {
protected:
    void TearDown() override {
        hwy::SetSupportedTargetsForTest(0);
        nlm::SetVectorKernels(true);
    }
};

TEST_F(EstimatorThreadsTest, EveryThreadCountAndInstructionSetGivesTheScalarResult) {
    // Odd sizes, a row stride wider than the rows, and more patch rows than one round.
    const cv::Mat tiles = cv::repeat(SampleYCrCb("coffee"), 3, 3);
    const cv::Mat ycc = tiles(cv::Rect(5, 3, 1203, 1117));
    const cv::Mat bgrTiles =
        cv::repeat(cv::imread(test::DataPath("samples/coffee_noisy.png"), cv::IMREAD_COLOR), 3, 3);
    const cv::Mat bgr = bgrTiles(cv::Rect(5, 3, 1203, 1117));
    nlm::SetVectorKernels(false);
    SurveyResult want;
    Survey(ycc, 1, want);
    nlm::SetVectorKernels(true);
    for (const int64_t target : VectorTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (const int threads : {1, 2, 3, 7, 40}) {
            SCOPED_TRACE(::testing::Message()
                         << hwy::TargetName(target) << ", " << threads << " threads");
            SurveyResult got;
            const bool fromBgr = threads % 2 == 1;  // half of the cases read BGR row by row
            Survey(fromBgr ? bgr : ycc, threads, got, fromBgr);
            ExpectSameBlock(got.params, want.params);
            for (int k = 0; k < kBlockClasses; ++k) {
                EXPECT_EQ(got.blocks.count[k], want.blocks.count[k]) << "class " << k;
                EXPECT_EQ(got.blocks.best[k], want.blocks.best[k]) << "class " << k;
                EXPECT_EQ(got.blocks.bestRect[k], want.blocks.bestRect[k]) << "class " << k;
            }
            for (int i = 0; i < kEstimatorKnots; ++i) {
                EXPECT_EQ(got.knots.noiseSum[i], want.knots.noiseSum[i]) << "knot " << i;
                EXPECT_EQ(got.knots.weightSum[i], want.knots.weightSum[i]) << "knot " << i;
            }
        }
    }
}

TEST(EstimatorWorkerTest, StopWaitsForTheWholeEstimationThenRunIsSpent) {
    const cv::Mat ycc = SampleYCrCb("coffee");
    NoiseParams got, want;
    ReadReference(want, "coffee");
    CEstimator est;
    est.input = ycc;
    est.target = &got;
    StartWorker(est);
    StopWorker(est);  // does not shorten the estimation
    EXPECT_EQ(est.progress.load(std::memory_order_acquire), 100);
    EXPECT_EQ(est.target, nullptr);
    EXPECT_TRUE(est.measured);
    ExpectSameBlock(got, want);

    // A second run without new arguments changes nothing and still reports 100.
    got.bandNoise[0] = 123.0;
    StartWorker(est);
    WaitForProgress100(est);
    StopWorker(est);
    EXPECT_EQ(got.bandNoise[0], 123.0);
}

}  // namespace
}  // namespace veltane
