// SPDX-License-Identifier: GPL-3.0-or-later
// Vector rows of the pyramid rebuild and the amount mix (Highway dynamic dispatch). Each
// vector computes every column and keeps the old bytes where the row step writes nothing, so
// the stored bytes are those of the per-pixel code, which also takes the row's tail.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file at this path once more for each further SIMD target, so the
// path has to follow this file if it moves.
#define HWY_TARGET_INCLUDE "engine/pyramid_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/nlm_simd.h"
#include "engine/pyramid_simd.h"

// Functions from here to HWY_AFTER_NAMESPACE are compiled with the current target's instruction
// set, which the Highway calls in them need.
HWY_BEFORE_NAMESPACE();
namespace veltane::pyr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<int32_t>;
using D8 = hn::Rebind<uint8_t, D32>;
using V = hn::Vec<D32>;

// One vector of pixels split by channel: lane k of c[0], c[1] and c[2] holds the three bytes of
// pixel k, widened to 32 bits.
struct Px {
    V c[3];
};

HWY_INLINE Px Load3(const uint8_t* p) {
    const D32 d;
    const D8 d8;
    hn::Vec<D8> a, b, c;
    hn::LoadInterleaved3(d8, p, a, b, c);
    return Px{{hn::PromoteTo(d, a), hn::PromoteTo(d, b), hn::PromoteTo(d, c)}};
}

// Predicts each written pixel from four neighbours in the s rows and adds back the detail the f
// rows hold there. kDiagonal takes the neighbours from su and sd at columns x - 1 and x + 1;
// otherwise they are su and sd at column x and s on either side. Blocks start at column 1 and
// select by parity alone, so j0 has to be 1 or 2 to match a per-pixel loop starting at j0.
template <bool kDiagonal>
void RebuildRowT(const RebuildRows& r, int j0, int w, int thr) {
    const D32 d;
    const D8 d8;
    const int n = static_cast<int>(hn::Lanes(d));
    const V one = hn::Set(d, 1);
    const V parity = hn::Set(d, j0 & 1);
    const V thrv = hn::Set(d, thr);
    const V two = hn::Set(d, 2);
    const V zero = hn::Zero(d);
    const V top = hn::Set(d, 255);
    const V five = hn::Set(d, 5);
    auto block = [&](int x) {
        const int l = 3 * (x - 1), m = 3 * x, rr = 3 * (x + 1);
        // Lane k is column x + k; the written columns have j0's parity.
        const auto written = hn::Eq(hn::And(hn::Iota(d, x), one), parity);
        Px a, b, c, dd, fa, fb, fc, fdd;
        if constexpr (kDiagonal) {
            a = Load3(r.su + l), b = Load3(r.su + rr), c = Load3(r.sd + l), dd = Load3(r.sd + rr);
            fa = Load3(r.fu + l), fb = Load3(r.fu + rr), fc = Load3(r.fd + l);
            fdd = Load3(r.fd + rr);
        } else {
            a = Load3(r.su + m), b = Load3(r.sd + m), c = Load3(r.s + l), dd = Load3(r.s + rr);
            fa = Load3(r.fu + m), fb = Load3(r.fd + m), fc = Load3(r.f + l), fdd = Load3(r.f + rr);
        }
        const Px fo = Load3(r.f + m);
        const Px old = Load3(r.s + m);
        const V y0 = fo.c[0];
        const V sum = hn::Add(hn::Add(y0, a.c[0]), hn::Add(hn::Add(b.c[0], c.c[0]), dd.c[0]));
        const V sumsq = hn::Add(hn::Add(hn::Mul(y0, y0), hn::Mul(a.c[0], a.c[0])),
                                hn::Add(hn::Add(hn::Mul(b.c[0], b.c[0]), hn::Mul(c.c[0], c.c[0])),
                                        hn::Mul(dd.c[0], dd.c[0])));
        // 5 * sumsq - sum * sum is 25 times the variance of the five channel 0 samples. For 100,
        // 100, 100, 100 and 110 it is 260500 - 260100 = 400, so the pixel is flat from thr = 401
        // up.
        const auto flat = hn::Lt(hn::Sub(hn::Mul(five, sumsq), hn::Mul(sum, sum)), thrv);
        hn::Vec<D8> out[3];
        for (int ch = 0; ch < 3; ++ch) {
            const V base = hn::Add(hn::Add(a.c[ch], b.c[ch]), hn::Add(c.c[ch], dd.c[ch]));
            V detail = hn::Sub(hn::ShiftLeft<2>(fo.c[ch]),
                               hn::Add(hn::Add(fa.c[ch], fb.c[ch]), hn::Add(fc.c[ch], fdd.c[ch])));
            // A flat pixel loses its detail in channel 0 only and becomes the rounded mean of its
            // neighbours there; the other channels keep theirs.
            if (ch == 0) detail = hn::IfThenZeroElse(flat, detail);
            V v = hn::ShiftRight<2>(hn::Add(hn::Add(base, detail), two));
            v = hn::Min(hn::Max(v, zero), top);
            // Every column in the block is stored, the unwritten ones with the bytes loaded
            // before, so nothing else may write this row meanwhile.
            out[ch] = hn::DemoteTo(d8, hn::IfThenElse(written, v, old.c[ch]));
        }
        hn::StoreInterleaved3(out[0], out[1], out[2], d8, r.s + m);
    };
    int x = 1;
    // The right neighbours of a block end at column x + n, which this bound keeps within the row's
    // last column, w - 1.
    for (; x + n <= w - 1; x += n) block(x);
    if (x < w - 1 && w - 2 >= n) {
        // One more vector ending at column w - 2: its inputs are never written by this row
        // step, so the columns it repeats get the same bytes again.
        block(w - 1 - n);
        // Beyond this point columns remain only when w - 2 < n, and x is then still 1.
        return;
    }
    // The tail starts at the next written column.
    for (int j = x + ((x - j0) & 1); j <= w - 2; j += 2) RebuildAt<kDiagonal>(r, j, thr);
}

// HWY_EXPORT is given a plain function name, so each instantiation gets its own.
void RebuildDiagonalT(const RebuildRows& r, int j0, int w, int thr) {
    RebuildRowT<true>(r, j0, w, thr);
}
void RebuildAxialT(const RebuildRows& r, int j0, int w, int thr) {
    RebuildRowT<false>(r, j0, w, thr);
}

// Blends the pixels of `in` with those of `out` and stores the result in `out`. lm = 16384 takes
// the brightness of `out` in full and cm = 512 its colour; 0 takes that of `in`.
void MixRowT(const uint8_t* in, uint8_t* out, int count, int32_t lm, int32_t cm) {
    const D32 d;
    const D8 d8;
    const int n = static_cast<int>(hn::Lanes(d));
    const V lmv = hn::Set(d, lm), cmv = hn::Set(d, cm);
    const V half14 = hn::Set(d, 8192);
    const V kr = hn::Set(d, 4899), kg = hn::Set(d, 9617), kb = hn::Set(d, 1868);
    const V kcb = hn::Set(d, 9241), kcr = hn::Set(d, 11682);
    const V k512 = hn::Set(d, 512), k16384 = hn::Set(d, 16384);
    const V kb1 = hn::Set(d, 29049), kg1 = hn::Set(d, 5636), kg2 = hn::Set(d, 11698);
    const V kr1 = hn::Set(d, 22987);
    int x = 0;
    for (; x + n <= count; x += n) {
        const Px o = Load3(in + 3 * x);
        const Px f = Load3(out + 3 * x);
        // The weights add up to 16384, so a grey pixel yields its own value and has zero colour
        // differences.
        auto luma = [&](const Px& p) {
            return hn::ShiftRight<14>(hn::Add(
                hn::Add(hn::Add(hn::Mul(kr, p.c[2]), hn::Mul(kg, p.c[1])), hn::Mul(kb, p.c[0])),
                half14));
        };
        const V yo = luma(o), yf = luma(f);
        const V cbo = hn::Mul(hn::Sub(o.c[0], yo), kcb), cro = hn::Mul(hn::Sub(o.c[2], yo), kcr);
        const V cbf = hn::Mul(hn::Sub(f.c[0], yf), kcb), crf = hn::Mul(hn::Sub(f.c[2], yf), kcr);
        // Stays scaled by 16384 until the final shift: 100 in `in`, 60 in `out` and lm = 8192 give
        // 80 * 16384.
        const V ym = hn::Add(hn::Mul(hn::Sub(yf, yo), lmv), hn::Mul(yo, k16384));
        // The shift removes 14 bits of kcr and 9 of cm. With cm in 0..512 the product reaches at
        // most 358 * 11682 * 512 = 2141263872, just below 2^31, so a finer scale for cm would
        // overflow.
        const V cr =
            hn::ShiftRight<23>(hn::Add(hn::Mul(hn::Sub(crf, cro), cmv), hn::Mul(cro, k512)));
        const V cb =
            hn::ShiftRight<23>(hn::Add(hn::Mul(hn::Sub(cbf, cbo), cmv), hn::Mul(cbo, k512)));
        // DemoteTo saturates to 0..255, the clamp of the per-pixel code.
        const V b = hn::ShiftRight<14>(hn::Add(hn::Add(ym, hn::Mul(kb1, cb)), half14));
        const V g = hn::ShiftRight<14>(
            hn::Add(hn::Sub(hn::Sub(ym, hn::Mul(kg1, cb)), hn::Mul(kg2, cr)), half14));
        const V r = hn::ShiftRight<14>(hn::Add(hn::Add(ym, hn::Mul(kr1, cr)), half14));
        hn::StoreInterleaved3(hn::DemoteTo(d8, b), hn::DemoteTo(d8, g), hn::DemoteTo(d8, r), d8,
                              out + 3 * x);
    }
    // The rest goes pixel by pixel, since an overlapping last vector, as in RebuildRowT, would mix
    // pixels of `out` twice.
    for (; x < count; ++x) MixPixel<int32_t>(in + 3 * x, out + 3 * x, lm, cm);
}

}  // namespace HWY_NAMESPACE
}  // namespace veltane::pyr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace veltane::pyr {

HWY_EXPORT(RebuildDiagonalT);
HWY_EXPORT(RebuildAxialT);
HWY_EXPORT(MixRowT);

// Both paths stop at column w - 2, because each pixel reads its neighbour at j + 1.
template <>
void RebuildRow<true>(const RebuildRows& rows, int j0, int w, int thr) {
    if (nlm::VectorKernelsEnabled())
        return HWY_DYNAMIC_DISPATCH(RebuildDiagonalT)(rows, j0, w, thr);
    for (int j = j0; j <= w - 2; j += 2) RebuildAt<true>(rows, j, thr);
}

// Here s is read and written in the same row, but a written column reads only columns of the other
// parity, so the order of columns does not matter.
template <>
void RebuildRow<false>(const RebuildRows& rows, int j0, int w, int thr) {
    if (nlm::VectorKernelsEnabled()) return HWY_DYNAMIC_DISPATCH(RebuildAxialT)(rows, j0, w, thr);
    for (int j = j0; j <= w - 2; j += 2) RebuildAt<false>(rows, j, thr);
}

void MixRow(const uint8_t* in, uint8_t* out, int n, int32_t lm, int32_t cm) {
    if (nlm::VectorKernelsEnabled()) return HWY_DYNAMIC_DISPATCH(MixRowT)(in, out, n, lm, cm);
    for (int x = 0; x < n; ++x) MixPixel<int32_t>(in + 3 * x, out + 3 * x, lm, cm);
}

}  // namespace veltane::pyr
#endif  // HWY_ONCE
