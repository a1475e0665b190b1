// SPDX-License-Identifier: GPL-3.0-or-later
// The denoise filter: driver, three-level pyramid and non-local means level pass.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "engine/cpm_thread.h"

namespace veltane {

struct NoiseParams;

// The input sits 60 pixels in from the top and left of the working image (two margin steps
// of 7 * 4 + 2 at the coarsest of three levels).
constexpr int kWorkingOffset = 60;
// At least 52 columns on the right, so the coarsest level keeps 13: its unfiltered border
// columns and truncated patch windows must never reach an owned pixel.
constexpr int kWorkingExtraWidth = 112;
constexpr int kWorkingExtraHeight = 90;
constexpr int kWidthUnit = 64;
// From this height on the driver filters in three pieces.
constexpr int kPieceRows = 512;

// The smallest multiple of 64 that is at least width + 112.
int WorkingWidth(int width);

struct PieceHeights {
    int h[3];
};
// trunc(0.53 H), trunc(0.29 H) and the rest, in double precision.
PieceHeights SplitIntoPieces(int height);

// One working image of a strip filter: strip rows srcFirst..srcFirst+srcRows-1 placed at working
// row 60 of an image workRows high, of which it keeps strip rows ownFirst..ownEnd-1.
struct PieceWindow {
    int srcFirst;
    int srcRows;
    int workRows;
    int ownFirst;
    int ownEnd;
};
// The working images a strip of `height` rows is filtered in (one below 512 rows, else three).
std::vector<PieceWindow> PieceWindows(int height);

struct RowSpan {
    int first;
    int end;
};
// The rows of a strip of `height` rows that a filter with this overlap code writes.
RowSpan OwnedStripRows(int height, int overlap, bool firstStrip);

// Whether the bytes of a's rows and b's rows overlap (filtering in place needs a copy).
bool SharesStorage(const cv::Mat& a, const cv::Mat& b);

class CFilter;
// Filters input as one working image workRows high (input at row and column 60) and writes
// rows ownFirst..ownEnd-1 of output, amounts applied. The filter's params and running flag
// must be set. Throws what the working images' allocation throws.
void FilterWindow(CFilter& filter, const cv::Mat& input, cv::Mat& output, int workRows,
                  int ownFirst, int ownEnd);

// The worker that denoises an image or one strip of it.
class CFilter : public CPMThread {
public:
    CFilter() = default;
    ~CFilter() override;

    // Denoise(input, output, params, overlap, false); then progress 100.
    void Run() override;

    // input and output: 8-bit BGR of the same size; output may be a header over shared storage
    // of which this call writes only the rows the overlap code gives it.
    void Denoise(const cv::Mat& input, cv::Mat& output, const NoiseParams* params, int overlap,
                 bool manageRunning);
    // One pyramid level: I is consumed as scratch, O receives the level's result.
    void DenoiseLevel(cv::Mat& I, cv::Mat& O, int d, int share);
    // Non-local means over a 5x5 search window with 7x7 patches, on packed Y/Cr/Cb rows.
    void NlmPass(const cv::Mat& I, cv::Mat& O, const double* curve, int share);
    // Sharpens O's luminance from the single-channel plane Yp.
    void EnhanceDetail(const cv::Mat& Yp, cv::Mat& O);

    const NoiseParams* params = nullptr;
    // Filtering a strip in place (output over input): copies of the strip's rows outside the
    // ones it owns, first the rows above them, then those below, taken before any neighbour
    // could overwrite them. Empty otherwise.
    cv::Mat savedRows;
    int levels = 3;
    int overlap = 0;
    bool firstStrip = false;
    // For tests: when 0 or more, every level's pixels that no step defines (the border columns
    // of the level pass, the border rows and columns of the rebuild) receive bytes drawn from
    // this seed instead of what the storage happened to hold, standing in for another scratch
    // layout. No owned pixel may change with it.
    int scratchFillSeed = -1;
};

// H(i, j) = F(2i, 2j).
void Decimate(const cv::Mat& F, cv::Mat& H);
// Rebuilds Fo from the filtered coarse level Cs and Fo's own detail, using S as scratch.
// Cs may lie inside S's storage at or beyond byte 3 * stride * h / 4 (the pyramid's layout).
// scratchSeed: see CFilter::scratchFillSeed.
void Reconstruct(const cv::Mat& Cs, cv::Mat& Fo, cv::Mat& S, int thr, int scratchSeed = -1);

// Mean of the 256 values of a band curve, summed left to right; a value that is not finite
// counts as 0.
double CurveMean(const double* curve);

// Fills the bytes of m inside rect with a fixed pseudo-random pattern drawn from seed.
void FillScratch(cv::Mat& m, const cv::Rect& rect, int seed);

}  // namespace veltane
