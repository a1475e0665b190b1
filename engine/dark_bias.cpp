// SPDX-License-Identifier: GPL-3.0-or-later
// The dark-bias stage: a residual histogram per channel, then one lookup table per channel.
#include "engine/dark_bias.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace veltane {

namespace {

// The levels whose residual measures the noise: dark enough to be the darks' noise, light
// enough that clipping has not yet narrowed it.
constexpr int kMeasureFrom = 16;
constexpr int kMeasureTo = 48;
constexpr long kMinPixels = 1000;

// The q-quantile of integer residuals (histogram over -255..255), each integer spread over
// the unit interval around it so that small deviations are not rounded to whole levels.
double Quantile(const std::vector<long>& hist, long total, double q) {
    const double want = q * static_cast<double>(total);
    double seen = 0;
    for (std::size_t i = 0; i < hist.size(); ++i) {
        const double n = static_cast<double>(hist[i]);
        if (n > 0 && seen + n >= want)
            return static_cast<double>(i) - 255.0 - 0.5 + (want - seen) / n;
        seen += n;
    }
    return 255.0;
}

// The average of max(0, mu + sigma Z), Z standard normal.
double ClippedMean(double mu, double sigma) {
    const double t = mu / sigma;
    const double cdf = 0.5 * std::erfc(-t / std::sqrt(2.0));
    const double pdf = std::exp(-0.5 * t * t) / std::sqrt(2.0 * M_PI);
    return mu * cdf + sigma * pdf;
}

}  // namespace

std::array<double, 3> DarkNoise(const cv::Mat& input, const cv::Mat& bgr) {
    CV_Assert(input.type() == CV_8UC3 && bgr.type() == CV_8UC3 && input.size() == bgr.size());
    std::vector<long> hist[3] = {std::vector<long>(511), std::vector<long>(511),
                                 std::vector<long>(511)};
    long count[3] = {0, 0, 0};
    for (int y = 0; y < bgr.rows; ++y) {
        const uint8_t* in = input.ptr<uint8_t>(y);
        const uint8_t* out = bgr.ptr<uint8_t>(y);
        for (int i = 0; i < 3 * bgr.cols; ++i) {
            if (out[i] < kMeasureFrom || out[i] >= kMeasureTo) continue;
            ++hist[i % 3][in[i] - out[i] + 255];
            ++count[i % 3];
        }
    }
    std::array<double, 3> sigma{};
    for (int c = 0; c < 3; ++c)
        if (count[c] >= kMinPixels)  // the interquartile range of a normal is 1.349 sigma
            sigma[c] =
                (Quantile(hist[c], count[c], 0.75) - Quantile(hist[c], count[c], 0.25)) / 1.349;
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

bool CorrectDarkBias(const cv::Mat& input, cv::Mat& bgr) {
    if (bgr.empty()) return false;
    const std::array<double, 3> sigma = DarkNoise(input, bgr);
    if (!(sigma[0] > 0 || sigma[1] > 0 || sigma[2] > 0)) return false;
    uint8_t table[3][256];
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            const double mu = UnclippedLevel(v, sigma[c]);
            table[c][v] = mu <= 0 ? 0 : static_cast<uint8_t>(std::min(std::lround(mu), 255L));
        }
    for (int y = 0; y < bgr.rows; ++y) {
        uint8_t* p = bgr.ptr<uint8_t>(y);
        for (int x = 0; x < bgr.cols; ++x, p += 3) {
            p[0] = table[0][p[0]];
            p[1] = table[1][p[1]];
            p[2] = table[2][p[2]];
        }
    }
    return true;
}

}  // namespace veltane
