// SPDX-License-Identifier: GPL-3.0-or-later
// BGR <-> YCrCb rows in 14-bit fixed point, equal to OpenCV's 8-bit conversion to the bit.
#include "engine/ycrcb_rows.h"

#include <algorithm>

namespace veltane {
namespace {

constexpr int kShift = 14;
constexpr int kHalf = 1 << (kShift - 1);
constexpr int kChromaZero = 128;
// 0.299, 0.587, 0.114, 0.713, 0.564 and 1.403, -0.714, -0.344, 1.773, times 2^14.
constexpr int kR2Y = 4899, kG2Y = 9617, kB2Y = 1868, kCr = 11682, kCb = 9241;
constexpr int kCr2R = 22987, kCr2G = -11698, kCb2G = -5636, kCb2B = 29049;

inline uint8_t Saturate(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

void BgrToYCrCbRow(const uint8_t* bgr, uint8_t* ycrcb, int pixels) {
    for (int i = 0; i < pixels; ++i, bgr += 3, ycrcb += 3) {
        const int b = bgr[0], g = bgr[1], r = bgr[2];
        const int y = (b * kB2Y + g * kG2Y + r * kR2Y + kHalf) >> kShift;
        ycrcb[0] = Saturate(y);
        ycrcb[1] = Saturate(((r - y) * kCr + (kChromaZero << kShift) + kHalf) >> kShift);
        ycrcb[2] = Saturate(((b - y) * kCb + (kChromaZero << kShift) + kHalf) >> kShift);
    }
}

void YCrCbToBgrRow(const uint8_t* ycrcb, uint8_t* bgr, int pixels) {
    for (int i = 0; i < pixels; ++i, ycrcb += 3, bgr += 3) {
        const int y = ycrcb[0], cr = ycrcb[1] - kChromaZero, cb = ycrcb[2] - kChromaZero;
        bgr[0] = Saturate(y + ((cb * kCb2B + kHalf) >> kShift));
        bgr[1] = Saturate(y + ((cb * kCb2G + cr * kCr2G + kHalf) >> kShift));
        bgr[2] = Saturate(y + ((cr * kCr2R + kHalf) >> kShift));
    }
}

}  // namespace veltane
