// SPDX-License-Identifier: GPL-3.0-or-later
// The dark-bias stage: a residual histogram per channel, then one lookup table per channel.
#include "engine/dark_bias.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/band_workers.h"

namespace veltane {

namespace {

// The levels whose residual measures the noise: dark enough to be the darks' noise, light
// enough that clipping has not yet narrowed it.
constexpr int kMeasureFrom = 16;
constexpr int kMeasureTo = 48;
constexpr long kMinPixels = 1000;
// Each pixel is measured against the ring of 16 pixels two away from it: far enough that a
// demosaiced file's neighbours, which share its noise, do not hide it; near enough that a
// dark tone's gradients cancel across the ring.
constexpr int kRing = 2;
constexpr int kRingPixels = 16;
constexpr int kRingMax = kRingPixels * 255;
constexpr int kBandRows = 256;

// The q-quantile of integer residuals (histogram over -kRingMax..kRingMax), each integer spread
// over the unit interval around it so that small deviations are not rounded to whole steps.
double Quantile(const std::vector<long>& hist, long total, double q) {
    const double want = q * static_cast<double>(total);
    double seen = 0;
    for (std::size_t i = 0; i < hist.size(); ++i) {
        const double n = static_cast<double>(hist[i]);
        if (n > 0 && seen + n >= want)
            return static_cast<double>(i) - kRingMax - 0.5 + (want - seen) / n;
        seen += n;
    }
    return kRingMax;
}

// Per sample of a row: the sum over the five rows `row` and over their middle three.
void ColumnSums(const uint8_t* const* row, int n, int* __restrict five, int* __restrict three) {
    for (int i = 0; i < n; ++i) {
        three[i] = row[1][i] + row[2][i] + row[3][i];
        five[i] = three[i] + row[0][i] + row[4][i];
    }
}

// The average of max(0, mu + sigma Z), Z standard normal.
double ClippedMean(double mu, double sigma) {
    const double t = mu / sigma;
    const double cdf = 0.5 * std::erfc(-t / std::sqrt(2.0));
    const double pdf = std::exp(-0.5 * t * t) / std::sqrt(2.0 * M_PI);
    return mu * cdf + sigma * pdf;
}

}  // namespace

std::array<double, 3> DarkNoise(const cv::Mat& input, int threads) {
    CV_Assert(input.type() == CV_8UC3);
    const int bands = (input.rows + kBandRows - 1) / kBandRows;
    const int workers = std::max(1, std::min(threads, bands));
    // Per worker and channel: counts of each residual 16 p - ring, -kRingMax..kRingMax.
    constexpr int kBins = 2 * kRingMax + 1;
    std::vector<std::vector<long>> hist(static_cast<std::size_t>(workers) * 3,
                                        std::vector<long>(kBins));
    const int cols = input.cols;
    RunBands(bands, workers, [&](int band, int worker) {
        long* h[3];
        for (int c = 0; c < 3; ++c) h[c] = hist[static_cast<std::size_t>(worker) * 3 + c].data();
        const int first = std::max(kRing, band * kBandRows);
        const int end = std::min(input.rows - kRing, (band + 1) * kBandRows);
        // The ring is the 5 x 5 box less the 3 x 3 box: column sums of five and of three rows,
        // then five and three of them across.
        std::vector<int> five(static_cast<std::size_t>(3 * cols)), three(five.size());
        for (int y = first; y < end; ++y) {
            const uint8_t* row[2 * kRing + 1];
            for (int d = -kRing; d <= kRing; ++d) row[d + kRing] = input.ptr<uint8_t>(y + d);
            ColumnSums(row, 3 * cols, five.data(), three.data());
            const uint8_t* centre = row[kRing];
            for (int at = 3 * kRing; at < 3 * (cols - kRing); ++at) {
                const int* f = five.data() + at;
                const int* t = three.data() + at;
                const int ring = f[-6] + f[-3] + f[0] + f[3] + f[6] - (t[-3] + t[0] + t[3]);
                if (static_cast<unsigned>(ring - kRingPixels * kMeasureFrom) <
                    kRingPixels * (kMeasureTo - kMeasureFrom))
                    ++h[at % 3][kRingPixels * centre[at] - ring + kRingMax];
            }
        }
    });
    std::array<double, 3> sigma{};
    for (int c = 0; c < 3; ++c) {
        std::vector<long> all(kBins);
        for (int w = 0; w < workers; ++w)
            for (int i = 0; i < kBins; ++i) all[i] += hist[static_cast<std::size_t>(w) * 3 + c][i];
        long count = 0;
        for (const long n : all) count += n;
        // The interquartile range of a normal is 1.349 sigma; the residual of independent noise
        // has sigma * sqrt(16^2 + 16).
        if (count >= kMinPixels)
            sigma[c] = (Quantile(all, count, 0.75) - Quantile(all, count, 0.25)) / 1.349 /
                       std::sqrt(double(kRingPixels * kRingPixels + kRingPixels));
    }
    return sigma;
}

double UnclippedLevel(double level, double sigma) {
    if (!(sigma > 0)) return level;
    if (level <= 0) return -HUGE_VAL;
    // The clipped mean rises steadily with mu and never falls below it: bisect below `level`.
    double lo = -10 * sigma - 10, hi = level;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (ClippedMean(mid, sigma) < level ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

DarkBiasMap::DarkBiasMap(const std::array<double, 3>& sigma)
    : m_active(sigma[0] > 0 || sigma[1] > 0 || sigma[2] > 0) {
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            const double mu = UnclippedLevel(v, sigma[c]);
            m_table[c][v] = mu <= 0 ? 0 : static_cast<uint8_t>(std::min(std::lround(mu), 255L));
        }
}

void DarkBiasMap::Apply(cv::Mat& bgr, int threads) const {
    if (!m_active || bgr.empty()) return;
    CV_Assert(bgr.type() == CV_8UC3);
    const int bands = (bgr.rows + kBandRows - 1) / kBandRows;
    RunBands(bands, threads, [&](int band, int) {
        for (int y = band * kBandRows; y < std::min(bgr.rows, (band + 1) * kBandRows); ++y) {
            uint8_t* p = bgr.ptr<uint8_t>(y);
            for (int x = 0; x < 3 * bgr.cols; x += 3) {
                p[x] = m_table[0][p[x]];
                p[x + 1] = m_table[1][p[x + 1]];
                p[x + 2] = m_table[2][p[x + 2]];
            }
        }
    });
}

bool ApplyDarkBias(cv::Mat& bgr, const std::array<double, 3>& sigma, int threads) {
    const DarkBiasMap map(sigma);
    if (bgr.empty() || !map.Active()) return false;
    map.Apply(bgr, threads);
    return true;
}

bool CorrectDarkBias(const cv::Mat& input, cv::Mat& bgr, int threads) {
    if (bgr.empty()) return false;
    return ApplyDarkBias(bgr, DarkNoise(input, threads), threads);
}

}  // namespace veltane
