// SPDX-License-Identifier: GPL-3.0-or-later
// Vector rows of the estimator's sums and block statistics (Highway dynamic dispatch). Sums are
// integer lanes and the statistics the scalar code's double steps in the same order (no fused
// multiply-add), so every target gives the scalar bytes; the per-pixel code takes the tails.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/estimator_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/estimator_simd.h"
#include "engine/nlm_simd.h"

HWY_BEFORE_NAMESPACE();
namespace veltane::est {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<int32_t>;
using D8 = hn::Rebind<uint8_t, D32>;
using V = hn::Vec<D32>;

void ColumnSumsT(const uint8_t* const* rows, int count, int w, int32_t* const col[kSums]) {
    const D32 d;
    const D8 d8;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + n <= w; x += n) {
        // Down the rows in registers: each total is stored once.
        V t[kSums];
        for (V& v : t) v = hn::Zero(d);
        for (int r = 0; r < count; ++r) {
            hn::Vec<D8> a, b, c;
            hn::LoadInterleaved3(d8, rows[r] + 3 * x, a, b, c);
            const V v[3] = {hn::PromoteTo(d, a), hn::PromoteTo(d, b), hn::PromoteTo(d, c)};
            for (int ch = 0; ch < 3; ++ch) {
                t[ch] = hn::Add(t[ch], v[ch]);
                t[3 + ch] = hn::Add(t[3 + ch], hn::Mul(v[ch], v[ch]));
            }
        }
        for (int k = 0; k < kSums; ++k) hn::StoreU(t[k], d, col[k] + x);
    }
    for (; x < w; ++x) ColumnPixel(rows, count, x, col);
}

void AddLumaRowT(const uint8_t* row, int w, int64_t& s, int64_t& sq) {
    const D32 d;
    const D8 d8;
    const int n = static_cast<int>(hn::Lanes(d));
    // A lane's squares stay below 2^31 for 32768 pixels.
    const int chunk = 32768 / n * n;
    int x = 0;
    while (x + n <= w) {
        V vs = hn::Zero(d), vq = hn::Zero(d);
        const int end = x + std::min(chunk, (w - x) / n * n);
        for (; x < end; x += n) {
            hn::Vec<D8> a, b, c;
            hn::LoadInterleaved3(d8, row + 3 * x, a, b, c);
            const V y = hn::PromoteTo(d, a);
            vs = hn::Add(vs, y);
            vq = hn::Add(vq, hn::Mul(y, y));
        }
        s += hn::GetLane(hn::SumOfLanes(d, vs));
        // The squares' lanes may together pass 2^31: widen before adding them up.
        HWY_ALIGN int32_t lanes[HWY_MAX_BYTES / sizeof(int32_t)];
        hn::Store(vq, d, lanes);
        for (int k = 0; k < n; ++k) sq += lanes[k];
    }
    for (; x < w; ++x) AddLumaPixel(row, x, s, sq);
}

void CellLumaRowT(const uint8_t* a, const uint8_t* b, int cells, int32_t* out) {
    const D32 d;
    const D8 d8;
    const int n = static_cast<int>(hn::Lanes(d));
    auto luma = [&](const uint8_t* p) {
        hn::Vec<D8> y, u, v;
        hn::LoadInterleaved3(d8, p, y, u, v);
        return hn::PromoteTo(d, y);
    };
    int c = 0;
#if HWY_TARGET != HWY_SCALAR  // one lane has no even and odd halves: all tail
    for (; c + n <= cells; c += n) {
        // Pixels 2c .. 2c + 2n - 1 of both rows; a cell is an even and the next odd pixel.
        const int x = 6 * c;
        const V lo = hn::Add(luma(a + x), luma(b + x));
        const V hi = hn::Add(luma(a + x + 3 * n), luma(b + x + 3 * n));
        hn::StoreU(hn::Add(hn::ConcatEven(d, hi, lo), hn::ConcatOdd(d, hi, lo)), d, out + c);
    }
#else
    (void)luma;
    (void)n;
#endif
    for (; c < cells; ++c) out[c] = CellLuma(a, b, c);
}

int PatchCandidatesT(const int32_t* top, const int32_t* bottom, int count, int32_t limit,
                     int32_t* out) {
    const D32 d;
    const int n = static_cast<int>(hn::Lanes(d));
    const V lim = hn::Set(d, limit);
    int found = 0;
    int c = 0;
    for (; c + n <= count; c += n) {
        const V p = hn::LoadU(d, top + c), q = hn::LoadU(d, top + c + 1);
        const V r = hn::LoadU(d, bottom + c), s = hn::LoadU(d, bottom + c + 1);
        const V range =
            hn::Sub(hn::Max(hn::Max(p, q), hn::Max(r, s)), hn::Min(hn::Min(p, q), hn::Min(r, s)));
        const auto keep = hn::Lt(range, lim);
        if (hn::AllFalse(d, keep)) continue;
        found += static_cast<int>(hn::CompressStore(hn::Iota(d, c), keep, d, out + found));
    }
    for (; c < count; ++c)
        if (PatchRange(top, bottom, c) < limit) out[found++] = c;
    return found;
}

void BlockRowScoresT(const BlockRow& r, int count, double* score, int32_t* klass) {
    using DF = hn::ScalableTag<double>;
    using DI = hn::Rebind<int32_t, DF>;
    using VF = hn::Vec<DF>;
    const DF df;
    const DI di;
    const int n = static_cast<int>(hn::Lanes(df));
    const VF scale = hn::Set(df, r.scale), zero = hn::Zero(df), half = hn::Set(df, 0.5);
    const VF six = hn::Set(df, 6.0), eight = hn::Set(df, 8.0), thr = hn::Set(df, r.threshold);
    auto total = [&](const int32_t* col, int i) {
        hn::Vec<DI> t = hn::LoadU(di, col + i);
        for (int k = 1; k < r.span; ++k) t = hn::Add(t, hn::LoadU(di, col + i + k));
        return hn::PromoteTo(df, t);
    };
    int i = 0;
    for (; i + n <= count; i += n) {
        VF mean[3], sd[3];
        for (int ch = 0; ch < 3; ++ch) {
            mean[ch] = hn::Mul(total(r.col[ch], i), scale);
            const VF var =
                hn::Sub(hn::Mul(total(r.col[3 + ch], i), scale), hn::Mul(mean[ch], mean[ch]));
            sd[ch] = hn::Sqrt(hn::Max(var, zero));
        }
        const VF sum = hn::Add(hn::Add(hn::Mul(six, sd[0]), sd[1]), sd[2]);
        hn::StoreU(hn::Div(sum, eight), df, score + i);
        const auto k =
            hn::ShiftRight<4>(hn::Add(hn::DemoteTo(di, hn::Add(mean[0], half)), hn::Set(di, 8)));
        // Classes are small integers: the choice is made in double lanes, beside the mask.
        const VF kf = hn::IfThenElse(hn::Gt(sd[0], thr), hn::Set(df, -1.0), hn::PromoteTo(df, k));
        hn::StoreU(hn::DemoteTo(di, kf), di, klass + i);
    }
    for (; i < count; ++i) BlockAt(r, i, score[i], klass[i]);
}

}  // namespace HWY_NAMESPACE
}  // namespace veltane::est
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace veltane::est {

HWY_EXPORT(ColumnSumsT);
HWY_EXPORT(AddLumaRowT);
HWY_EXPORT(CellLumaRowT);
HWY_EXPORT(PatchCandidatesT);
HWY_EXPORT(BlockRowScoresT);

void ColumnSums(const uint8_t* const* rows, int count, int w, int32_t* const col[kSums]) {
    if (nlm::VectorKernelsEnabled()) return HWY_DYNAMIC_DISPATCH(ColumnSumsT)(rows, count, w, col);
    for (int x = 0; x < w; ++x) ColumnPixel(rows, count, x, col);
}

void AddLumaRow(const uint8_t* row, int w, int64_t& s, int64_t& sq) {
    if (nlm::VectorKernelsEnabled()) return HWY_DYNAMIC_DISPATCH(AddLumaRowT)(row, w, s, sq);
    for (int x = 0; x < w; ++x) AddLumaPixel(row, x, s, sq);
}

void CellLumaRow(const uint8_t* a, const uint8_t* b, int cells, int32_t* out) {
    if (nlm::VectorKernelsEnabled()) return HWY_DYNAMIC_DISPATCH(CellLumaRowT)(a, b, cells, out);
    for (int c = 0; c < cells; ++c) out[c] = CellLuma(a, b, c);
}

int PatchCandidates(const int32_t* top, const int32_t* bottom, int count, int32_t limit,
                    int32_t* out) {
    if (nlm::VectorKernelsEnabled())
        return HWY_DYNAMIC_DISPATCH(PatchCandidatesT)(top, bottom, count, limit, out);
    int found = 0;
    for (int c = 0; c < count; ++c)
        if (PatchRange(top, bottom, c) < limit) out[found++] = c;
    return found;
}

void BlockRowScores(const BlockRow& r, int count, double* score, int32_t* klass) {
    if (nlm::VectorKernelsEnabled())
        return HWY_DYNAMIC_DISPATCH(BlockRowScoresT)(r, count, score, klass);
    for (int i = 0; i < count; ++i) BlockAt(r, i, score[i], klass[i]);
}

}  // namespace veltane::est
#endif  // HWY_ONCE
