// SPDX-License-Identifier: GPL-3.0-or-later
// The noise estimator: measures band levels and luminance factors of a YCrCb image.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/cpm_thread.h"

namespace veltane {

struct NoiseParams;

constexpr int kBlockClasses = 17;   // one per 16 levels of mean luminance
constexpr int kEstimatorKnots = 9;  // luminance 0, 32, ..., 256

// Quietest qualifying 40 x 40 block of each brightness class.
struct BlockSurvey {
    int count[kBlockClasses] = {};
    double best[kBlockClasses];
    cv::Rect bestRect[kBlockClasses];
    BlockSurvey();
};

// Patch noise gathered at the luminance knots.
struct KnotSums {
    double noiseSum[kEstimatorKnots] = {};
    double weightSum[kEstimatorKnots] = {};
};

// The rows of the estimator's image in YCrCb: the image's own, or, for a BGR image, each row
// converted as it is asked for into a ring of `ringRows` rows (the last `ringRows` distinct
// rows asked for stay valid). One reader per thread.
class YCrCbRows {
public:
    YCrCbRows(const cv::Mat& image, bool fromBgr, int ringRows);
    const uchar* Row(int y);

private:
    const cv::Mat& m_image;
    bool m_convert;
    int m_ringRows;
    std::vector<uchar> m_ring;
    std::vector<int> m_held;  // the image row in each slot, -1 for none
};

// The worker that measures an image's noise.
class CEstimator : public CPMThread {
public:
    CEstimator() = default;
    ~CEstimator() override;

    // Estimate when target is set; then progress 100 and target cleared.
    void Run() override;
    // Fills target from input (8-bit, 3 channels, Y Cr Cb).
    void Estimate();

    // The steps of Estimate, on input; exposed so they can be checked one by one.
    void SurveyBlocks(double threshold, BlockSurvey& survey);
    // False when no block qualified (the band levels would be 0/0).
    bool MeasureBands(const BlockSurvey& survey, double bandNoise[4]) const;
    void SurveyPatches(double level, KnotSums& knots);
    static void NormaliseLumaFactors(KnotSums knots, double lumaFactor[kEstimatorKnots]);

    NoiseParams* target = nullptr;  // the block to fill
    // The input is 8-bit BGR instead, read in YCrCb row by row: the same profile without a whole
    // converted copy of the image.
    bool inputIsBgr = false;
    // Threads the surveys may use, the owner's thread setting (values outside 1..32 are used
    // as the nearest); Estimate raises it to the processors the process leaves idle
    // (SurveyWorkers). The result is the same bit for bit whatever the count.
    int threadCount = 1;
    // False after an estimation that found no measurable block (image under 40 pixels
    // either way, or no block flat enough); the block then keeps the reset profile.
    bool measured = false;

private:
    int SurveyThreads() const { return m_surveyThreads > 0 ? m_surveyThreads : threadCount; }
    int m_surveyThreads = 0;  // during Estimate
};

// Population deviation of channel 0 over the whole of an 8-bit 3-channel image, as
// OpenCV's meanStdDev gives it, from exact sums gathered on up to `threads` threads; of its
// YCrCb form when `fromBgr`.
double LumaDeviation(const cv::Mat& image, int threads, bool fromBgr = false);
// Mean block noise of L measured on s x s blocks, cut to two decimals.
double BlockNoise(const cv::Mat& L, int s);
// Half-size 5x5 box reduction; writes nothing when D is more than half of S.
void Downscale2x(const cv::Mat& S, cv::Mat& D);

// Per-channel sums over square windows of span x span cells of cell x cell pixels, moving
// a cell at a time, for an 8-bit 3-channel image. Each pixel is added once into its cell,
// each cell row once into a running column total, so the cost per pixel is constant
// however many windows overlap it. The sums are exact integers.
class GridSums {
public:
    // fromBgr: the sums of the image's YCrCb form.
    GridSums(const cv::Mat& image, int cell, int span, bool fromBgr = false);

    int WindowColumns() const { return m_cellCols - m_span + 1; }
    int WindowRows() const { return m_cellRows - m_span + 1; }
    // Moves to window row j; visiting rows in order (j, j + 1, ...) loads one cell row each.
    void SeekRow(int j);
    // Sums and sums of squares of the three channels over window i of the current row.
    void WindowSums(int i, int32_t s[3], int32_t sq[3]) const;
    // Channel-0 sum of cell (column c, row r of the current window row, 0 <= r < span).
    int32_t CellY(int r, int c) const;
    // Column totals over the current window row's cell rows: channel sums 0..2, then squares.
    const int32_t* ColumnTotals(int k) const {
        return m_column.data() + static_cast<size_t>(k) * m_cellCols;
    }

private:
    void LoadCellRow(int cellRow, int32_t* dst);

    YCrCbRows m_image;
    int m_cell, m_span, m_cellCols, m_cellRows;
    int m_row = -1;
    std::vector<int32_t> m_ring;       // span cell rows, each 6 planes of cell sums
    std::vector<int32_t> m_column;     // 6 planes: per cell column, the sums over the span rows
    std::vector<int32_t> m_pixels;     // 6 planes: per pixel column, the sums over a cell row
    std::vector<const uchar*> m_rows;  // the image rows of that cell row
};

// Mean and population deviation from exact sums over n pixels, formed as OpenCV's
// meanStdDev forms them for 8-bit data: multiplying by 1/n, so the last bit agrees too.
void MeanStdDevFromSums(const int32_t s[3], const int32_t sq[3], int n, double mean[3],
                        double sd[3]);

}  // namespace veltane
