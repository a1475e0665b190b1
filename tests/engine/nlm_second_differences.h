// SPDX-License-Identifier: GPL-3.0-or-later
// The level pass with each row's patch distances kept as second differences and summed up
// along the row: the form the running column sums replaced, kept as their reference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/nlm_simd.h"

namespace veltane::test {
namespace second_differences {

struct Planes {
    cv::Mat c[3];
    const uint8_t* Row(int r, int ch) const { return c[ch].ptr<uint8_t>(r); }
};

// T of the 5x5 box mean of the luminance around every column of row y, borders replicated.
inline void BoxMeanT(const Planes& p, int w, int y, const int* t, int32_t* colSum, int32_t* tRow) {
    const uint8_t* r0 = p.Row(y - 2, 0);
    const uint8_t* r1 = p.Row(y - 1, 0);
    const uint8_t* r2 = p.Row(y, 0);
    const uint8_t* r3 = p.Row(y + 1, 0);
    const uint8_t* r4 = p.Row(y + 2, 0);
    for (int x = 0; x < w; ++x) colSum[x] = r0[x] + r1[x] + r2[x] + r3[x] + r4[x];
    auto at = [&](int x) { return colSum[std::clamp(x, 0, w - 1)]; };
    for (int x = 0; x < w; ++x) {
        const int s = at(x - 2) + at(x - 1) + at(x) + at(x + 1) + at(x + 2);
        tRow[x] = t[(s + 12) / 25];
    }
}

// Adds one row step of shift s to acc: the row y + 3 enters the 7-row window, row y - 4
// leaves it. acc receives second differences whose prefix sum along the row is the patch
// distance with the centre column counted twice.
inline void UpdateAccumulator(const Planes& p, int y, nlm::Shift s, int xEnd, int32_t* d,
                              int32_t* acc) {
    for (int x = nlm::kFirstD; x < xEnd; ++x) {
        int sum = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int e = p.Row(y + 3, ch)[x] - p.Row(y + 3 + s.dy, ch)[x + s.dx];
            const int l = p.Row(y - 4, ch)[x] - p.Row(y - 4 + s.dy, ch)[x + s.dx];
            sum += (ch == 0 ? 6 : 1) * (e * e - l * l);
        }
        d[x] = sum;
    }
    // d below column 10 stays 0.
    for (int x = nlm::kFirstD; x < xEnd; ++x) acc[x - 3] += d[x] + d[x - 3] - d[x - 4] - d[x - 7];
}

// Prefix sums of acc give the patch distances; each becomes a table index and a weight.
// weightOfIndex covers every index 0..8192 and holds 0 after it.
inline void PairWeights(const int32_t* acc, const int32_t* tRow, const int16_t* weightOfIndex,
                        int w, int16_t* out) {
    int32_t delta = 0;
    for (int x = 0; x < w; ++x) {
        delta += acc[x];
        const int32_t q = std::clamp((delta + 4) >> 3, -nlm::kQLimit, nlm::kQLimit);
        const uint32_t i = static_cast<uint32_t>((q * tRow[x] + 64) >> 7);  // negative: huge
        out[x] = weightOfIndex[std::min<uint32_t>(i, nlm::kLastUnitIndex + 1)];
    }
}

// Window sums of row y, one window row at a time, then the output row.
inline void WriteRow(const Planes& p, const nlm::WindowRows& wr, int w, int y, int f0, cv::Mat& O) {
    std::vector<int32_t> W(w),
        s[3] = {std::vector<int32_t>(w), std::vector<int32_t>(w), std::vector<int32_t>(w)};
    for (int u = 0; u < 5; ++u)
        for (int j = 0; j < 5; ++j) {
            const int16_t* wt = wr.weight[5 * u + j];
            for (int x = nlm::kBorder; x < w - nlm::kBorder; ++x) {
                W[x] += wt[x];
                for (int ch = 0; ch < 3; ++ch) s[ch][x] += wt[x] * p.Row(y + u - 2, ch)[x + j - 2];
            }
        }
    const int32_t* r = nlm::Reciprocals();
    uint8_t* out = O.ptr<uint8_t>(y);
    for (int x = nlm::kBorder; x < w - nlm::kBorder; ++x) {
        const int32_t F = nlm::OwnWeight(W[x], f0);
        const int32_t own = p.Row(y, 0)[x];
        out[3 * x] =
            uint8_t(((F * own + s[0][x]) * r[F + W[x]] + nlm::kRecipHalf) >> nlm::kRecipShift);
        for (int ch = 1; ch < 3; ++ch)
            out[3 * x + ch] = uint8_t((s[ch][x] * r[W[x]] + nlm::kRecipHalf) >> nlm::kRecipShift);
    }
}

}  // namespace second_differences

// One level pass of I into O, which keeps the pixels the pass never writes (no scratch fill).
inline void SecondDifferencePass(const cv::Mat& I, cv::Mat& O, const double* curve) {
    using namespace second_differences;
    const int w = I.cols, h = I.rows;
    if (h > 2 * nlm::kBorder) {
        nlm::PassTables tables;
        nlm::BuildTables(curve, tables);
        std::vector<int16_t> weightOfIndex(nlm::kLastUnitIndex + 2, 1);
        std::copy(tables.weights, tables.weights + tables.entries, weightOfIndex.begin());
        weightOfIndex.back() = 0;

        Planes p;
        cv::split(I, p.c);
        std::vector<int32_t> acc(size_t(nlm::kShiftCount) * w), d(w + nlm::kFirstD);
        std::vector<int32_t> colSum(w), tRow(w);
        std::vector<int16_t> ones(w + 4, 1);
        std::vector<int16_t> sets(size_t(2) * nlm::kSetRows * w, nlm::kInitialWeight);
        int16_t* cur[nlm::kSetRows];
        int16_t* prev[nlm::kSetRows];
        for (int r = 0; r < nlm::kSetRows; ++r) {
            cur[r] = sets.data() + size_t(r) * w;
            prev[r] = sets.data() + size_t(nlm::kSetRows + r) * w;
        }
        const int xEnd = nlm::DistanceEnd(w);
        for (int y = nlm::kBorder; y < h - nlm::kBorder; ++y) {
            BoxMeanT(p, w, y, tables.t, colSum.data(), tRow.data());
            for (int k = 0; k < nlm::kShiftCount; ++k) {
                int32_t* a = acc.data() + size_t(k) * w;
                UpdateAccumulator(p, y, nlm::kShifts[k], xEnd, d.data(), a);
                PairWeights(a, tRow.data(), weightOfIndex.data(), w, cur[3 + k]);
            }
            nlm::WindowRows wr;
            nlm::SetWindowWeights(wr, cur, prev, ones.data());
            WriteRow(p, wr, w, y, tables.f0, O);
            std::swap(cur, prev);
            for (int r = 0; r < 5; ++r)
                std::memcpy(prev[r], cur[10 + r], size_t(w) * sizeof(int16_t));
        }
    }
    const int copied = std::min(h, nlm::kBorder);
    I.rowRange(h - copied, h).copyTo(O.rowRange(h - copied, h));
}

}  // namespace veltane::test
