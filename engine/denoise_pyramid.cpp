// SPDX-License-Identifier: GPL-3.0-or-later
// The three-level pyramid: filter a level, hand a subsampled copy to the next coarser level,
// rebuild the level from the filtered coarse level plus its own fine detail.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/c_filter.h"
#include "engine/noise_params.h"
#include "engine/pyramid_simd.h"

namespace veltane {
namespace {

constexpr double kPassShare = 0.72;
constexpr double kDecimateShare = 0.02;
constexpr double kCoarseShare = 0.2;
constexpr double kRebuildShare = 0.06;

// Enhancement leaves this many pixels at each side alone; the margins are wider.
constexpr int kEnhanceBorder = 25;
// Above this limit no 5x5 window can pass the test (25 * 25 * 255^2 is about 4.1e7).
constexpr double kNoEnhanceLimit = 1e12;

// The half images may lie in I's own storage (the next level's input at its start, the next
// level's output from byte 3 * stride * h / 4) when I is packed and the rebuild's forward
// placement provably reads every coarse pixel before overwriting it: even width, packed rows.
bool HalfImagesFitInside(const cv::Mat& I) {
    return I.isContinuous() && I.cols % 2 == 0 && I.rows >= 2;
}

bool ForwardPlacementSafe(const cv::Mat& Cs, const cv::Mat& S) {
    const uint8_t* sBegin = S.data;
    const uint8_t* sEnd = S.data + S.step * S.rows;
    const uint8_t* cBegin = Cs.data;
    const uint8_t* cEnd = Cs.data + Cs.step * Cs.rows;
    if (cEnd <= sBegin || cBegin >= sEnd) return true;  // separate storage
    return S.isContinuous() && Cs.isContinuous() && S.cols % 2 == 0 &&
           cBegin >= sBegin + (3 * S.step * S.rows) / 4;
}

// Row i of the off-grid pixels: the diagonal neighbours for odd rows and columns, the axial
// ones for the rest, every second column from j0 up to w - 2.
template <bool kDiagonal>
void RebuildRow(cv::Mat& S, const cv::Mat& Fo, int i, int j0, int thr) {
    const pyr::RebuildRows rows{S.ptr<uint8_t>(i),  S.ptr<uint8_t>(i - 1),  S.ptr<uint8_t>(i + 1),
                                Fo.ptr<uint8_t>(i), Fo.ptr<uint8_t>(i - 1), Fo.ptr<uint8_t>(i + 1)};
    pyr::RebuildRow<kDiagonal>(rows, j0, Fo.cols, thr);
}

}  // namespace

void Decimate(const cv::Mat& F, cv::Mat& H) {
    const int rows = std::min(H.rows, (F.rows + 1) / 2);
    const int cols = std::min(H.cols, (F.cols + 1) / 2);
    for (int i = 0; i < rows; ++i) {
        const uint8_t* f = F.ptr<uint8_t>(2 * i);
        uint8_t* d = H.ptr<uint8_t>(i);
        for (int j = 0; j < cols; ++j) {
            d[3 * j + 0] = f[6 * j + 0];
            d[3 * j + 1] = f[6 * j + 1];
            d[3 * j + 2] = f[6 * j + 2];
        }
    }
}

void Reconstruct(const cv::Mat& Cs, cv::Mat& Fo, cv::Mat& S, int thr, int scratchSeed) {
    if (Fo.type() != CV_8UC3 || S.type() != CV_8UC3 || Cs.type() != CV_8UC3 ||
        S.size() != Fo.size())
        return;
    const int h = Fo.rows;
    const int w = Fo.cols;
    const cv::Mat cs = ForwardPlacementSafe(Cs, S) ? Cs : Cs.clone();

    // Coarse pixels onto the even grid, in forward order: inside the pyramid's storage every
    // coarse row is read before a write reaches it.
    const int rows = std::min(cs.rows, (h + 1) / 2);
    const int cols = std::min(cs.cols, (w + 1) / 2);
    for (int i = 0; i < rows; ++i) {
        const uint8_t* c = cs.ptr<uint8_t>(i);
        uint8_t* s = S.ptr<uint8_t>(2 * i);
        for (int j = 0; j < cols; ++j) {
            s[6 * j + 0] = c[3 * j + 0];
            s[6 * j + 1] = c[3 * j + 1];
            s[6 * j + 2] = c[3 * j + 2];
        }
    }

    if (scratchSeed >= 0) {
        // The pixels no step sets: the last row and column, and the off-grid pixels of the
        // first row and column.
        FillScratch(S, cv::Rect(0, h - 1, w, 1), scratchSeed);
        FillScratch(S, cv::Rect(w - 1, 0, 1, h), scratchSeed + 1);
        for (int j = 1; j < w; j += 2) FillScratch(S, cv::Rect(j, 0, 1, 1), scratchSeed + 2 + j);
        for (int i = 1; i < h; i += 2) FillScratch(S, cv::Rect(0, i, 1, 1), scratchSeed + 3 + i);
    }

    for (int i = 1; i <= h - 2; i += 2) RebuildRow<true>(S, Fo, i, 1, thr);
    for (int i = 1; i <= h - 2; ++i) RebuildRow<false>(S, Fo, i, i % 2 == 1 ? 2 : 1, thr);

    S.copyTo(Fo);
}

void CFilter::DenoiseLevel(cv::Mat& I, cv::Mat& O, int d, int share) {
    if (running.load(std::memory_order_relaxed) == 0 || params == nullptr) return;
    if (I.type() != CV_8UC3 || O.type() != CV_8UC3 || I.size() != O.size() || d < 0 ||
        d >= kBandCount)
        return;

    const double passShare = share * kPassShare;
    NlmPass(I, O, params->bandCurve[d], static_cast<int>(passShare));
    if (passShare < 8.0) AddProgress(static_cast<int>(passShare));

    if (d >= std::min(levels, kBandCount) - 1 || running.load(std::memory_order_relaxed) == 0)
        return;

    const int w = I.cols;
    const int h = I.rows;
    cv::Mat cin;
    cv::Mat cout;
    if (HalfImagesFitInside(I)) {
        cin = cv::Mat(h / 2, w / 2, CV_8UC3, I.data);
        cout = cv::Mat(h / 2, w / 2, CV_8UC3, I.data + (3 * I.step * h) / 4);
    } else {
        cin.create(h / 2, w / 2, CV_8UC3);
        cout.create(h / 2, w / 2, CV_8UC3);
    }
    Decimate(O, cin);
    cin.copyTo(cout);
    AddProgress(static_cast<int>(share * kDecimateShare));

    DenoiseLevel(cin, cout, d + 1, static_cast<int>(share * kCoarseShare));

    Reconstruct(cout, O, I, params->bandThreshold[d],
                scratchFillSeed >= 0 ? scratchFillSeed + 101 * (d + 1) : -1);
    AddProgress(static_cast<int>(share * kRebuildShare));

    if (d == 0 && params->settings[detailBoost] != 0) {
        cv::Mat yPlane;
        if (I.isContinuous()) {
            // Forward copy over I's own storage: byte i is read at 3i before it is written at i.
            uint8_t* p = I.data;
            const size_t n = size_t(w) * h;
            for (size_t i = 0; i < n; ++i) p[i] = p[3 * i];
            yPlane = cv::Mat(h, w, CV_8U, I.data);
        } else {
            cv::extractChannel(I, yPlane, 0);
        }
        EnhanceDetail(yPlane, O);
    }
}

void CFilter::EnhanceDetail(const cv::Mat& Yp, cv::Mat& O) {
    if (params == nullptr || Yp.type() != CV_8UC1 || O.type() != CV_8UC3 || Yp.size() != O.size())
        return;
    const int w = O.cols;
    const int h = O.rows;
    if (w < 2 * kEnhanceBorder + 1 || h < 2 * kEnhanceBorder + 1) return;

    // 64 bits: a detail amount read from a parameter file is not limited to 0..100.
    const int64_t amount = params->settings[detailBoost];
    const double m0 = CurveMean(params->bandCurve[0]);
    const double limitD = (m0 * m0) * 15625.0;  // 15625 = 25^3
    const int64_t limit = static_cast<int64_t>(std::min(limitD, kNoEnhanceLimit));

    // Column sums over rows y-2..y+2 for the columns x-2..x+2 of every changed pixel.
    const int c0 = kEnhanceBorder - 2;
    const int c1 = w - kEnhanceBorder + 2;  // exclusive
    std::vector<int32_t> colSum(w, 0);
    std::vector<int32_t> colSq(w, 0);
    auto addRow = [&](int y, int sign) {
        const uint8_t* p = Yp.ptr<uint8_t>(y);
        for (int x = c0; x < c1; ++x) {
            colSum[x] += sign * p[x];
            colSq[x] += sign * p[x] * p[x];
        }
    };
    for (int y = kEnhanceBorder - 2; y <= kEnhanceBorder + 1; ++y) addRow(y, 1);

    for (int y = kEnhanceBorder; y <= h - 1 - kEnhanceBorder; ++y) {
        addRow(y + 2, 1);
        if (y > kEnhanceBorder) addRow(y - 3, -1);
        uint8_t* o = O.ptr<uint8_t>(y);
        for (int x = kEnhanceBorder; x <= w - 1 - kEnhanceBorder; ++x) {
            int64_t sum = 0;
            int64_t sumsq = 0;
            for (int k = -2; k <= 2; ++k) {
                sum += colSum[x + k];
                sumsq += colSq[x + k];
            }
            // The plain sum, not its square: passes in any moderately bright region.
            if (25 * sumsq - sum <= limit) continue;
            const int64_t v = o[3 * x];
            const int64_t mean = (sum + 12) / 25;
            int64_t t = v + (((v - mean) * amount) >> 5);
            if (t < 64 || t > 170) t = (t + v) / 2;
            o[3 * x] = static_cast<uint8_t>(std::clamp<int64_t>(t, 0, 255));
        }
    }
}

}  // namespace veltane
