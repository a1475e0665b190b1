// SPDX-License-Identifier: GPL-3.0-or-later
// The level pass's row kernels, once per instruction set (Highway dynamic dispatch). Integer
// lanes only, so every target gives the per-pixel code's bytes; that code in the header takes
// each row's tail, and the whole row when the vector kernels are off.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again for each instruction set, so the path must name this
// very file and be found from the include directories.
#define HWY_TARGET_INCLUDE "engine/nlm_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/nlm_simd.h"

// Code from here to HWY_AFTER_NAMESPACE is compiled for the target of the current round; functions
// placed outside the pair would not get its instructions.
HWY_BEFORE_NAMESPACE();
namespace veltane::nlm {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<int32_t>;
using D8 = hn::Rebind<uint8_t, D32>;
using D16 = hn::Rebind<int16_t, D32>;

// Reads exactly as many bytes as there are 32-bit lanes and widens them without sign, so a load
// near a row's end does not reach past the vector's own columns.
template <class V>
HWY_INLINE V Bytes(D8 d8, const uint8_t* p) {
    return hn::PromoteTo(D32(), hn::LoadU(d8, p));
}

// Adds to each column sum the squared differences of the entering row minus those of the leaving
// row, channel by channel.
void AddColumnSumsT(const ShiftRows& s, int x0, int x1, int32_t* colSum) {
    const D32 d;
    const D8 d8;
    using V = hn::Vec<D32>;
    const int n = static_cast<int>(hn::Lanes(d));
    const V six = hn::Set(d, 6);
    int x = x0;
    for (; x + n <= x1; x += n) {
        V acc = hn::LoadU(d, colSum + x);
        for (int ch = 0; ch < 3; ++ch) {
            const V e =
                hn::Sub(Bytes<V>(d8, s.enter[ch] + x), Bytes<V>(d8, s.enterShifted[ch] + x));
            const V l =
                hn::Sub(Bytes<V>(d8, s.leave[ch] + x), Bytes<V>(d8, s.leaveShifted[ch] + x));
            // e^2 - l^2 as (e + l)(e - l), one multiplication in place of two: for e = 10 and l =
            // 4 that is 14 * 6 = 84 = 100 - 16. Channel 0 counts six times.
            V p = hn::Mul(hn::Add(e, l), hn::Sub(e, l));
            if (ch == 0) p = hn::Mul(p, six);
            acc = hn::Add(acc, p);
        }
        hn::StoreU(acc, d, colSum + x);
    }
    for (; x < x1; ++x) colSum[x] += DistanceDifference(s, x);
}

void PairWeightRowT(const int32_t* colSum, const int32_t* tRow, const int16_t* weights, int entries,
                    int xLast, int w, int16_t* out) {
    const D32 d;
    using V = hn::Vec<D32>;
    const int n = static_cast<int>(hn::Lanes(d));
    const V four = hn::Set(d, 4);
    const V sixtyFour = hn::Set(d, 64);
    const V qLo = hn::Set(d, -kQLimit);
    const V qHi = hn::Set(d, kQLimit);
    const V zero = hn::Zero(d);
    const V lastUnit = hn::Set(d, kLastUnitIndex);
    const V tableEnd = hn::Set(d, entries);
    const V beyond = hn::Set(d, entries + 1);
    HWY_ALIGN int32_t lanes[HWY_MAX_BYTES / sizeof(int32_t)];
    int x = 0;
    // The first bound keeps each lane at or before xLast, the last column with a full patch; the
    // columns after it go to PairWeightAt, which is given xLast.
    for (; x + n <= xLast + 1 && x + n <= w; x += n) {
        const int32_t* c = colSum + x;
        // Seven columns with the centre taken twice make eight parts, so the rounded division is a
        // shift by 3. A delta of 8000 gives q = 1000; with T = 6 the index is (6000 + 64) >> 7 =
        // 47.
        V delta = hn::Add(hn::LoadU(d, c), hn::LoadU(d, c));
        delta = hn::Add(delta, hn::Add(hn::LoadU(d, c - 3), hn::LoadU(d, c + 3)));
        delta = hn::Add(delta, hn::Add(hn::LoadU(d, c - 2), hn::LoadU(d, c + 2)));
        delta = hn::Add(delta, hn::Add(hn::LoadU(d, c - 1), hn::LoadU(d, c + 1)));
        // Clamped before the multiplication, which bounds the 32-bit product with T.
        const V q = hn::Min(hn::Max(hn::ShiftRight<3>(hn::Add(delta, four)), qLo), qHi);
        const V i = hn::ShiftRight<7>(hn::Add(hn::Mul(q, hn::LoadU(d, tRow + x)), sixtyFour));
        // WeightSlot: indices past the table go to its two tail entries, 1 up to 8192, 0 beyond.
        const V j = hn::IfThenElse(hn::Or(hn::Lt(i, zero), hn::Gt(i, lastUnit)), beyond,
                                   hn::Min(i, tableEnd));
        // The weights are 16-bit while a gather reads 32-bit elements, so the indices are stored
        // and looked up one by one.
        hn::Store(j, d, lanes);
        for (int k = 0; k < n; ++k) out[x + k] = weights[lanes[k]];
    }
    for (; x < w; ++x) out[x] = PairWeightAt(colSum, tRow, weights, entries, x, xLast);
}

void WindowRowT(const WindowRows& wr, int x0, int x1, int f0, const int32_t* recip, uint8_t* out) {
    const D32 d;
    const D8 d8;
    const D16 d16;
    using V = hn::Vec<D32>;
    const int n = static_cast<int>(hn::Lanes(d));
    const V half = hn::Set(d, kRecipHalf);
    const V f0v = hn::Set(d, f0);
    const V peak = hn::Set(d, kOwnBumpPeak);
    const V bumpEnd = hn::Set(d, kOwnBumpEnd);
    // Computes the output of n neighbouring columns from x on. The weight rows are all read at x
    // itself, while the pixel rows start at x - 2 and move with j across the window.
    auto block = [&](int x) {
        V W = hn::Zero(d), sy = W, sr = W, sb = W;
        for (int u = 0; u < 5; ++u) {
            const uint8_t* py = wr.pixel[0][u] + x - 2;
            const uint8_t* pr = wr.pixel[1][u] + x - 2;
            const uint8_t* pb = wr.pixel[2][u] + x - 2;
            for (int j = 0; j < 5; ++j) {
                const V wv = hn::PromoteTo(d, hn::LoadU(d16, wr.weight[5 * u + j] + x));
                W = hn::Add(W, wv);
                sy = hn::Add(sy, hn::Mul(wv, Bytes<V>(d8, py + j)));
                sr = hn::Add(sr, hn::Mul(wv, Bytes<V>(d8, pr + j)));
                sb = hn::Add(sb, hn::Mul(wv, Bytes<V>(d8, pb + j)));
            }
        }
        // OwnWeight, lane by lane.
        const V bump = hn::ShiftRight<2>(hn::Sub(peak, hn::Abs(hn::Sub(peak, W))));
        const V F = hn::IfThenElse(hn::Lt(W, bumpEnd), hn::Add(f0v, bump), f0v);
        // Channels 1 and 2 divide by W alone; channel 0 adds the pixel's own value F times and so
        // divides by F + W. Both indices stay below the table size checked beside the table.
        const V rw = hn::GatherIndex(d, recip, W);
        const V rfw = hn::GatherIndex(d, recip, hn::Add(F, W));
        const V own = Bytes<V>(d8, wr.ownY + x);
        const V y =
            hn::ShiftRight<kRecipShift>(hn::Add(hn::Mul(hn::Add(hn::Mul(F, own), sy), rfw), half));
        const V r = hn::ShiftRight<kRecipShift>(hn::Add(hn::Mul(sr, rw), half));
        const V b = hn::ShiftRight<kRecipShift>(hn::Add(hn::Mul(sb, rw), half));
        // Every value lies in 0..255 (see the reciprocal table's bound), so the saturating
        // narrowing is the per-pixel code's truncation.
        hn::StoreInterleaved3(hn::DemoteTo(d8, y), hn::DemoteTo(d8, r), hn::DemoteTo(d8, b), d8,
                              out + 3 * x);
    };
    int x = x0;
    for (; x + n <= x1; x += n) block(x);
    // With x0 = 8, x1 = 30 and 8 lanes, blocks start at 8 and 16 and the last at 22. The width
    // test keeps that block from starting before x0.
    if (x < x1 && x1 - x0 >= n) {
        // One more vector ending at x1: the columns it repeats get the same bytes again.
        block(x1 - n);
        return;
    }
    for (; x < x1; ++x) WindowPixel(wr, x, f0, recip, out + 3 * x);
}

void SplitChannelsT(const uint8_t* src, int w, uint8_t* c0, uint8_t* c1, uint8_t* c2) {
    const hn::ScalableTag<uint8_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + n <= w; x += n) {
        hn::Vec<decltype(d)> a, b, c;
        hn::LoadInterleaved3(d, src + 3 * x, a, b, c);
        hn::StoreU(a, d, c0 + x);
        hn::StoreU(b, d, c1 + x);
        hn::StoreU(c, d, c2 + x);
    }
    for (; x < w; ++x) SplitPixel(src, x, c0, c1, c2);
}

// The vertical sums of the whole row are finished first, because the horizontal step at x reads
// columns x - 2 .. x + 2.
void BoxMeanRowT(const uint8_t* const* rows, int w, const int* t, int32_t* colSum, int32_t* tRow) {
    const D32 d;
    const D8 d8;
    using V = hn::Vec<D32>;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + n <= w; x += n) {
        V sum = Bytes<V>(d8, rows[0] + x);
        for (int r = 1; r < 5; ++r) sum = hn::Add(sum, Bytes<V>(d8, rows[r] + x));
        hn::StoreU(sum, d, colSum + x);
    }
    for (; x < w; ++x) colSum[x] = ColumnSum5(rows, x);

    HWY_ALIGN int32_t lanes[HWY_MAX_BYTES / sizeof(int32_t)];
    const V twelve = hn::Set(d, 12);
    const V by25 = hn::Set(d, kDivide25);
    x = std::min(2, w);
    // Full windows only; the two columns at either side go through BoxMeanAt.
    for (; x + n <= w - 2; x += n) {
        const int32_t* c = colSum + x;
        const V s = hn::Add(hn::Add(hn::Add(hn::LoadU(d, c - 2), hn::LoadU(d, c - 1)),
                                    hn::Add(hn::LoadU(d, c + 1), hn::LoadU(d, c + 2))),
                            hn::LoadU(d, c));
        // Adding 12 before the division by 25 rounds to nearest: a sum of 2512 gives 100 and 2513
        // gives 101. The largest sum, 6375, gives 255, the last entry of t.
        hn::Store(hn::ShiftRight<kDivide25Shift>(hn::Mul(hn::Add(s, twelve), by25)), d, lanes);
        for (int k = 0; k < n; ++k) tRow[x + k] = t[lanes[k]];
    }
    for (int z = 0; z < std::min(2, w); ++z) tRow[z] = t[BoxMeanAt(colSum, w, z)];
    for (; x < w; ++x) tRow[x] = t[BoxMeanAt(colSum, w, x)];
}

}  // namespace HWY_NAMESPACE
}  // namespace veltane::nlm
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <atomic>
#include <cstdlib>

namespace veltane::nlm {

// Each export builds a table with one pointer per compiled target; HWY_DYNAMIC_DISPATCH picks from
// it by the processor at run time.
HWY_EXPORT(AddColumnSumsT);
HWY_EXPORT(PairWeightRowT);
HWY_EXPORT(WindowRowT);
HWY_EXPORT(SplitChannelsT);
HWY_EXPORT(BoxMeanRowT);

void SplitChannels(const uint8_t* src, int w, uint8_t* c0, uint8_t* c1, uint8_t* c2) {
    if (VectorKernelsEnabled()) return HWY_DYNAMIC_DISPATCH(SplitChannelsT)(src, w, c0, c1, c2);
    for (int x = 0; x < w; ++x) SplitPixel(src, x, c0, c1, c2);
}

void BoxMeanRow(const uint8_t* const* rows, int w, const int* t, int32_t* colSum, int32_t* tRow) {
    if (VectorKernelsEnabled()) return HWY_DYNAMIC_DISPATCH(BoxMeanRowT)(rows, w, t, colSum, tRow);
    // Two loops, not one: the box mean at x needs the sums to its right.
    for (int x = 0; x < w; ++x) colSum[x] = ColumnSum5(rows, x);
    for (int x = 0; x < w; ++x) tRow[x] = t[BoxMeanAt(colSum, w, x)];
}

void AddColumnSums(const ShiftRows& rows, int x0, int x1, int32_t* colSum) {
    if (VectorKernelsEnabled()) return HWY_DYNAMIC_DISPATCH(AddColumnSumsT)(rows, x0, x1, colSum);
    for (int x = x0; x < x1; ++x) colSum[x] += DistanceDifference(rows, x);
}

void PairWeightRow(const int32_t* colSum, const int32_t* tRow, const int16_t* weights, int entries,
                   int xLast, int w, int16_t* out) {
    if (VectorKernelsEnabled())
        return HWY_DYNAMIC_DISPATCH(PairWeightRowT)(colSum, tRow, weights, entries, xLast, w, out);
    for (int x = 0; x < w; ++x) out[x] = PairWeightAt(colSum, tRow, weights, entries, x, xLast);
}

void WindowRow(const WindowRows& rows, int x0, int x1, int f0, const int32_t* recip, uint8_t* out) {
    if (VectorKernelsEnabled())
        return HWY_DYNAMIC_DISPATCH(WindowRowT)(rows, x0, x1, f0, recip, out);
    for (int x = x0; x < x1; ++x) WindowPixel(rows, x, f0, recip, out + 3 * x);
}

namespace {
// Read from the environment once, on first use. The variable's presence is what counts, so an
// empty value turns the kernels off too.
std::atomic<bool>& Enabled() {
    static std::atomic<bool> enabled{std::getenv("VELTANE_NOVECTOR") == nullptr};
    return enabled;
}
}  // namespace

// Both paths write the same bytes, so a change in the middle of a pass affects its speed and not
// its result; relaxed order is enough.
void SetVectorKernels(bool enabled) { Enabled().store(enabled, std::memory_order_relaxed); }
bool VectorKernelsEnabled() { return Enabled().load(std::memory_order_relaxed); }

const char* VectorTargetName() {
    if (!VectorKernelsEnabled()) return "scalar";
    const int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
    // Highway gives better targets lower bits, and x & -x keeps the lowest set bit: 12 & -12 = 4.
    return hwy::TargetName(targets & -targets);
}

}  // namespace veltane::nlm
#endif  // HWY_ONCE
