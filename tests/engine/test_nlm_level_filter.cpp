// SPDX-License-Identifier: GPL-3.0-or-later
// The non-local means level pass: reference vectors, a plain per-pixel twin of the running
// sums, uniform levels, isolated pixels, hostile curves, stops and progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "engine/c_filter.h"
#include "tests/test_data.h"

namespace veltane {
namespace {

using Curve = std::vector<double>;

Curve FlatCurve(double v) { return Curve(256, v); }

Curve ReadCurve(const std::string& path) {
    std::ifstream in(path);
    Curve c;
    double v;
    while (in >> v) c.push_back(v);
    return c;
}

// A level image with rows 0..11 at 128 (as every pyramid level has) and seeded noise below.
cv::Mat NoisyLevel(int w, int h, uint32_t seed, int spread = 40) {
    cv::Mat m(h, w, CV_8UC3, cv::Scalar::all(128));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-spread, spread);
    for (int y = 12; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            cv::Vec3b& p = m.at<cv::Vec3b>(y, x);
            const int base = 60 + (x * 3 + y * 2) % 140;
            p[0] = cv::saturate_cast<uint8_t>(base + noise(rng));
            p[1] = cv::saturate_cast<uint8_t>(128 + noise(rng) / 2);
            p[2] = cv::saturate_cast<uint8_t>(110 + noise(rng) / 2);
        }
    return m;
}

// Runs one pass as the pyramid does, O starting as all 128.
cv::Mat RunPass(const cv::Mat& in, const Curve& curve, int share = 0, CFilter* filter = nullptr) {
    CFilter local;
    CFilter& f = filter ? *filter : local;
    if (filter == nullptr) f.running = 1;
    cv::Mat out(in.size(), CV_8UC3, cv::Scalar::all(128));
    f.NlmPass(in, out, curve.data(), share);
    return out;
}

// The pass written pixel by pixel from its definition: direct 7x7 patch distances, no running
// sums. Valid where every window is complete (columns 15..w-12) and rows 3..11 are constant.
struct PlainPass {
    const cv::Mat& I;
    const Curve& curve;
    int w, h;
    bool builtin;
    double m;
    std::vector<int> e;
    int t[256];
    int f0;
    cv::Mat box;

    PlainPass(const cv::Mat& in, const Curve& c) : I(in), curve(c), w(in.cols), h(in.rows) {
        double sum = 0;
        for (double v : c) sum += v;
        m = sum / 256;
        f0 = static_cast<int>(128 - m / 64);
        builtin = m <= 16;
        const double k = builtin ? 32768.0 : 128.0 * (m * m);
        if (builtin) {
            e.push_back(1023);
            for (int j = 1; j < 1672; ++j)
                e.push_back(int(std::floor(1024 * std::exp(-j / 256.0) + 0.5)));
        } else {
            for (int j = 0; j < 4096; ++j)
                e.push_back(std::max(1, int(1024 * std::exp(-j / (m * m)))));
        }
        for (int l = 0; l < 256; ++l) {
            const double q = c[l] == 0 ? 1e9 : k / (49 * (c[l] * c[l]));
            t[l] = q >= 2048 ? 2047 : int(q);
        }
        box.create(h, w, CV_8U);
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                int s = 0;
                for (int i = -2; i <= 2; ++i)
                    for (int j = -2; j <= 2; ++j) s += I.at<cv::Vec3b>(y + i, x + j)[0];
                box.at<uint8_t>(y, x) = uint8_t((s + 12) / 25);
            }
    }
    int64_t Distance(int y, int x, int dy, int dx) const {
        int64_t sum = 0;
        for (int i = -3; i <= 3; ++i)
            for (int j = -3; j <= 3; ++j) {
                const cv::Vec3b a = I.at<cv::Vec3b>(y + i, x + j);
                const cv::Vec3b b = I.at<cv::Vec3b>(y + dy + i, x + dx + j);
                const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
                sum += (j == 0 ? 2 : 1) * (6 * d0 * d0 + d1 * d1 + d2 * d2);
            }
        return sum;
    }
    // Weight of the pair whose earlier pixel is (y, x) and later one (y + dy, x + dx).
    int PairWeight(int y, int x, int dy, int dx) const {
        if (y < 7) return 1023;  // the initial previous set
        const int64_t q = (Distance(y, x, dy, dx) + 4) / 8;
        const int64_t idx = (q * t[box.at<uint8_t>(y, x)] + 64) / 128;
        if (idx < int64_t(e.size())) return e[idx];
        return idx <= 8192 ? 1 : 0;
    }
    cv::Vec3b Pixel(int y, int x) const {
        int64_t W = 0, s[3] = {0, 0, 0};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const bool later = dy > 0 || (dy == 0 && dx > 0);
                int wt = 1;
                if (later)
                    wt = PairWeight(y, x, dy, dx);
                else if (dy != 0 || dx != 0)
                    wt = PairWeight(y + dy, x + dx, -dy, -dx);
                const cv::Vec3b q = I.at<cv::Vec3b>(y + dy, x + dx);
                W += wt;
                for (int c = 0; c < 3; ++c) s[c] += wt * q[c];
            }
        auto recip = [](int64_t k) { return k <= 1 ? int64_t{1} << 23 : (int64_t{1} << 23) / k; };
        const int64_t F = W < 2112 ? f0 + ((1056 - std::abs(1056 - W)) >> 2) : f0;
        const int64_t y0 = ((F * I.at<cv::Vec3b>(y, x)[0] + s[0]) * recip(F + W) + (1 << 22)) >> 23;
        const int64_t cr = (s[1] * recip(W) + (1 << 22)) >> 23;
        const int64_t cb = (s[2] * recip(W) + (1 << 22)) >> 23;
        return cv::Vec3b(uint8_t(y0), uint8_t(cr), uint8_t(cb));
    }
};

// Compares the rows 7..h-8 at columns x0..x1 and the last seven rows.
void ExpectSameRegion(const cv::Mat& got, const cv::Mat& want, int x0, int x1) {
    const int h = got.rows;
    int bad = 0;
    for (int y = 7; y < h; ++y) {
        const bool copied = y >= h - 7;
        for (int x = copied ? 0 : x0; x <= (copied ? got.cols - 1 : x1); ++x) {
            if (got.at<cv::Vec3b>(y, x) != want.at<cv::Vec3b>(y, x) && ++bad <= 5)
                ADD_FAILURE() << "pixel (" << y << ", " << x << "): got " << got.at<cv::Vec3b>(y, x)
                              << ", want " << want.at<cv::Vec3b>(y, x);
        }
    }
    EXPECT_EQ(bad, 0);
}

class NlmVector : public testing::TestWithParam<const char*> {};

TEST_P(NlmVector, MatchesReference) {
    const std::string name = GetParam();
    const cv::Mat in = cv::imread(test::DataPath(std::string("vectors/nlm/") + name + "_in.png"),
                                  cv::IMREAD_UNCHANGED);
    const cv::Mat want = cv::imread(test::DataPath(std::string("vectors/nlm/") + name + "_out.png"),
                                    cv::IMREAD_UNCHANGED);
    const Curve curve =
        ReadCurve(test::DataPath(std::string("vectors/nlm/") + name + "_curve.txt"));
    ASSERT_FALSE(in.empty());
    ASSERT_EQ(curve.size(), 256u);
    ExpectSameRegion(RunPass(in, curve), want, 15, in.cols - 12);
}

INSTANTIATE_TEST_SUITE_P(Vectors, NlmVector, testing::Values("big", "flat6", "ramp"));

struct PlainCase {
    int w, h;
    double curveLevel;  // mean above 16 computes the weight table
    int spread;
};

class NlmAgainstPlain : public testing::TestWithParam<PlainCase> {};

TEST_P(NlmAgainstPlain, RunningSumsEqualDirectDistances) {
    const PlainCase c = GetParam();
    const cv::Mat in = NoisyLevel(c.w, c.h, uint32_t(c.w * 31 + c.h), c.spread);
    Curve curve(256);
    for (int l = 0; l < 256; ++l) curve[l] = c.curveLevel * (0.6 + 0.8 * l / 255.0);
    const cv::Mat got = RunPass(in, curve);
    const PlainPass plain(in, curve);
    cv::Mat want = in.clone();  // only the compared region matters
    for (int y = 7; y <= c.h - 8; ++y)
        for (int x = 15; x <= c.w - 12; ++x) want.at<cv::Vec3b>(y, x) = plain.Pixel(y, x);
    ExpectSameRegion(got, want, 15, c.w - 12);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NlmAgainstPlain,
                         testing::Values(PlainCase{32, 24, 6.0, 40}, PlainCase{48, 31, 12.0, 90},
                                         PlainCase{80, 40, 3.0, 20}, PlainCase{64, 33, 24.0, 60},
                                         PlainCase{96, 29, 40.0, 120}));

TEST(NlmPass, UniformLevelsWithBuiltinTable) {
    // Flat curve 8: mean 8 (built-in table, E[0] = 1023) and F0 = 127. The truncated
    // reciprocal takes one level off from 190 up.
    for (int v : {0, 1, 64, 128, 189, 190, 200, 254, 255}) {
        const cv::Mat in(30, 32, CV_8UC3, cv::Scalar(v, 90, 170));
        const cv::Mat out = RunPass(in, FlatCurve(8.0));
        const uint8_t want = static_cast<uint8_t>(v <= 189 ? v : v - 1);
        for (int y = 7; y <= 22; ++y)
            for (int x = 7; x <= 24; ++x)
                ASSERT_EQ(out.at<cv::Vec3b>(y, x), cv::Vec3b(want, 90, 170))
                    << "v " << v << " at (" << y << ", " << x << ")";
    }
}

TEST(NlmPass, UniformLevelsWithComputedTable) {
    // Mean just above 16 computes the table (E[0] = 1024); rows 7 and 8 still see the initial
    // 1023 of the previous weight set for their neighbours in rows 5 and 6.
    const double justAbove16 = std::nextafter(16.0, 100.0);
    for (double level : {16.0, justAbove16}) {
        const bool computed = level > 16.0;
        for (int v : {128, 255}) {
            const cv::Mat in(30, 32, CV_8UC3, cv::Scalar(v, 40, 220));
            const cv::Mat out = RunPass(in, FlatCurve(level));
            for (int y = 7; y <= 22; ++y) {
                int want = v;
                if (v == 255 && (!computed || y == 7)) want = 254;
                for (int x = 7; x <= 24; ++x)
                    ASSERT_EQ(out.at<cv::Vec3b>(y, x), cv::Vec3b(uint8_t(want), 40, 220))
                        << "level " << level << " v " << v << " at (" << y << ", " << x << ")";
            }
        }
    }
}

TEST(NlmPass, IsolatedPixelKeepsItsValue) {
    // Every pair with the odd pixel lies far above index 8192: weight sum 1, F = F0.
    cv::Mat in(40, 48, CV_8UC3, cv::Scalar(20, 128, 128));
    in.at<cv::Vec3b>(20, 24) = cv::Vec3b(230, 40, 250);
    const cv::Mat out = RunPass(in, FlatCurve(1.0));
    EXPECT_EQ(out.at<cv::Vec3b>(20, 24), cv::Vec3b(230, 40, 250));
}

// Zero, vanishing and non-finite curve values all mean the strictest weighting, count as 0 in
// the mean, and never divide by zero or convert a non-finite number.
TEST(NlmPass, DegenerateCurveValuesActLikeZero) {
    const cv::Mat in = NoisyLevel(64, 40, 7);
    const double inf = std::numeric_limits<double>::infinity();
    Curve zero = FlatCurve(5.0);
    for (int l = 0; l < 256; l += 3) zero[l] = 0.0;
    const cv::Mat want = RunPass(in, zero);
    for (double v : {std::nan(""), inf, -inf, 1e-300}) {
        Curve c = zero;
        for (int l = 0; l < 256; l += 3) c[l] = v;
        const cv::Mat got = RunPass(in, c);
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << "curve value " << v;
    }
}

// Whatever a parameter file holds, the pass stays inside its tables and every written pixel is
// a weighted mean of its window (one below its minimum at worst, from the truncated
// reciprocal).
class NlmHostileCurve : public testing::TestWithParam<double> {};

TEST_P(NlmHostileCurve, OutputStaysWithinItsWindow) {
    const cv::Mat in = NoisyLevel(48, 36, 11, 120);
    Curve curve = FlatCurve(GetParam());
    curve[100] = std::nan("");
    curve[7] = -GetParam();
    const cv::Mat out = RunPass(in, curve);
    for (int y = 7; y <= in.rows - 8; ++y)
        for (int x = 7; x <= in.cols - 8; ++x)
            for (int c = 0; c < 3; ++c) {
                int lo = 255, hi = 0;
                for (int i = -2; i <= 2; ++i)
                    for (int j = -2; j <= 2; ++j) {
                        lo = std::min<int>(lo, in.at<cv::Vec3b>(y + i, x + j)[c]);
                        hi = std::max<int>(hi, in.at<cv::Vec3b>(y + i, x + j)[c]);
                    }
                const int v = out.at<cv::Vec3b>(y, x)[c];
                ASSERT_TRUE(v >= lo - 1 && v <= hi) << "(" << y << ", " << x << ") channel " << c;
            }
    const cv::Rect last(0, in.rows - 7, in.cols, 7);
    EXPECT_EQ(cv::norm(out(last), in(last), cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(Curves, NlmHostileCurve,
                         testing::Values(-5.0, -1e6, 1e-12, 1e4, 9000.0, 1e6, 1e200, 1e308,
                                         std::numeric_limits<double>::infinity()));

TEST(NlmPass, ShortLevelOnlyCopiesLastRows) {
    for (bool stopped : {false, true}) {
        for (int h : {5, 14, 30}) {
            if (!stopped && h == 30) continue;
            const cv::Mat in = NoisyLevel(32, h, 3);
            CFilter f;
            f.running = stopped ? 0 : 1;
            f.progress = 10;
            const cv::Mat out = RunPass(in, FlatCurve(4.0), 40, &f);
            const int copied = std::min(h, 7);
            cv::Mat want(in.size(), CV_8UC3, cv::Scalar::all(128));
            in.rowRange(h - copied, h).copyTo(want.rowRange(h - copied, h));
            EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0) << "h " << h << " stopped " << stopped;
            EXPECT_EQ(f.progress.load(), 15) << "h " << h;
        }
    }
}

TEST(NlmPass, ProgressInEighths) {
    const cv::Mat in = NoisyLevel(32, 64, 5);
    CFilter f;
    f.running = 1;
    RunPass(in, FlatCurve(4.0), 64, &f);
    EXPECT_EQ(f.progress.load(), 64);  // rows 8, 16, ..., 56 and the end
    f.progress = 95;
    RunPass(in, FlatCurve(4.0), 64, &f);
    EXPECT_EQ(f.progress.load(), 100);
}

}  // namespace
}  // namespace veltane
