// SPDX-License-Identifier: GPL-3.0-or-later
// The colour-guided chroma stage: a guided filter with the BGR result as its own guide, its
// statistics taken at a reduced scale (the fast guided filter) band by band.
#include "engine/guided_chroma.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace veltane {

namespace {

// Tuned with bench/quality: window radius 4 at full scale; the model's variance floor in units
// of the fine-band noise squared.
constexpr int kScale = 2;
constexpr int kRadius = 4 / kScale;
constexpr double kEpsPerNoise2 = 1.5;
// Bands of the result, each computed from its rows and a margin wider than the filter's reach,
// so the layout (not the thread count) decides the pixels.
constexpr int kBandRows = 64;
constexpr int kMargin = 8 * kScale;  // the two boxes reach 2 * kRadius reduced rows

// Stats channels: B G R, the two chroma differences (R-Y, B-Y), then the products.
constexpr int kStats = 17;
constexpr int kCoefs = 8;  // per chroma plane: a for B G R, then b

// Into a separate buffer: in place, boxFilter would copy the whole input first.
void Box(const cv::Mat& m, cv::Mat& out) {
    cv::boxFilter(m, out, -1, cv::Size(2 * kRadius + 1, 2 * kRadius + 1), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT_101);
}

// Buffers a worker keeps from band to band.
struct BandBuffers {
    cv::Mat small, smallMeans, coef, coefMeans, rowA;
    std::vector<int> count, left, right;
    std::vector<float> weight;
};

// Rows first..end-1 of bgr from the same rows of guide (the filtered result) and input (with
// their margin around them).
void FilterBand(const cv::Mat& input, const cv::Mat& source, cv::Mat& bgr, int first, int end,
                float eps, BandBuffers& buf) {
    const int from = std::max(0, first - kMargin);  // even: bands and margins are
    const int to = std::min(source.rows, end + kMargin);
    const int cols = source.cols;
    const int sw = (cols + kScale - 1) / kScale, sh = (to - from + kScale - 1) / kScale;

    // Means of each kScale x kScale block: colours, chroma differences and their products.
    buf.small.create(sh, sw, CV_32FC(kStats));
    buf.small.reshape(1).setTo(0);
    std::vector<int>& count = buf.count;
    count.assign(static_cast<std::size_t>(sh) * sw, 0);
    for (int y = from; y < to; ++y) {
        const uint8_t* s = source.ptr<uint8_t>(y);
        const uint8_t* in = input.ptr<uint8_t>(y);
        float* row = buf.small.ptr<float>((y - from) / kScale);
        int* n = &count[static_cast<std::size_t>((y - from) / kScale) * sw];
        for (int x = 0; x < cols; ++x) {
            const float b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
            const float ib = in[3 * x], ig = in[3 * x + 1], ir = in[3 * x + 2];
            const float inLuma = 0.299f * ir + 0.587f * ig + 0.114f * ib;
            const float cr = ir - inLuma, cb = ib - inLuma;
            const float v[kStats] = {b,      g,      r,      cr,     cb,    b * b,
                                     b * g,  b * r,  g * g,  g * r,  r * r, b * cr,
                                     g * cr, r * cr, b * cb, g * cb, r * cb};
            float* f = row + (x / kScale) * kStats;
            for (int k = 0; k < kStats; ++k) f[k] += v[k];
            ++n[x / kScale];
        }
    }
    for (int y = 0; y < sh; ++y) {
        float* f = buf.small.ptr<float>(y);
        const int* n = &count[static_cast<std::size_t>(y) * sw];
        for (int x = 0; x < sw; ++x, f += kStats)
            for (int k = 0; k < kStats; ++k) f[k] /= static_cast<float>(n[x]);
    }
    Box(buf.small, buf.smallMeans);

    buf.coef.create(sh, sw, CV_32FC(kCoefs));
    for (int y = 0; y < sh; ++y) {
        const float* m = buf.smallMeans.ptr<float>(y);
        float* c = buf.coef.ptr<float>(y);
        for (int x = 0; x < sw; ++x, m += kStats, c += kCoefs) {
            const double mb = m[0], mg = m[1], mr = m[2];
            const double s00 = m[5] - mb * mb + eps, s01 = m[6] - mb * mg, s02 = m[7] - mb * mr;
            const double s11 = m[8] - mg * mg + eps, s12 = m[9] - mg * mr;
            const double s22 = m[10] - mr * mr + eps;
            const double i00 = s11 * s22 - s12 * s12, i01 = s02 * s12 - s01 * s22,
                         i02 = s01 * s12 - s02 * s11, i11 = s00 * s22 - s02 * s02,
                         i12 = s02 * s01 - s00 * s12, i22 = s00 * s11 - s01 * s01;
            const double det = s00 * i00 + s01 * i01 + s02 * i02;
            for (int k = 0; k < 2; ++k) {
                const double mp = m[3 + k];
                const double c0 = m[11 + 3 * k] - mb * mp;
                const double c1 = m[12 + 3 * k] - mg * mp;
                const double c2 = m[13 + 3 * k] - mr * mp;
                const double a0 = (i00 * c0 + i01 * c1 + i02 * c2) / det;
                const double a1 = (i01 * c0 + i11 * c1 + i12 * c2) / det;
                const double a2 = (i02 * c0 + i12 * c1 + i22 * c2) / det;
                c[4 * k] = static_cast<float>(a0);
                c[4 * k + 1] = static_cast<float>(a1);
                c[4 * k + 2] = static_cast<float>(a2);
                c[4 * k + 3] = static_cast<float>(mp - a0 * mb - a1 * mg - a2 * mr);
            }
        }
    }
    Box(buf.coef, buf.coefMeans);

    // The coefficients at full scale (bilinear, block centres), then the chroma from them with
    // the luma kept: R - Y and B - Y replaced, G from the luma equation.
    buf.rowA.create(1, sw * kCoefs, CV_32F);
    float* blended = buf.rowA.ptr<float>(0);
    buf.left.resize(cols);
    buf.right.resize(cols);
    buf.weight.resize(cols);
    for (int x = 0; x < cols; ++x) {
        const float sx = std::clamp((x + 0.5f) / kScale - 0.5f, 0.0f, sw - 1.0f);
        buf.left[x] = static_cast<int>(sx) * kCoefs;
        buf.right[x] = std::min(static_cast<int>(sx) + 1, sw - 1) * kCoefs;
        buf.weight[x] = sx - static_cast<int>(sx);
    }
    for (int y = first; y < end; ++y) {
        const float sy = std::clamp((y - from + 0.5f) / kScale - 0.5f, 0.0f, sh - 1.0f);
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, sh - 1);
        const float wy = sy - y0;
        const float* c0 = buf.coefMeans.ptr<float>(y0);
        const float* c1 = buf.coefMeans.ptr<float>(y1);
        for (int i = 0; i < sw * kCoefs; ++i) blended[i] = c0[i] + wy * (c1[i] - c0[i]);
        const uint8_t* s = source.ptr<uint8_t>(y);
        uint8_t* o = bgr.ptr<uint8_t>(y);
        for (int x = 0; x < cols; ++x) {
            const float* lo = blended + buf.left[x];
            const float* hi = blended + buf.right[x];
            const float wx = buf.weight[x];
            float c[kCoefs];
            for (int k = 0; k < kCoefs; ++k) c[k] = lo[k] + wx * (hi[k] - lo[k]);
            const float b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
            const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
            const float nr = luma + c[0] * b + c[1] * g + c[2] * r + c[3];
            const float nb = luma + c[4] * b + c[5] * g + c[6] * r + c[7];
            const float ng = (luma - 0.299f * nr - 0.114f * nb) / 0.587f;
            o[3 * x] = cv::saturate_cast<uint8_t>(nb);
            o[3 * x + 1] = cv::saturate_cast<uint8_t>(ng);
            o[3 * x + 2] = cv::saturate_cast<uint8_t>(nr);
        }
    }
}

}  // namespace

void GuideChroma(const cv::Mat& input, cv::Mat& bgr, double fineNoise, int threads) {
    CV_Assert(bgr.type() == CV_8UC3 && input.type() == CV_8UC3 && input.size() == bgr.size());
    if (bgr.empty() || !(fineNoise > 0) || !std::isfinite(fineNoise)) return;
    const float eps = static_cast<float>(kEpsPerNoise2 * fineNoise * fineNoise);
    const cv::Mat source = bgr.clone();
    const int bands = (bgr.rows + kBandRows - 1) / kBandRows;
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        try {
            BandBuffers buffers;
            for (int i = next++; i < bands; i = next++)
                FilterBand(input, source, bgr, i * kBandRows,
                           std::min(bgr.rows, (i + 1) * kBandRows), eps, buffers);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureLock);
            failure = std::current_exception();
            next = bands;
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < std::clamp(threads, 1, bands); ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace veltane
