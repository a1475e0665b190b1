// SPDX-License-Identifier: GPL-3.0-or-later
// The filter driver: YCrCb working images with constant margins, the pyramid, the rows this
// call owns back to BGR, and the user's luminance and chrominance amounts.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/c_filter.h"
#include "engine/large_images.h"
#include "engine/noise_params.h"
#include "engine/pyramid_simd.h"
#include "engine/ycrcb_rows.h"

namespace veltane {
namespace {

constexpr int kMarginFill = 128;
constexpr int kPieceContext = 30;  // rows each piece reads beyond an inner seam
constexpr int kSinglePieceShare = 90;

struct Piece {
    int progressAtStart;
    int share;
};
constexpr Piece kPieces[3] = {{2, 45}, {49, 26}, {75, 23}};

// The working images of one call. The first piece is the tallest, so the pair allocated for it
// serves the others too: no more memory at the peak, and no fresh pages to fault in per piece.
class WorkImages {
public:
    // A and B of rows x width working pixels, packed rows; reuses the block when it fits.
    void Reserve(int rows, int width) {
        const size_t step = size_t(width) * 3;
        if (m_block.empty() || 2 * step * size_t(rows) > m_block.total() * m_block.elemSize()) {
            m_block.release();
            m_block = LargeImage(2 * rows, width, CV_8UC3);
        }
        a = cv::Mat(rows, width, CV_8UC3, m_block.data, step);
        b = cv::Mat(rows, width, CV_8UC3, m_block.data + step * size_t(rows), step);
    }
    cv::Mat a;
    cv::Mat b;

private:
    cv::Mat m_block;
};

// Sets every pixel of m outside inner to the margin value.
void FillAround(cv::Mat& m, const cv::Rect& inner) {
    const cv::Scalar fill = cv::Scalar::all(kMarginFill);
    m.rowRange(0, inner.y).setTo(fill);
    m.rowRange(inner.y + inner.height, m.rows).setTo(fill);
    cv::Mat band = m.rowRange(inner.y, inner.y + inner.height);
    band.colRange(0, inner.x).setTo(fill);
    band.colRange(inner.x + inner.width, m.cols).setTo(fill);
}

// The rows a filter reads, by input row: the input's own, except where filtering in place would
// overwrite a row before its last reader: rows beyond the owned ones (a neighbouring strip
// writes them) come from the copies the owner took before any strip ran, and the context rows
// above each later piece (the piece before writes them) from copies taken here first.
class InputRows {
public:
    InputRows(const cv::Mat& input, const cv::Mat& output, const RowSpan& owned,
              const cv::Mat& savedRows, const std::vector<PieceWindow>& windows)
        : m_rows(input.rows), m_cols(input.cols), m_inPlace(SharesStorage(input, output)) {
        for (int y = 0; y < input.rows; ++y) m_rows[y] = input.ptr<uint8_t>(y);
        if (!m_inPlace) return;
        if (savedRows.rows == input.rows - (owned.end - owned.first)) {
            for (int y = 0; y < owned.first; ++y) m_rows[y] = savedRows.ptr<uint8_t>(y);
            for (int y = owned.end; y < input.rows; ++y)
                m_rows[y] = savedRows.ptr<uint8_t>(owned.first + y - owned.end);
        }
        std::vector<int> seamRows;
        for (size_t i = 1; i < windows.size(); ++i)
            for (int y = std::max(windows[i].srcFirst, owned.first);
                 y < std::min(windows[i].ownFirst, owned.end); ++y)
                seamRows.push_back(y);
        if (seamRows.empty()) return;
        m_seams.create(int(seamRows.size()), input.cols, CV_8UC3);
        for (size_t k = 0; k < seamRows.size(); ++k) {
            uint8_t* copy = m_seams.ptr<uint8_t>(int(k));
            std::memcpy(copy, m_rows[seamRows[k]], size_t(input.cols) * 3);
            m_rows[seamRows[k]] = copy;
        }
    }
    const uint8_t* operator[](int y) const { return m_rows[y]; }
    int Cols() const { return m_cols; }
    // Whether an output row is the input row itself.
    bool InPlace() const { return m_inPlace; }

private:
    std::vector<const uint8_t*> m_rows;
    int m_cols;
    bool m_inPlace;
    cv::Mat m_seams;
};

// The blend of pyr::MixPixel over a row; the vector rows for amounts of 0..100.
void MixRow(const uint8_t* in, uint8_t* out, int cols, int lumaPercent, int chromaPercent) {
    const int64_t lm = int64_t{lumaPercent} * 16384 / 100;
    const int64_t cm = int64_t{chromaPercent} * 512 / 100;
    const bool ordinary =
        lumaPercent >= 0 && lumaPercent <= 100 && chromaPercent >= 0 && chromaPercent <= 100;
    if (ordinary) {
        pyr::MixRow(in, out, cols, int32_t(lm), int32_t(cm));
    } else {
        for (int x = 0; x < cols; ++x) pyr::MixPixel<int64_t>(in + 3 * x, out + 3 * x, lm, cm);
    }
}

// Filters input rows srcFirst..srcFirst+srcRows-1, placed at row and column 60 of working
// images workRows high, and writes the rebuilt rows bFirst.. of B, back in BGR and blended with
// the input by the user's amounts, into output rows outFirst..outFirst+outRows-1.
void FilterPiece(CFilter& filter, const InputRows& input, cv::Mat& output, WorkImages& work,
                 int workRows, int srcFirst, int srcRows, int share, int bFirst, int outFirst,
                 int outRows) {
    const int width = input.Cols();
    const int workWidth = WorkingWidth(width);
    work.Reserve(workRows, workWidth);
    cv::Mat A = work.a;
    cv::Mat B = work.b;
    B.setTo(cv::Scalar::all(kMarginFill));
    // The colour conversion writes the inner rectangle; only the margins need the fill.
    const cv::Rect inner(kWorkingOffset, kWorkingOffset, width, srcRows);
    FillAround(A, inner);
    for (int y = 0; y < srcRows; ++y)
        BgrToYCrCbRow(input[srcFirst + y], A.ptr<uint8_t>(kWorkingOffset + y, kWorkingOffset),
                      width);

    filter.DenoiseLevel(A, B, 0, share);

    if (outRows <= 0) return;
    const int luma = filter.params->settings[lumaAmount];
    const int chroma = filter.params->settings[chromaAmount];
    // In place, the input row is still needed for the blend: the result waits in A's first row,
    // free once the level is done.
    for (int y = 0; y < outRows; ++y) {
        uint8_t* out = output.ptr<uint8_t>(outFirst + y);
        uint8_t* mixed = input.InPlace() ? A.ptr<uint8_t>(0) : out;
        YCrCbToBgrRow(B.ptr<uint8_t>(bFirst + y, kWorkingOffset), mixed, width);
        MixRow(input[outFirst + y], mixed, width, luma, chroma);
        if (mixed != out) std::memcpy(out, mixed, size_t(width) * 3);
    }
}

// The pyramid over the whole input (one piece below 512 rows, else three), writing the owned
// rows keepFrom..keepTo-1 of output.
void FilterOwnedRows(CFilter& filter, const cv::Mat& in, cv::Mat& output, int keepFrom,
                     int keepTo) {
    const std::vector<PieceWindow> windows = PieceWindows(in.rows);
    const InputRows rows(in, output, {keepFrom, keepTo}, filter.savedRows, windows);
    const bool single = windows.size() == 1;
    WorkImages work;
    for (size_t i = 0; i < windows.size(); ++i) {
        if (!single && filter.running.load(std::memory_order_relaxed) == 0) break;
        const PieceWindow& w = windows[i];
        filter.progress.store(single ? 5 : kPieces[i].progressAtStart, std::memory_order_relaxed);
        const int outFirst = std::max(w.ownFirst, keepFrom);
        const int outEnd = std::min(w.ownEnd, keepTo);
        // Rows of context above the piece's own first row sit between the margin and it.
        const int context = w.ownFirst - w.srcFirst;
        FilterPiece(filter, rows, output, work, w.workRows, w.srcFirst, w.srcRows,
                    single ? kSinglePieceShare : kPieces[i].share,
                    kWorkingOffset + context + (outFirst - w.ownFirst), outFirst,
                    outEnd - outFirst);
    }
    filter.progress.store(single ? 95 : 99, std::memory_order_relaxed);
}

}  // namespace

bool SharesStorage(const cv::Mat& a, const cv::Mat& b) {
    const uint8_t* aEnd = a.data + a.step * (a.rows - 1) + a.cols * a.elemSize();
    const uint8_t* bEnd = b.data + b.step * (b.rows - 1) + b.cols * b.elemSize();
    return a.data < bEnd && b.data < aEnd;
}

int WorkingWidth(int width) {
    return (width + kWorkingExtraWidth + kWidthUnit - 1) / kWidthUnit * kWidthUnit;
}

PieceHeights SplitIntoPieces(int height) {
    PieceHeights p{};
    p.h[0] = static_cast<int>(0.53 * height);
    p.h[1] = static_cast<int>(0.29 * height);
    p.h[2] = height - p.h[0] - p.h[1];
    return p;
}

std::vector<PieceWindow> PieceWindows(int height) {
    if (height < kPieceRows)
        return {PieceWindow{0, height, height + kWorkingExtraHeight, 0, height}};
    const PieceHeights ph = SplitIntoPieces(height);
    std::vector<PieceWindow> windows;
    int start = 0;
    for (int i = 0; i < 3; ++i) {
        const int context = i == 0 ? 0 : kPieceContext;
        const int srcFirst = start - context;
        const int srcRows = std::min(height, start + ph.h[i] + kPieceContext) - srcFirst;
        windows.push_back(
            {srcFirst, srcRows, ph.h[i] + kWorkingExtraHeight + context, start, start + ph.h[i]});
        start += ph.h[i];
    }
    return windows;
}

RowSpan OwnedStripRows(int height, int overlap, bool firstStrip) {
    const int a = std::abs(overlap);
    int keepFrom = 0;
    int keepTo = height;
    if (overlap > 0) {
        keepFrom = firstStrip ? 0 : a;
        keepTo = height - a;
    } else if (overlap < 0) {
        keepFrom = a;
    }
    keepFrom = std::clamp(keepFrom, 0, height);
    return {keepFrom, std::clamp(keepTo, keepFrom, height)};
}

void FilterWindow(CFilter& filter, const cv::Mat& input, cv::Mat& output, int workRows,
                  int ownFirst, int ownEnd) {
    const std::vector<PieceWindow> one = {{0, input.rows, workRows, 0, input.rows}};
    const InputRows rows(input, output, {ownFirst, ownEnd}, cv::Mat(), one);
    WorkImages work;
    FilterPiece(filter, rows, output, work, workRows, 0, input.rows, kSinglePieceShare,
                kWorkingOffset + ownFirst, ownFirst, ownEnd - ownFirst);
}

CFilter::~CFilter() { StopWorker(*this); }

void CFilter::Run() {
    Denoise(input, output, params, overlap, false);
    FinishProgress();
}

void CFilter::Denoise(const cv::Mat& inputImage, cv::Mat& outputImage, const NoiseParams* block,
                      int overlapCode, bool manageRunning) {
    params = block;
    failed.store(false, std::memory_order_relaxed);
    if (manageRunning) running.store(1, std::memory_order_relaxed);

    const bool usable = block != nullptr && inputImage.type() == CV_8UC3 && !inputImage.empty() &&
                        outputImage.type() == CV_8UC3 && outputImage.size() == inputImage.size();
    if (usable) {
        const RowSpan owned = OwnedStripRows(inputImage.rows, overlapCode, firstStrip);
        const int keepFrom = owned.first;
        const int keepTo = owned.end;

        try {
            FilterOwnedRows(*this, inputImage, outputImage, keepFrom, keepTo);
        } catch (const std::exception&) {
            // No working images to be had: the owned rows are incomplete, and the owner must
            // learn that rather than take them for a result.
            failed.store(true, std::memory_order_release);
            progress.store(99, std::memory_order_relaxed);
        }
    }

    if (manageRunning) running.store(0, std::memory_order_relaxed);
}

}  // namespace veltane
