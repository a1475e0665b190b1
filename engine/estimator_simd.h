// SPDX-License-Identifier: GPL-3.0-or-later
// The estimator's exact integer sums and block statistics per pixel or window, shared by the
// scalar path and the vector kernels' tails, and the vector row kernels (run-time dispatch).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace veltane::est {

// Planar column totals: channel sums 0..2, then sums of squares 0..2.
constexpr int kSums = 6;

// Mean and population deviation of one channel as OpenCV's meanStdDev forms them for 8-bit
// data (multiplying by scale = 1/n), so the last bit agrees too.
inline void MeanDeviation(double s, double sq, double scale, double& mean, double& sd) {
    mean = s * scale;
    sd = std::sqrt(std::max(sq * scale - mean * mean, 0.0));
}

// col[k][x] = pixel column x's sums over rows[0 .. count).
inline void ColumnPixel(const uint8_t* const* rows, int count, int x, int32_t* const col[kSums]) {
    int32_t t[kSums] = {};
    for (int r = 0; r < count; ++r)
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t v = rows[r][3 * x + ch];
            t[ch] += v;
            t[3 + ch] += v * v;
        }
    for (int k = 0; k < kSums; ++k) col[k][x] = t[k];
}
// ColumnPixel for x in [0, w).
void ColumnSums(const uint8_t* const* rows, int count, int w, int32_t* const col[kSums]);

inline void AddLumaPixel(const uint8_t* row, int x, int64_t& s, int64_t& sq) {
    const int32_t y = row[3 * x];
    s += y;
    sq += y * y;
}
// Channel-0 sum and sum of squares of a row's first w pixels, added to s and sq.
void AddLumaRow(const uint8_t* row, int w, int64_t& s, int64_t& sq);

// Channel-0 sum of the 2 x 2 cell c of rows a and b.
inline int32_t CellLuma(const uint8_t* a, const uint8_t* b, int c) {
    const int x = 6 * c;
    return a[x] + a[x + 3] + b[x] + b[x + 3];
}
void CellLumaRow(const uint8_t* a, const uint8_t* b, int cells, int32_t* out);

// Spread of the four cell sums of the patch at cell column c (cells c and c + 1 of two rows).
inline int32_t PatchRange(const int32_t* top, const int32_t* bottom, int c) {
    const int32_t hi = std::max({top[c], top[c + 1], bottom[c], bottom[c + 1]});
    const int32_t lo = std::min({top[c], top[c + 1], bottom[c], bottom[c + 1]});
    return hi - lo;
}
// The patch columns c in [0, count) whose range is below limit, in order; returns how many.
// out needs room for count + kCandidatePad entries.
constexpr int kCandidatePad = 64;
int PatchCandidates(const int32_t* top, const int32_t* bottom, int count, int32_t limit,
                    int32_t* out);

// One row of windows of span column totals each, over n pixels.
struct BlockRow {
    const int32_t* col[kSums];  // column totals over the window's cell rows
    int span;
    double scale;      // 1 / n
    double threshold;  // windows whose channel-0 deviation exceeds it have no class
};

// Score and brightness class of window i; class -1 above the threshold.
inline void BlockAt(const BlockRow& r, int i, double& score, int32_t& klass) {
    double mean[3], sd[3];
    for (int ch = 0; ch < 3; ++ch) {
        int32_t s = 0, sq = 0;
        for (int k = 0; k < r.span; ++k) {
            s += r.col[ch][i + k];
            sq += r.col[3 + ch][i + k];
        }
        MeanDeviation(s, sq, r.scale, mean[ch], sd[ch]);
    }
    score = (6.0 * sd[0] + sd[1] + sd[2]) / 8.0;
    klass = sd[0] > r.threshold ? -1 : (static_cast<int32_t>(mean[0] + 0.5) + 8) >> 4;
}
void BlockRowScores(const BlockRow& r, int count, double* score, int32_t* klass);

}  // namespace veltane::est
