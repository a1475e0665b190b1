// SPDX-License-Identifier: GPL-3.0-or-later
// Per-pixel steps of the pyramid rebuild and the amount mix, shared by the scalar rows and the
// vector kernels' tails, and the vector row kernels themselves (run-time dispatch).
#pragma once

#include <algorithm>
#include <cstdint>

namespace veltane::pyr {

// S(i, j) from its four neighbours a..d in S (already rebuilt) and the matching four in Fo
// (fa..fd): the neighbours' mean plus Fo's own detail, luminance detail only where the five
// samples Fo(i, j).Y and a..d vary by at least thr (25 times their variance).
inline void RebuildPixel(uint8_t* s, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                         const uint8_t* d, const uint8_t* fo, const uint8_t* fa, const uint8_t* fb,
                         const uint8_t* fc, const uint8_t* fd, int thr) {
    const int y0 = fo[0];
    const int sum = y0 + a[0] + b[0] + c[0] + d[0];
    const int sumsq = y0 * y0 + a[0] * a[0] + b[0] * b[0] + c[0] * c[0] + d[0] * d[0];
    const bool keepLumaDetail = 5 * sumsq - sum * sum >= thr;
    for (int ch = 0; ch < 3; ++ch) {
        const int base = a[ch] + b[ch] + c[ch] + d[ch];
        int detail = 4 * fo[ch] - (fa[ch] + fb[ch] + fc[ch] + fd[ch]);
        if (ch == 0 && !keepLumaDetail) detail = 0;
        s[ch] = static_cast<uint8_t>(std::clamp((base + detail + 2) >> 2, 0, 255));
    }
}

// Row i of the off-grid pixels (rows: S and Fo at i - 1, i, i + 1, interleaved): the diagonal
// neighbours (i +- 1, j +- 1) or the axial ones (i +- 1, j), (i, j +- 1), every second column
// from j0 up to w - 2.
struct RebuildRows {
    uint8_t* s;
    const uint8_t* su;
    const uint8_t* sd;
    const uint8_t* f;
    const uint8_t* fu;
    const uint8_t* fd;
};

template <bool kDiagonal>
inline void RebuildAt(const RebuildRows& r, int j, int thr) {
    const int l = 3 * (j - 1), m = 3 * j, rr = 3 * (j + 1);
    if constexpr (kDiagonal)
        RebuildPixel(r.s + m, r.su + l, r.su + rr, r.sd + l, r.sd + rr, r.f + m, r.fu + l,
                     r.fu + rr, r.fd + l, r.fd + rr, thr);
    else
        RebuildPixel(r.s + m, r.su + m, r.sd + m, r.s + l, r.s + rr, r.f + m, r.fu + m, r.fd + m,
                     r.f + l, r.f + rr, thr);
}

template <typename Int>
inline uint8_t Clamp8(Int v) {
    return static_cast<uint8_t>(std::clamp<Int>(v, 0, 255));
}

// Blends one filtered pixel with the input by the luminance and chrominance amounts, in the
// fixed-point YCbCr of the colour conversion (Y in Q14, Cb and Cr scaled by 9241 and 11682,
// i.e. 0.564 and 0.713 in Q14). Int is 32 bits for amounts of 0..100 and 64 bits for the
// others a parameter file may hold.
template <typename Int>
inline void MixPixel(const uint8_t* in, uint8_t* out, Int lm, Int cm) {
    const Int bo = in[0], go = in[1], ro = in[2];
    const Int bf = out[0], gf = out[1], rf = out[2];
    const Int yo = (4899 * ro + 9617 * go + 1868 * bo + 8192) >> 14;
    const Int yf = (4899 * rf + 9617 * gf + 1868 * bf + 8192) >> 14;
    const Int cbo = (bo - yo) * 9241, cro = (ro - yo) * 11682;
    const Int cbf = (bf - yf) * 9241, crf = (rf - yf) * 11682;
    const Int ym = (yf - yo) * lm + yo * 16384;
    const Int cr = ((crf - cro) * cm + cro * 512) >> 23;
    const Int cb = ((cbf - cbo) * cm + cbo * 512) >> 23;
    out[0] = Clamp8<Int>((ym + 29049 * cb + 8192) >> 14);
    out[1] = Clamp8<Int>((ym - 5636 * cb - 11698 * cr + 8192) >> 14);
    out[2] = Clamp8<Int>((ym + 22987 * cr + 8192) >> 14);
}

// Vector rows; they fall back to the per-pixel code above when the vector kernels are off.
template <bool kDiagonal>
void RebuildRow(const RebuildRows& rows, int j0, int w, int thr);
// Amounts of 0..100 (lm in Q14 of 1, cm in Q9).
void MixRow(const uint8_t* in, uint8_t* out, int n, int32_t lm, int32_t cm);

}  // namespace veltane::pyr
