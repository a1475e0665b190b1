// SPDX-License-Identifier: GPL-3.0-or-later
// The level pass's tables, layout and row steps: per-pixel code that is both the scalar row
// and the vector kernels' tail, and the vector row kernels (run-time dispatch). The patch
// distance is kept as running column sums: a box of seven column sums plus the centre again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace veltane::nlm {

// Index 8192 and below weigh at least 1; above, or negative, 0.
constexpr int kLastUnitIndex = 8192;
// |q| beyond this gives an index above 8192 for any T from 1 to 2047 (and T = 0 gives index 0
// whatever q is), so limiting q keeps q * T + 64 inside 32 bits without changing a weight.
constexpr int32_t kQLimit = (kLastUnitIndex + 1) * 128 - 64;
constexpr int kMaxT = 2047;
static_assert(int64_t{kQLimit} * kMaxT + 64 < (int64_t{1} << 31));
constexpr int kBuiltinEntries = 1672;
constexpr int kComputedEntries = 4096;

// R[k] = floor(2^23 / k): division by the weight sum as a Q23 multiply.
constexpr int kRecipShift = 23;
constexpr int32_t kRecipHalf = 1 << (kRecipShift - 1);

// The pixel's own luminance weight gets a bump that peaks where the neighbours add up to about
// one full-weight neighbour and is gone from twice that on.
constexpr int32_t kOwnBumpPeak = 1056;
constexpr int32_t kOwnBumpEnd = 2 * kOwnBumpPeak;
constexpr int32_t kMaxOwnBump = kOwnBumpPeak >> 2;

// Rows and columns the pass leaves at each side.
constexpr int kBorder = 7;
// The first column whose distance difference enters the sums.
constexpr int kFirstD = 10;
// The weight of every pair of the previous set before the first row.
constexpr int16_t kInitialWeight = 1023;
// Column sums are read up to 3 columns before the row and 16 lanes past its last used column.
constexpr int kColumnPadFront = 8;
constexpr int kColumnPadBack = 24;

// The end of the columns whose distance differences enter: eight columns per step, for
// floor((w - 14) / 8) steps; the columns after the last whole step never enter.
inline int DistanceEnd(int w) { return kFirstD + 8 * std::max(0, (w - 14) / 8); }

// The forward offsets of the 5x5 window; the other twelve pairs are these seen from the other
// pixel. A weight set holds the pair weights of shift k in its row 3 + k (k + 3 = 5 dy + dx + 2)
// and, in rows 0..4, the dy = 2 weights carried from the row before.
constexpr int kShiftCount = 12;
constexpr int kSetRows = 15;
struct Shift {
    int dy;
    int dx;
};
constexpr Shift kShifts[kShiftCount] = {{0, 1}, {0, 2},  {1, -2}, {1, -1}, {1, 0}, {1, 1},
                                        {1, 2}, {2, -2}, {2, -1}, {2, 0},  {2, 1}, {2, 2}};

// What one curve asks of a pass.
struct PassTables {
    int f0 = 0;       // the own-value weight before its bump
    int t[256] = {};  // T of each box-mean luminance
    int entries = kBuiltinEntries;
    // The weight table's own entries, then 1 (indices up to 8192) and 0 (beyond, or negative).
    int16_t weights[kComputedEntries + 2] = {};
};
void BuildTables(const double* curve, PassTables& tables);
// R[k] for every weight sum k the pass can reach.
const int32_t* Reciprocals();

// Rows of the planar ring one shift reads: the entering row y + 3 and the leaving row y - 4,
// each with its shifted partner (already offset by dx), for Y, Cr and Cb.
struct ShiftRows {
    const uint8_t* enter[3];
    const uint8_t* enterShifted[3];
    const uint8_t* leave[3];
    const uint8_t* leaveShifted[3];
};

inline int32_t DistanceDifference(const ShiftRows& s, int x) {
    const int ey = s.enter[0][x] - s.enterShifted[0][x], ly = s.leave[0][x] - s.leaveShifted[0][x];
    const int er = s.enter[1][x] - s.enterShifted[1][x], lr = s.leave[1][x] - s.leaveShifted[1][x];
    const int eb = s.enter[2][x] - s.enterShifted[2][x], lb = s.leave[2][x] - s.leaveShifted[2][x];
    return 6 * ((ey + ly) * (ey - ly)) + (er + lr) * (er - lr) + (eb + lb) * (eb - lb);
}

// Where table index i finds its weight in PassTables::weights.
inline int32_t WeightSlot(int32_t i, int entries) {
    return i < 0 || i > kLastUnitIndex ? entries + 1 : std::min(i, entries);
}

// The pair weight from the patch distance at min(x, xLast).
inline int16_t PairWeightAt(const int32_t* colSum, const int32_t* tRow, const int16_t* weights,
                            int entries, int x, int xLast) {
    const int c = std::min(x, xLast);
    int32_t delta = colSum[c];
    for (int k = -3; k <= 3; ++k) delta += colSum[c + k];
    const int32_t q = std::clamp((delta + 4) >> 3, -kQLimit, kQLimit);
    return weights[WeightSlot((q * tRow[x] + 64) >> 7, entries)];
}

// The 25 weight rows (aligned to the pixel's column, row-major over the window) and the five
// pixel rows of each channel, for one output row.
struct WindowRows {
    const int16_t* weight[25];
    const uint8_t* pixel[3][5];
    const uint8_t* ownY;  // the pixel's own luminance
};

// The window's weight rows from the current set (this row's pairs), the previous one (the row
// above's, and in rows 0..4 those of two rows up) and the pixel's own weight of 1. An earlier
// neighbour's pair was weighed at the neighbour, for the shift that reaches this pixel.
inline void SetWindowWeights(WindowRows& wr, const int16_t* const* cur, const int16_t* const* prev,
                             const int16_t* ones) {
    for (int j = 0; j < 5; ++j) {
        wr.weight[0 + j] = prev[4 - j] + (j - 2);
        wr.weight[5 + j] = prev[9 - j] + (j - 2);
        wr.weight[15 + j] = cur[5 + j];
        wr.weight[20 + j] = cur[10 + j];
    }
    wr.weight[10] = cur[4] - 2;
    wr.weight[11] = cur[3] - 1;
    wr.weight[12] = ones;
    wr.weight[13] = cur[3];
    wr.weight[14] = cur[4];
}

// The own luminance weight F for a window whose weights add up to W.
inline int32_t OwnWeight(int32_t W, int32_t f0) {
    return W < kOwnBumpEnd ? f0 + ((kOwnBumpPeak - std::abs(kOwnBumpPeak - W)) >> 2) : f0;
}

inline void WindowPixel(const WindowRows& wr, int x, int f0, const int32_t* recip, uint8_t* out) {
    int32_t W = 0, s[3] = {0, 0, 0};
    for (int u = 0; u < 5; ++u)
        for (int j = 0; j < 5; ++j) {
            const int32_t w = wr.weight[5 * u + j][x];
            W += w;
            for (int ch = 0; ch < 3; ++ch) s[ch] += w * wr.pixel[ch][u][x + j - 2];
        }
    const int32_t F = OwnWeight(W, f0);
    const int32_t rw = recip[W];
    out[0] =
        static_cast<uint8_t>(((F * wr.ownY[x] + s[0]) * recip[F + W] + kRecipHalf) >> kRecipShift);
    out[1] = static_cast<uint8_t>((s[1] * rw + kRecipHalf) >> kRecipShift);
    out[2] = static_cast<uint8_t>((s[2] * rw + kRecipHalf) >> kRecipShift);
}

// (s + 12) / 25 as a multiply and shift, exact for every 5x5 sum of bytes.
constexpr int32_t kDivide25 = 5243;
constexpr int kDivide25Shift = 17;
static_assert((25 * 255 + 12) * kDivide25 < (1 << 30));

inline int32_t ColumnSum5(const uint8_t* const* rows, int x) {
    return rows[0][x] + rows[1][x] + rows[2][x] + rows[3][x] + rows[4][x];
}

// The rounded 5x5 box mean at column x of the row's five-row column sums, borders replicated.
// A sum of 25 values never lies halfway.
inline int BoxMeanAt(const int32_t* colSum, int w, int x) {
    int s = 0;
    for (int k = -2; k <= 2; ++k) s += colSum[std::clamp(x + k, 0, w - 1)];
    return (s + 12) / 25;
}

inline void SplitPixel(const uint8_t* src, int x, uint8_t* c0, uint8_t* c1, uint8_t* c2) {
    c0[x] = src[3 * x];
    c1[x] = src[3 * x + 1];
    c2[x] = src[3 * x + 2];
}

// Rows; they run the per-pixel code above when the vector kernels are off.
// Planar copies of an interleaved row of w pixels.
void SplitChannels(const uint8_t* src, int w, uint8_t* c0, uint8_t* c1, uint8_t* c2);
// tRow[x] = t[box mean at x] over the five luminance rows; colSum receives the column sums.
void BoxMeanRow(const uint8_t* const* rows, int w, const int* t, int32_t* colSum, int32_t* tRow);
// colSum[x] += distance difference, for x in [x0, x1).
void AddColumnSums(const ShiftRows& rows, int x0, int x1, int32_t* colSum);
// out[x] = PairWeightAt(..., x, xLast) for x in [0, w).
void PairWeightRow(const int32_t* colSum, const int32_t* tRow, const int16_t* weights, int entries,
                   int xLast, int w, int16_t* out);
// Interleaved Y/Cr/Cb output for x in [x0, x1).
void WindowRow(const WindowRows& rows, int x0, int x1, int f0, const int32_t* recip, uint8_t* out);

// Whether the vector kernels run (default on unless VELTANE_NOVECTOR is set in the
// environment); tests switch them off to compare with the scalar path.
void SetVectorKernels(bool enabled);
bool VectorKernelsEnabled();
// The instruction set the dispatcher picks now, for logs and tests.
const char* VectorTargetName();

}  // namespace veltane::nlm
