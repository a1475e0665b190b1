// SPDX-License-Identifier: GPL-3.0-or-later
// A rectangle filtered as the whole-image run would filter it: per strip and working image,
// a window around the rectangle with the run's own edges wherever the window reaches them.
#include "engine/region_filter.h"

#include <algorithm>
#include <new>

#include "engine/c_filter.h"
#include "engine/noise_params.h"
#include "engine/whole_image_filter.h"

namespace veltane {
namespace {

// How far a source pixel reaches: a level pass reads +-5 (5x5 window, 7x7 patches) of its
// level, a rebuild +-2 of its fine level, the detail step +-2. Passes 5 + 2 * 5 + 4 * 5, finest
// rebuild and detail 2 + 2, middle rebuild 2 * 2: 43. Anything farther, margins and working
// image edges included, never changes a kept pixel.
constexpr int kRegionContext = 43;
// Two halvings: a window whose origin is off this grid sees other samples at the coarse levels.
constexpr int kPyramidGrid = 4;
// Working images are as wide as WorkingWidth rounds to; a window ending at the image's right
// edge keeps the run's right margin only if its width matches the image's modulo this.
constexpr int kRightEdgeGrid = kWidthUnit;
// Rows of margin below a window that ends inside its working image.
constexpr int kCutMarginRows = kWorkingExtraHeight - kWorkingOffset;

// [first, end) within [0, size) holding [a, b) with context on both sides. An edge that the
// context reaches is the image's own (first 0 or end size); a cut start lies on the grid.
RowSpan Window(int a, int b, int size, int endGrid) {
    RowSpan w{a - kRegionContext, b + kRegionContext};
    if (w.end >= size) {
        w.end = size;
        w.first = std::max(0, w.first);
        w.first = w.first / endGrid * endGrid;
    } else {
        w.first = std::max(0, w.first) / kPyramidGrid * kPyramidGrid;
    }
    return w;
}

}  // namespace

bool FilterRegion(const cv::Mat& source, const NoiseParams* params, int threads,
                  const cv::Rect& rect, cv::Mat& out, Failure* why) {
    const auto fail = [why](Failure failure) {
        if (why) *why = std::move(failure);
        return false;
    };
    if (source.empty() || source.type() != CV_8UC3 || source.dims != 2)
        return fail({FailureKind::BadInput, "the image is not an 8-bit colour image"});
    if (params == nullptr) return fail({FailureKind::BadInput, "no noise profile"});
    // Subtractions, not sums: no rectangle overflows the test.
    if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 ||
        rect.x > source.cols - rect.width || rect.y > source.rows - rect.height)
        return fail({FailureKind::BadInput, "the region lies outside the image"});
    const RowSpan cols = Window(rect.x, rect.x + rect.width, source.cols, kRightEdgeGrid);
    cv::Mat result(rect.size(), CV_8UC3);
    CFilter filter;
    filter.params = params;
    filter.running.store(1, std::memory_order_relaxed);
    try {
        for (const StripSpec& s : SplitIntoStrips(source.rows, threads)) {
            const RowSpan keep = OwnedStripRows(s.rowCount, s.overlap, s.firstStrip);
            for (const PieceWindow& p : PieceWindows(s.rowCount)) {
                // Image rows this working image keeps inside rect.
                const int first = std::max({s.firstRow + std::max(p.ownFirst, keep.first), rect.y});
                const int end =
                    std::min({s.firstRow + std::min(p.ownEnd, keep.end), rect.y + rect.height});
                if (first >= end) continue;
                const int top = s.firstRow + p.srcFirst;  // image row at working row 60
                const RowSpan rows = Window(first - top, end - top, p.srcRows, kPyramidGrid);
                const int margin = rows.end == p.srcRows ? p.workRows - kWorkingOffset - p.srcRows
                                                         : kCutMarginRows;
                const cv::Rect window(cols.first, top + rows.first, cols.end - cols.first,
                                      rows.end - rows.first);
                const cv::Mat input = source(window);
                cv::Mat filtered(input.size(), CV_8UC3);
                const int own = first - window.y;
                FilterWindow(filter, input, filtered, kWorkingOffset + window.height + margin, own,
                             own + end - first);
                filtered(cv::Rect(rect.x - window.x, own, rect.width, end - first))
                    .copyTo(result.rowRange(first - rect.y, end - rect.y));
            }
        }
    } catch (const std::exception& e) {
        return fail(FailureOf(e));
    }
    out = result;
    return true;
}

}  // namespace veltane
