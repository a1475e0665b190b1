// SPDX-License-Identifier: GPL-3.0-or-later
// The noise estimator: quietest block per brightness class, four pyramid bands, patch knots.
#include "engine/c_estimator.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "engine/noise_params.h"

namespace veltane {

namespace {

constexpr int kBlockSize = 40;
constexpr int kBlockStride = 10;
constexpr int kPatchStride = 2;
constexpr double kNoBlock = 1000000000.0;

// Six sums per cell: channel sums 0..2, then sums of squares 0..2.
constexpr int kSums = 6;

double MixedDeviation(const double sd[3]) {
    const double peak = std::max({sd[0], sd[1], sd[2]});
    return (6.0 * sd[0] + sd[1] + sd[2] + 8.0 * peak) / 16.0;
}

}  // namespace

BlockSurvey::BlockSurvey() {
    std::fill(std::begin(best), std::end(best), kNoBlock);
}

// ---------------------------------------------------------------------------------------
// Fast statistics

GridSums::GridSums(const cv::Mat& image, int cell, int span)
    : m_image(image),
      m_cell(cell),
      m_span(span),
      m_cellCols(image.cols / cell),
      m_cellRows(image.rows / cell),
      m_ring(static_cast<size_t>(span) * std::max(m_cellCols, 0) * kSums),
      m_column(static_cast<size_t>(std::max(m_cellCols, 0)) * kSums) {}

void GridSums::LoadCellRow(int cellRow, int32_t* dst) const {
    std::fill(dst, dst + static_cast<size_t>(m_cellCols) * kSums, 0);
    const int x1 = m_cellCols * m_cell;
    for (int r = 0; r < m_cell; ++r) {
        const uchar* p = m_image.ptr<uchar>(cellRow * m_cell + r);
        int32_t* d = dst;
        for (int x0 = 0; x0 < x1; x0 += m_cell, d += kSums) {
            int32_t s0 = 0, s1 = 0, s2 = 0, q0 = 0, q1 = 0, q2 = 0;
            for (const uchar* e = p + 3 * m_cell; p < e; p += 3) {
                const int32_t a = p[0], b = p[1], c = p[2];
                s0 += a; s1 += b; s2 += c;
                q0 += a * a; q1 += b * b; q2 += c * c;
            }
            d[0] += s0; d[1] += s1; d[2] += s2;
            d[3] += q0; d[4] += q1; d[5] += q2;
        }
    }
}

void GridSums::SeekRow(int j) {
    const size_t rowLen = static_cast<size_t>(m_cellCols) * kSums;
    if (m_row < 0 || j != m_row + 1) {
        // Fresh start: load the span cell rows of window row j.
        std::fill(m_column.begin(), m_column.end(), 0);
        for (int r = 0; r < m_span; ++r) {
            int32_t* slot = m_ring.data() + static_cast<size_t>((j + r) % m_span) * rowLen;
            LoadCellRow(j + r, slot);
            for (size_t k = 0; k < rowLen; ++k) m_column[k] += slot[k];
        }
    } else {
        // The cell row leaving the window and the one entering it share a ring slot.
        int32_t* slot = m_ring.data() + static_cast<size_t>((j + m_span - 1) % m_span) * rowLen;
        for (size_t k = 0; k < rowLen; ++k) m_column[k] -= slot[k];
        LoadCellRow(j + m_span - 1, slot);
        for (size_t k = 0; k < rowLen; ++k) m_column[k] += slot[k];
    }
    m_row = j;
}

void GridSums::WindowSums(int i, int32_t s[3], int32_t sq[3]) const {
    const int32_t* c = m_column.data() + static_cast<size_t>(i) * kSums;
    int32_t t[kSums] = {};
    for (int k = 0; k < m_span; ++k, c += kSums)
        for (int v = 0; v < kSums; ++v) t[v] += c[v];
    for (int ch = 0; ch < 3; ++ch) {
        s[ch] = t[ch];
        sq[ch] = t[3 + ch];
    }
}

int32_t GridSums::CellY(int r, int c) const {
    const size_t rowLen = static_cast<size_t>(m_cellCols) * kSums;
    return m_ring[static_cast<size_t>((m_row + r) % m_span) * rowLen + static_cast<size_t>(c) * kSums];
}

void MeanStdDevFromSums(const int32_t s[3], const int32_t sq[3], int n, double mean[3],
                        double sd[3]) {
    const double scale = 1.0 / n;
    for (int ch = 0; ch < 3; ++ch) {
        mean[ch] = s[ch] * scale;
        sd[ch] = std::sqrt(std::max(sq[ch] * scale - mean[ch] * mean[ch], 0.0));
    }
}

// ---------------------------------------------------------------------------------------
// Small kernels of the band analysis

double BlockNoise(const cv::Mat& L, int s) {
    if (s <= 0) return 0.0;
    const int mx = L.cols / s, my = L.rows / s;
    if (mx == 0 || my == 0) return 0.0;
    double sum = 0.0;
    for (int r = 0; r < my; ++r) {
        for (int t = 0; t < mx; ++t) {
            cv::Scalar mean, dev;
            cv::meanStdDev(L(cv::Rect(t * s, r * s, s, s)), mean, dev);
            const double sd[3] = {dev[0], dev[1], dev[2]};
            sum += MixedDeviation(sd);
        }
    }
    return std::trunc(sum / mx / my * 100.0) * 0.01;
}

void Downscale2x(const cv::Mat& S, cv::Mat& D) {
    if (S.type() != CV_8UC3 || D.type() != CV_8UC3) return;
    const int w = S.cols, h = S.rows, W2 = D.cols, H2 = D.rows;
    if (2 * W2 > w || 2 * H2 > h || W2 == 0 || H2 == 0) return;
    // Column sums of the five rows, three channels, for columns 0 .. 2*W2.
    std::vector<int> col(static_cast<size_t>(w) * 3);
    for (int j = 0; j < H2; ++j) {
        int rows[5] = {2 * j - 2, 2 * j - 1, 2 * j, 2 * j + 1, 2 * j + 2};
        if (2 * j - 2 < 0) rows[0] = rows[1] = 2 * j;
        if (2 * j + 2 > h - 1) rows[3] = rows[4] = 2 * j;
        std::fill(col.begin(), col.end(), 0);
        for (int r : rows) {
            const uchar* p = S.ptr<uchar>(r);
            for (int k = 0; k < w * 3; ++k) col[k] += p[k];
        }
        uchar* d = D.ptr<uchar>(j);
        auto colSum = [&](int c, int ch) { return col[std::max(c, 0) * 3 + ch]; };
        for (int x = 0; x <= W2 - 2; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                int sum = 0;
                for (int c = 2 * x - 2; c <= 2 * x + 2; ++c) sum += colSum(c, ch);
                d[x * 3 + ch] = static_cast<uchar>(sum / 25);
            }
        }
        const int x = W2 - 1;
        for (int ch = 0; ch < 3; ++ch) {
            const int sum = colSum(2 * W2 - 4, ch) + colSum(2 * W2 - 3, ch) + colSum(2 * W2 - 2, ch);
            d[x * 3 + ch] = static_cast<uchar>(sum / 15);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The estimator

CEstimator::~CEstimator() {
    // Run must not outlive the derived object it belongs to.
    StopWorker(*this);
}

void CEstimator::Run() {
    try {
        if (target != nullptr) Estimate();
    } catch (...) {
        // No working memory (or another failure): the block is incomplete, the run failed.
        failed.store(true, std::memory_order_release);
    }
    FinishProgress();
    Rest();
    target = nullptr;
}

void CEstimator::SurveyBlocks(double threshold, BlockSurvey& survey) {
    const cv::Mat& I = input;
    const int nx = 4 * I.cols / kBlockSize - 3;
    const int ny = 4 * I.rows / kBlockSize - 3;
    if (nx <= 0 || ny <= 0) return;
    const int step = std::max(ny / 8, 1);
    GridSums sums(I, kBlockStride, kBlockSize / kBlockStride);
    for (int j = 0; j < ny; ++j) {
        sums.SeekRow(j);
        for (int i = 0; i < nx; ++i) {
            int32_t s[3], sq[3];
            double mean[3], sd[3];
            sums.WindowSums(i, s, sq);
            MeanStdDevFromSums(s, sq, kBlockSize * kBlockSize, mean, sd);
            if (sd[0] > threshold) continue;
            const double score = (6.0 * sd[0] + sd[1] + sd[2]) / 8.0;
            const int k = (static_cast<int>(mean[0] + 0.5) + 8) >> 4;
            ++survey.count[k];
            if (score < survey.best[k]) {
                survey.best[k] = score;
                survey.bestRect[k] =
                    cv::Rect(i * kBlockStride, j * kBlockStride, kBlockSize, kBlockSize);
            }
        }
        if (j % step == 0) AddProgress(5);
    }
}

bool CEstimator::MeasureBands(const BlockSurvey& survey, double bandNoise[4]) const {
    double A[4] = {0, 0, 0, 0};
    double W = 0;
    cv::Mat L0(kBlockSize, kBlockSize, CV_8UC3), L1(20, 20, CV_8UC3), L2(10, 10, CV_8UC3),
        L3(5, 5, CV_8UC3);
    for (int k = 0; k < kBlockClasses; ++k) {
        if (survey.count[k] <= 0) continue;
        input(survey.bestRect[k]).copyTo(L0);
        Downscale2x(L0, L1);
        Downscale2x(L1, L2);
        Downscale2x(L2, L3);
        const double n = survey.count[k];
        A[0] += n * BlockNoise(L0, 16);
        A[1] += n * BlockNoise(L1, 8);
        A[2] += n * BlockNoise(L2, 4);
        A[3] += n * BlockNoise(L3, 2);
        W += n;
    }
    if (W == 0) return false;
    for (int b = 0; b < 4; ++b) bandNoise[b] = A[b] / W;
    return true;
}

void CEstimator::SurveyPatches(double level, KnotSums& knots) {
    const cv::Mat& I = input;
    const int w = I.cols, h = I.rows;
    if (w <= 4 || h <= 4) return;
    const int rowStep = std::max((h - 4) / 8, 1);
    GridSums sums(I, kPatchStride, 2);
    for (int y = 0; y < h - 4; y += kPatchStride) {
        sums.SeekRow(y / kPatchStride);
        for (int x = 0; x < w - 4; x += kPatchStride) {
            const int c = x / kPatchStride;
            const int32_t q0 = sums.CellY(0, c), q1 = sums.CellY(0, c + 1);
            const int32_t q2 = sums.CellY(1, c), q3 = sums.CellY(1, c + 1);
            const int range = std::max({q0, q1, q2, q3}) - std::min({q0, q1, q2, q3});
            if (range >= level) continue;
            int32_t s[3], sq[3];
            double mean[3], sd[3];
            sums.WindowSums(c, s, sq);
            MeanStdDevFromSums(s, sq, 16, mean, sd);
            const double v = MixedDeviation(sd);
            if (v > level || v < 0.02 * level) continue;
            const double m = mean[0] / 32.0;
            const int lo = static_cast<int>(m);
            const int hi = static_cast<int>((mean[0] + 31.0) / 32.0);
            const double wlo = hi - m;
            const double whi = 1.0 - wlo;
            knots.noiseSum[lo] += wlo * v;
            knots.weightSum[lo] += wlo;
            knots.noiseSum[hi] += whi * v;
            knots.weightSum[hi] += whi;
        }
        if (y % rowStep < 2) AddProgress(5);
    }
}

void CEstimator::NormaliseLumaFactors(KnotSums k, double lumaFactor[kEstimatorKnots]) {
    double* n = k.noiseSum;
    double* wt = k.weightSum;
    for (int i = 1; i <= 7; ++i) {
        if (n[i - 1] == 0) {
            n[i - 1] = n[i];
            wt[i - 1] = wt[i];
        }
        if (n[i + 1] == 0) {
            n[i + 1] = n[i];
            wt[i + 1] = wt[i];
        }
    }
    double r[kEstimatorKnots];
    for (int i = 0; i < kEstimatorKnots; ++i) {
        const int nb = i <= 3 ? i + 1 : i - 1;
        const double a = (n[i] + 0.5 * n[nb]) / 1.5;
        const double b = (wt[i] + 0.5 * wt[nb]) / 1.5;
        r[i] = (a + 0.1) / (b + 0.1);
    }
    double sum = 0.5 * r[0];
    for (int i = 1; i < kEstimatorKnots; ++i) sum += r[i];
    const double F = sum / 9.0 + 0.1;
    for (int i = 0; i < kEstimatorKnots; ++i) lumaFactor[i] = (r[i] + 0.1) / F;
}

void CEstimator::Estimate() {
    NoiseParams* P = target;
    if (P == nullptr) return;
    P->Reset();
    measured = false;
    const bool usable = input.type() == CV_8UC3 && input.cols >= kBlockSize &&
                        input.rows >= kBlockSize;
    BlockSurvey survey;
    if (usable) {
        cv::Scalar mean, dev;
        cv::meanStdDev(input, mean, dev);
        SurveyBlocks(1.2 * dev[0], survey);
    }
    progress.store(40, std::memory_order_relaxed);
    double bands[4];
    // Without a qualifying block the reset profile stays: finite, positive levels that
    // the curves and the filter can use.
    const bool haveBands = usable && MeasureBands(survey, bands);
    progress.store(45, std::memory_order_relaxed);
    if (haveBands) {
        std::copy(bands, bands + 4, P->bandNoise);
        KnotSums knots;
        SurveyPatches(P->bandNoise[0], knots);
        NormaliseLumaFactors(knots, P->lumaFactor);
        measured = true;
    }
    progress.store(98, std::memory_order_relaxed);
    P->BuildBandCurves();
}

}  // namespace veltane
