// SPDX-License-Identifier: GPL-3.0-or-later
// The noise estimator: quietest block per brightness class, four pyramid bands, patch knots.
#include "engine/c_estimator.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "engine/band_workers.h"
#include "engine/estimator_simd.h"
#include "engine/noise_params.h"
#include "engine/processor_count.h"
#include "engine/ycrcb_rows.h"

namespace veltane {

namespace {

constexpr int kBlockSize = 40;
constexpr int kBlockStride = 10;
constexpr int kPatchStride = 2;
constexpr double kNoBlock = 1000000000.0;

using est::kSums;

// Below these, another thread costs more than it saves.
constexpr int kMinLumaRows = 64;
constexpr int kMinBlockRows = 8;   // window rows, 10 pixel rows apart
constexpr int kMinPatchRows = 16;  // patch rows, 2 pixel rows apart
// Patch rows per round: the accepted patches of a round wait in memory for the in-order sum.
constexpr int kPatchRowsPerRound = 256;

// How many parts `rows` rows make on at most `threads` threads (the owner's rule: 1..32).
int PartCount(int rows, int threads, int minRows) {
    const int n = std::clamp(threads, 1, kMaxWorkers);
    return std::clamp(rows / std::max(minRows, 1), 1, n);
}

// part(k, first, last) for `parts` consecutive slices of [0, rows); a slice whose thread cannot
// start is done by one that did. The first failure is rethrown once every part has ended.
template <class Part>
void ForEachPart(int rows, int parts, const Part& part) {
    auto first = [&](int k) { return static_cast<int>(static_cast<int64_t>(rows) * k / parts); };
    RunBands(parts, parts, [&](int k, int) { part(k, first(k), first(k + 1)); });
}

double MixedDeviation(const double sd[3]) {
    const double peak = std::max({sd[0], sd[1], sd[2]});
    return (6.0 * sd[0] + sd[1] + sd[2] + 8.0 * peak) / 16.0;
}

}  // namespace

BlockSurvey::BlockSurvey() { std::fill(std::begin(best), std::end(best), kNoBlock); }

// ---------------------------------------------------------------------------------------
// Fast statistics

YCrCbRows::YCrCbRows(const cv::Mat& image, bool fromBgr, int ringRows)
    : m_image(image), m_convert(fromBgr), m_ringRows(std::max(ringRows, 1)) {
    if (!m_convert) return;
    m_ring.resize(static_cast<size_t>(m_ringRows) * image.cols * 3);
    m_held.assign(m_ringRows, -1);
}

const uchar* YCrCbRows::Row(int y) {
    if (!m_convert) return m_image.ptr<uchar>(y);
    const int slot = y % m_ringRows;
    uchar* row = m_ring.data() + static_cast<size_t>(slot) * m_image.cols * 3;
    if (m_held[slot] != y) {
        BgrToYCrCbRow(m_image.ptr<uchar>(y), row, m_image.cols);
        m_held[slot] = y;
    }
    return row;
}

GridSums::GridSums(const cv::Mat& image, int cell, int span, bool fromBgr)
    : m_image(image, fromBgr, cell),
      m_cell(cell),
      m_span(span),
      m_cellCols(std::max(image.cols / cell, 0)),
      m_cellRows(image.rows / cell),
      m_ring(static_cast<size_t>(span) * m_cellCols * kSums),
      m_column(static_cast<size_t>(m_cellCols) * kSums),
      m_pixels(static_cast<size_t>(m_cellCols) * cell * kSums),
      m_rows(std::max(cell, 0)) {}

void GridSums::LoadCellRow(int cellRow, int32_t* dst) {
    // Down the cell's rows per pixel column first (vector rows), then across each cell.
    const int w = m_cellCols * m_cell;
    int32_t* col[kSums];
    for (int k = 0; k < kSums; ++k) col[k] = m_pixels.data() + static_cast<size_t>(k) * w;
    for (int r = 0; r < m_cell; ++r) m_rows[r] = m_image.Row(cellRow * m_cell + r);
    est::ColumnSums(m_rows.data(), m_cell, w, col);
    for (int k = 0; k < kSums; ++k) {
        const int32_t* p = col[k];
        int32_t* d = dst + static_cast<size_t>(k) * m_cellCols;
        for (int c = 0; c < m_cellCols; ++c, p += m_cell) {
            int32_t t = 0;
            for (int x = 0; x < m_cell; ++x) t += p[x];
            d[c] = t;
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
    for (int ch = 0; ch < 3; ++ch) {
        const int32_t* cs = ColumnTotals(ch) + i;
        const int32_t* cq = ColumnTotals(3 + ch) + i;
        s[ch] = sq[ch] = 0;
        for (int k = 0; k < m_span; ++k) {
            s[ch] += cs[k];
            sq[ch] += cq[k];
        }
    }
}

int32_t GridSums::CellY(int r, int c) const {
    const size_t rowLen = static_cast<size_t>(m_cellCols) * kSums;
    return m_ring[static_cast<size_t>((m_row + r) % m_span) * rowLen + static_cast<size_t>(c)];
}

void MeanStdDevFromSums(const int32_t s[3], const int32_t sq[3], int n, double mean[3],
                        double sd[3]) {
    const double scale = 1.0 / n;
    for (int ch = 0; ch < 3; ++ch) est::MeanDeviation(s[ch], sq[ch], scale, mean[ch], sd[ch]);
}

double LumaDeviation(const cv::Mat& image, int threads, bool fromBgr) {
    if (image.empty()) return 0.0;
    const int parts = PartCount(image.rows, threads, kMinLumaRows);
    std::vector<int64_t> s(parts, 0), sq(parts, 0);
    ForEachPart(image.rows, parts, [&](int k, int first, int last) {
        YCrCbRows rows(image, fromBgr, 1);
        for (int y = first; y < last; ++y) est::AddLumaRow(rows.Row(y), image.cols, s[k], sq[k]);
    });
    int64_t sum = 0, squares = 0;
    for (int k = 0; k < parts; ++k) {
        sum += s[k];
        squares += sq[k];
    }
    // Below 2^53, so the doubles hold the sums exactly, as OpenCV's do.
    double mean, sd;
    est::MeanDeviation(static_cast<double>(sum), static_cast<double>(squares),
                       1.0 / static_cast<double>(image.total()), mean, sd);
    return sd;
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
            const int sum =
                colSum(2 * W2 - 4, ch) + colSum(2 * W2 - 3, ch) + colSum(2 * W2 - 2, ch);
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
    target = nullptr;
}

namespace {

// The classes of window rows [first, last) into survey, in row order.
void SurveyBlockRows(const cv::Mat& I, bool fromBgr, double threshold, int first, int last, int nx,
                     BlockSurvey& survey) {
    GridSums sums(I, kBlockStride, kBlockSize / kBlockStride, fromBgr);
    std::vector<double> score(nx);
    std::vector<int32_t> klass(nx);
    est::BlockRow row{{}, kBlockSize / kBlockStride, 1.0 / (kBlockSize * kBlockSize), threshold};
    for (int j = first; j < last; ++j) {
        sums.SeekRow(j);
        for (int k = 0; k < kSums; ++k) row.col[k] = sums.ColumnTotals(k);
        est::BlockRowScores(row, nx, score.data(), klass.data());
        for (int i = 0; i < nx; ++i) {
            const int k = klass[i];
            if (k < 0) continue;
            ++survey.count[k];
            if (score[i] < survey.best[k]) {
                survey.best[k] = score[i];
                survey.bestRect[k] =
                    cv::Rect(i * kBlockStride, j * kBlockStride, kBlockSize, kBlockSize);
            }
        }
    }
}

}  // namespace

void CEstimator::SurveyBlocks(double threshold, BlockSurvey& survey) {
    const cv::Mat& I = input;
    const int nx = 4 * I.cols / kBlockSize - 3;
    const int ny = 4 * I.rows / kBlockSize - 3;
    if (nx <= 0 || ny <= 0) return;
    const int parts = PartCount(ny, SurveyThreads(), kMinBlockRows);
    std::vector<BlockSurvey> found(parts);
    ForEachPart(ny, parts, [&](int k, int first, int last) {
        SurveyBlockRows(I, inputIsBgr, threshold, first, last, nx, found[k]);
    });
    // Earlier rows win ties, as in one pass in row order.
    for (const BlockSurvey& f : found)
        for (int k = 0; k < kBlockClasses; ++k) {
            survey.count[k] += f.count[k];
            if (f.best[k] < survey.best[k]) {
                survey.best[k] = f.best[k];
                survey.bestRect[k] = f.bestRect[k];
            }
        }
    const int step = std::max(ny / 8, 1);
    AddProgress(5 * ((ny - 1) / step + 1));
}

bool CEstimator::MeasureBands(const BlockSurvey& survey, double bandNoise[4]) const {
    double A[4] = {0, 0, 0, 0};
    double W = 0;
    cv::Mat L0(kBlockSize, kBlockSize, CV_8UC3), L1(20, 20, CV_8UC3), L2(10, 10, CV_8UC3),
        L3(5, 5, CV_8UC3);
    for (int k = 0; k < kBlockClasses; ++k) {
        if (survey.count[k] <= 0) continue;
        const cv::Rect& r = survey.bestRect[k];
        if (inputIsBgr) {
            for (int y = 0; y < r.height; ++y)
                BgrToYCrCbRow(input.ptr<uchar>(r.y + y, r.x), L0.ptr<uchar>(y), r.width);
        } else {
            input(r).copyTo(L0);
        }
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

namespace {

// A patch that passed every test: its channel-0 mean and its noise.
struct PatchNoise {
    double mean, v;
};

// range < level for every range 0..1020 of four cell sums, as an integer bound.
int32_t RangeLimit(double level) {
    if (std::isnan(level)) return INT32_MAX;  // no comparison with NaN holds: nothing is skipped
    if (level <= 0) return 0;
    return static_cast<int32_t>(std::ceil(std::min(level, 4096.0)));
}

// Patch rows [first, last) (top row y = 2 * row) in row order.
void SurveyPatchRows(const cv::Mat& I, bool fromBgr, double level, int first, int last,
                     std::vector<PatchNoise>& out) {
    // The two rows of a cell row and the four of a patch: every row is read from a ring of four.
    YCrCbRows image(I, fromBgr, 4);
    const int patches = (I.cols - 3) / kPatchStride;  // x = 0, 2, ... < w - 4
    const int cells = patches + 1;
    std::vector<int32_t> top(cells), bottom(cells), pick(patches + est::kCandidatePad);
    const int32_t limit = RangeLimit(level);
    auto cellRow = [&](int r, int32_t* dst) {
        const uchar* upper = image.Row(2 * r);
        est::CellLumaRow(upper, image.Row(2 * r + 1), cells, dst);
    };
    cellRow(first, bottom.data());
    for (int row = first; row < last; ++row) {
        std::swap(top, bottom);
        cellRow(row + 1, bottom.data());
        const int n = est::PatchCandidates(top.data(), bottom.data(), patches, limit, pick.data());
        const int y = 2 * row;
        for (int p = 0; p < n; ++p) {
            const int x = kPatchStride * pick[p];
            int32_t s[3] = {}, sq[3] = {};
            for (int dy = 0; dy < 4; ++dy) {
                const uchar* q = image.Row(y + dy) + 3 * x;
                for (int k = 0; k < 12; ++k) {
                    s[k % 3] += q[k];
                    sq[k % 3] += q[k] * q[k];
                }
            }
            double mean[3], sd[3];
            MeanStdDevFromSums(s, sq, 16, mean, sd);
            const double v = MixedDeviation(sd);
            if (v > level || v < 0.02 * level) continue;
            out.push_back({mean[0], v});
        }
    }
}

void AddToKnots(const PatchNoise& p, KnotSums& knots) {
    const double m = p.mean / 32.0;
    const int lo = static_cast<int>(m);
    const int hi = static_cast<int>((p.mean + 31.0) / 32.0);
    const double wlo = hi - m;
    const double whi = 1.0 - wlo;
    knots.noiseSum[lo] += wlo * p.v;
    knots.weightSum[lo] += wlo;
    knots.noiseSum[hi] += whi * p.v;
    knots.weightSum[hi] += whi;
}

}  // namespace

void CEstimator::SurveyPatches(double level, KnotSums& knots) {
    const cv::Mat& I = input;
    const int w = I.cols, h = I.rows;
    if (w <= 4 || h <= 4) return;
    const int rowStep = std::max((h - 4) / 8, 1);
    const int rows = (h - 3) / kPatchStride;  // y = 0, 2, ... < h - 4
    std::vector<std::vector<PatchNoise>> found;
    // Rounds of rows split over the threads; the knot sums are doubles, so they are formed
    // afterwards on this thread, in row order.
    for (int r0 = 0; r0 < rows; r0 += kPatchRowsPerRound) {
        const int n = std::min(kPatchRowsPerRound, rows - r0);
        const int parts = PartCount(n, SurveyThreads(), kMinPatchRows);
        found.resize(parts);
        ForEachPart(n, parts, [&](int k, int first, int last) {
            found[k].clear();
            SurveyPatchRows(I, inputIsBgr, level, r0 + first, r0 + last, found[k]);
        });
        for (int k = 0; k < parts; ++k)
            for (const PatchNoise& p : found[k]) AddToKnots(p, knots);
        for (int y = 2 * r0; y < 2 * (r0 + n); y += kPatchStride)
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
    // Idle processors join the surveys; they are held meanwhile, so that estimates running
    // side by side share them.
    BusyWorkers busy;
    m_surveyThreads = SurveyWorkers(threadCount);
    busy.Hold(m_surveyThreads);
    struct Forget {
        int& threads;
        ~Forget() { threads = 0; }
    } forget{m_surveyThreads};
    P->Reset();
    measured = false;
    const bool usable =
        input.type() == CV_8UC3 && input.cols >= kBlockSize && input.rows >= kBlockSize;
    BlockSurvey survey;
    if (usable) {
        SurveyBlocks(1.2 * LumaDeviation(input, SurveyThreads(), inputIsBgr), survey);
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
