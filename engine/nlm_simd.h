// SPDX-License-Identifier: GPL-3.0-or-later
// Vector row kernels of the level pass, compiled once per instruction set and picked at run
// time. They keep running column sums of the distance differences instead of the scalar
// path's second differences; the patch distance, a box of seven column sums plus the centre
// again, is the same integer either way, so both paths give the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>

namespace veltane::nlm {

// Index 8192 and below weigh at least 1; above, or negative, 0.
constexpr int kLastUnitIndex = 8192;
constexpr int32_t kQLimit = (kLastUnitIndex + 1) * 128 - 64;
constexpr int kRecipShift = 23;
constexpr int32_t kRecipHalf = 1 << (kRecipShift - 1);
// Column sums are read up to 3 columns before the row and 16 lanes past its last used column.
constexpr int kColumnPadFront = 8;
constexpr int kColumnPadBack = 24;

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

// The weight of table index i: the table below `entries`, 1 up to 8192, 0 beyond or below 0.
inline int16_t WeightOfIndex(int32_t i, const int16_t* table, int entries) {
    if (i < 0 || i > kLastUnitIndex) return 0;
    return i < entries ? table[i] : int16_t{1};
}

inline int16_t PairWeightAt(const int32_t* colSum, const int32_t* tRow, const int16_t* table,
                            int entries, int x, int xLast) {
    const int c = std::min(x, xLast);
    int32_t delta = colSum[c];
    for (int k = -3; k <= 3; ++k) delta += colSum[c + k];
    const int32_t q = std::clamp((delta + 4) >> 3, -kQLimit, kQLimit);
    return WeightOfIndex((q * tRow[x] + 64) >> 7, table, entries);
}

// The 25 weight rows (aligned to the pixel's column, row-major over the window) and the five
// pixel rows of each channel, for one output row.
struct WindowRows {
    const int16_t* weight[25];
    const uint8_t* pixel[3][5];
    const uint8_t* ownY;  // the pixel's own luminance
};

inline void WindowPixel(const WindowRows& wr, int x, int f0, const int32_t* recip, uint8_t* out) {
    int32_t W = 0, s[3] = {0, 0, 0};
    for (int u = 0; u < 5; ++u)
        for (int j = 0; j < 5; ++j) {
            const int32_t w = wr.weight[5 * u + j][x];
            W += w;
            for (int ch = 0; ch < 3; ++ch) s[ch] += w * wr.pixel[ch][u][x + j - 2];
        }
    const int32_t F = W < 2112 ? f0 + ((1056 - std::abs(1056 - W)) >> 2) : f0;
    const int32_t rw = recip[W];
    out[0] = static_cast<uint8_t>(((F * wr.ownY[x] + s[0]) * recip[F + W] + kRecipHalf) >>
                                  kRecipShift);
    out[1] = static_cast<uint8_t>((s[1] * rw + kRecipHalf) >> kRecipShift);
    out[2] = static_cast<uint8_t>((s[2] * rw + kRecipHalf) >> kRecipShift);
}

// (s + 12) / 25 as a multiply and shift, exact for every 5x5 sum of bytes.
constexpr int32_t kDivide25 = 5243;
constexpr int kDivide25Shift = 17;
static_assert((25 * 255 + 12) * kDivide25 < (1 << 30));

// The rounded 5x5 box mean at column x of the row's five-row column sums, borders replicated.
inline int BoxMeanAt(const int32_t* colSum, int w, int x) {
    int s = 0;
    for (int k = -2; k <= 2; ++k) s += colSum[std::clamp(x + k, 0, w - 1)];
    return (s + 12) / 25;
}

// Planar copies of an interleaved row of w pixels.
void SplitChannels(const uint8_t* src, int w, uint8_t* c0, uint8_t* c1, uint8_t* c2);
// tRow[x] = t[box mean at x] over the five luminance rows; colSum receives the column sums.
void BoxMeanRow(const uint8_t* const* rows, int w, const int* t, int32_t* colSum, int32_t* tRow);
// colSum[x] += distance difference, for x in [x0, x1).
void AddColumnSums(const ShiftRows& rows, int x0, int x1, int32_t* colSum);
// out[x] for x in [0, w): the pair weight from the distance at min(x, xLast).
// table: the weight table's own entries followed by 1 and 0.
void PairWeightRow(const int32_t* colSum, const int32_t* tRow, const int16_t* table, int entries,
                   int xLast, int w, int16_t* out);
// Interleaved Y/Cr/Cb output for x in [x0, x1).
void WindowRow(const WindowRows& rows, int x0, int x1, int f0, const int32_t* recip,
               uint8_t* out);

// Whether the vector kernels run (default on unless VELTANE_NOVECTOR is set in the
// environment); tests switch them off to compare with the scalar path.
void SetVectorKernels(bool enabled);
bool VectorKernelsEnabled();
// The instruction set the dispatcher picks now, for logs and tests.
const char* VectorTargetName();

}  // namespace veltane::nlm
