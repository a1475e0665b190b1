// SPDX-License-Identifier: GPL-3.0-or-later
// The colour-guided chroma stage: a guided filter with the BGR result as its own guide, its
// statistics taken at a reduced scale (the fast guided filter) band by band.
#include "engine/guided_chroma.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "engine/band_workers.h"

namespace veltane {

namespace {

// Tuned with bench/quality: window radius 4 at full scale; the model's variance floor in units
// of the fine-band noise squared.
constexpr int kScale = 2;
constexpr int kRadius = 4 / kScale;
constexpr double kEpsPerNoise2 = 1.5;
// Bands of the result, each computed from its rows and a margin wider than the filter's reach,
// so the layout (not the thread count) decides the pixels.
constexpr int kBandRows = 256;
constexpr int kMargin = 8 * kScale;  // the stages' windows reach 11 rows past a band

// Stats channels: B G R, the two chroma differences (R-Y, B-Y), then the products.
constexpr int kStats = 17;
constexpr int kCoefs = 8;  // per chroma plane: a for B G R, then b

// An index past an edge mirrored without the edge, as the box means need it.
int Reflect(int i, int n) { return cv::borderInterpolate(i, n, cv::BORDER_REFLECT_101); }

// One row of the mean over the (2 kRadius + 1)^2 window, from the window's rows of the plane
// (the rows past an edge already mirrored by the caller); columns are mirrored here without
// their edge, as OpenCV's BORDER_REFLECT_101. Summed directly: OpenCV's box filter takes a float
// plane through doubles, several times slower here.
void BoxRow(const float* const* window, float* __restrict out, int cols, std::vector<float>& line) {
    constexpr int r = kRadius;
    constexpr float scale = 1.0f / ((2 * r + 1) * (2 * r + 1));
    line.resize(static_cast<std::size_t>(cols) + 2 * r);
    float* __restrict sum = line.data() + r;
    const float* __restrict first = window[0];
    for (int x = 0; x < cols; ++x) sum[x] = first[x];
    for (int d = 1; d <= 2 * r; ++d) {
        const float* __restrict row = window[d];
        for (int x = 0; x < cols; ++x) sum[x] += row[x];
    }
    for (int d = 1; d <= r; ++d) {
        sum[-d] = sum[Reflect(-d, cols)];
        sum[cols - 1 + d] = sum[Reflect(cols - 1 + d, cols)];
    }
    for (int x = 0; x < cols; ++x) {
        float t = sum[x - r];
        for (int d = -r + 1; d <= r; ++d) t += sum[x + d];
        out[x] = t * scale;
    }
}

// The last few rows of a row-by-row stage, `planes` float planes of `width` each: row j is in
// slot j mod `depth`, so a stage keeps exactly the rows its window still needs.
struct RowRing {
    cv::Mat slots;
    int depth = 0, planes = 0;
    void Create(int d, int n, int width) {
        depth = d;
        planes = n;
        slots.create(depth * planes, width, CV_32F);
    }
    float* Plane(int row, int k) { return slots.ptr<float>((row % depth) * planes + k); }
    // Where plane 0 of `row` starts; plane k follows at k * Stride().
    float* Row(int row) { return Plane(row, 0); }
    int Stride() const { return static_cast<int>(slots.step1()); }
};

// Buffers a worker keeps from band to band: a few rows of each stage, not whole planes.
struct BandBuffers {
    RowRing stats, coefs, coefMeans;
    cv::Mat means, rowA, planes, bytes, rowPlanes;
    std::vector<float> line;
};

// Row loops kept free of branches and aliasing, so that they vectorise.
void Lerp(const float* __restrict a, const float* __restrict b, float w, float* __restrict out,
          int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i] + w * (b[i] - a[i]);
}

void ToFloat(const uint8_t* __restrict in, float* __restrict out, int n) {
    for (int i = 0; i < n; ++i) out[i] = in[i];
}

// A row of one coefficient (sw blocks) at full scale: bilinear between block centres, weights
// 3/4 and 1/4, the edge blocks held.
void Widen(const float* __restrict c, int sw, int cols, float* __restrict out) {
    static_assert(kScale == 2, "the weights below are those of scale 2");
    out[0] = c[0];
    if (sw > 1) {
        out[1] = 0.75f * c[0] + 0.25f * c[1];
        for (int i = 1; i < sw - 1; ++i) {
            const float here = 0.75f * c[i];
            out[2 * i] = here + 0.25f * c[i - 1];
            out[2 * i + 1] = here + 0.25f * c[i + 1];
        }
        out[2 * sw - 2] = 0.75f * c[sw - 1] + 0.25f * c[sw - 2];
    }
    if (2 * sw - 1 < cols) out[2 * sw - 1] = c[sw - 1];
}

// Rounded and clamped as integers: a float clamp would not vectorise.
uint8_t Byte(float v) {
    int n = static_cast<int>(v + 0.5f);
    n = n < 0 ? 0 : n;
    return static_cast<uint8_t>(n > 255 ? 255 : n);
}

// New B, G, R from the guide (pb, pg, pr) and the coefficient planes (`stride` apart): R - Y and
// B - Y from the model, the luma kept, G from the luma equation.
void ApplyRow(const float* __restrict pb, const float* __restrict pg, const float* __restrict pr,
              const float* __restrict coefs, int stride, uint8_t* __restrict ob,
              uint8_t* __restrict og, uint8_t* __restrict orr, int cols) {
    const float *a0 = coefs, *a1 = a0 + stride, *a2 = a1 + stride, *a3 = a2 + stride,
                *a4 = a3 + stride, *a5 = a4 + stride, *a6 = a5 + stride, *a7 = a6 + stride;
    for (int x = 0; x < cols; ++x) {
        const float b = pb[x], g = pg[x], r = pr[x];
        const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
        const float nr = luma + a0[x] * b + a1[x] * g + a2[x] * r + a3[x];
        const float nb = luma + a4[x] * b + a5[x] * g + a6[x] * r + a7[x];
        const float ng = (luma - 0.299f * nr - 0.114f * nb) * (1.0f / 0.587f);
        ob[x] = Byte(nb);
        og[x] = Byte(ng);
        orr[x] = Byte(nr);
    }
}

// Full-scale planes of a row: the guide's B G R, the input's B G R, then the input's R - Y and
// B - Y, each with one spare float after the row (an odd width's last block repeats it).
constexpr int kRowPlanes = 8;
// Each statistic as the plane it averages, or the two planes whose product it averages.
constexpr std::pair<int, int> kStatPlanes[kStats] = {
    {0, -1}, {1, -1}, {2, -1}, {6, -1}, {7, -1}, {0, 0}, {0, 1}, {0, 2}, {1, 1},
    {1, 2},  {2, 2},  {0, 6},  {1, 6},  {2, 6},  {0, 7}, {1, 7}, {2, 7}};

// An interleaved BGR row into three float planes.
void Split(const uint8_t* bgr, cv::Mat* bytes, float* const* planes, int cols) {
    cv::split(cv::Mat(1, cols, CV_8UC3, const_cast<uint8_t*>(bgr)), bytes);
    for (int c = 0; c < 3; ++c) {
        ToFloat(bytes[c].ptr<uint8_t>(), planes[c], cols);
        planes[c][cols] = planes[c][cols - 1];
    }
}

void ChromaRow(const float* __restrict b, const float* __restrict g, const float* __restrict r,
               float* __restrict cr, float* __restrict cb, int cols) {
    for (int x = 0; x <= cols; ++x) {
        const float luma = 0.299f * r[x] + 0.587f * g[x] + 0.114f * b[x];
        cr[x] = r[x] - luma;
        cb[x] = b[x] - luma;
    }
}

void PairSum(const float* __restrict a, float* __restrict sum, int sw) {
    for (int i = 0; i < sw; ++i) sum[i] += a[2 * i] + a[2 * i + 1];
}

void PairProductSum(const float* __restrict a, const float* __restrict b, float* __restrict sum,
                    int sw) {
    for (int i = 0; i < sw; ++i) sum[i] += a[2 * i] * b[2 * i] + a[2 * i + 1] * b[2 * i + 1];
}

void Scale(float* __restrict a, float by, int n) {
    for (int i = 0; i < n; ++i) a[i] *= by;
}

// The linear model of each chroma difference on the guide's B G R over each window: the
// covariance (plus eps on its diagonal) solved by its adjugate. The statistics are planes
// `meanStride` floats apart, the coefficients planes `coefStride` apart. Floats suffice: eps, at least a
// few levels squared, dwarfs their rounding.
void Coefficients(const float* __restrict means, int meanStride, float* __restrict coefs,
                  int coefStride, float eps, int n) {
    const int s = meanStride;
    const float *mb = means, *mg = mb + s, *mr = mg + s, *mcr = mr + s, *mcb = mcr + s;
    const float *bb = mcb + s, *bg = bb + s, *br = bg + s, *gg = br + s, *gr = gg + s, *rr = gr + s;
    const float *bcr = rr + s, *gcr = bcr + s, *rcr = gcr + s, *bcb = rcr + s, *gcb = bcb + s,
                *rcb = gcb + s;
    float *a0 = coefs, *a1 = a0 + coefStride, *a2 = a1 + coefStride, *a3 = a2 + coefStride,
          *a4 = a3 + coefStride, *a5 = a4 + coefStride, *a6 = a5 + coefStride,
          *a7 = a6 + coefStride;
    for (int x = 0; x < n; ++x) {
        const float b = mb[x], g = mg[x], r = mr[x];
        const float s00 = bb[x] - b * b + eps, s01 = bg[x] - b * g, s02 = br[x] - b * r;
        const float s11 = gg[x] - g * g + eps, s12 = gr[x] - g * r;
        const float s22 = rr[x] - r * r + eps;
        const float i00 = s11 * s22 - s12 * s12, i01 = s02 * s12 - s01 * s22,
                    i02 = s01 * s12 - s02 * s11, i11 = s00 * s22 - s02 * s02,
                    i12 = s02 * s01 - s00 * s12, i22 = s00 * s11 - s01 * s01;
        const float inv = 1.0f / (s00 * i00 + s01 * i01 + s02 * i02);
        const float cr = mcr[x], cb = mcb[x];
        const float rc0 = bcr[x] - b * cr, rc1 = gcr[x] - g * cr, rc2 = rcr[x] - r * cr;
        const float bc0 = bcb[x] - b * cb, bc1 = gcb[x] - g * cb, bc2 = rcb[x] - r * cb;
        const float ar0 = (i00 * rc0 + i01 * rc1 + i02 * rc2) * inv;
        const float ar1 = (i01 * rc0 + i11 * rc1 + i12 * rc2) * inv;
        const float ar2 = (i02 * rc0 + i12 * rc1 + i22 * rc2) * inv;
        const float ab0 = (i00 * bc0 + i01 * bc1 + i02 * bc2) * inv;
        const float ab1 = (i01 * bc0 + i11 * bc1 + i12 * bc2) * inv;
        const float ab2 = (i02 * bc0 + i12 * bc1 + i22 * bc2) * inv;
        a0[x] = ar0;
        a1[x] = ar1;
        a2[x] = ar2;
        a3[x] = cr - ar0 * b - ar1 * g - ar2 * r;
        a4[x] = ab0;
        a5[x] = ab1;
        a6[x] = ab2;
        a7[x] = cb - ab0 * b - ab1 * g - ab2 * r;
    }
}

// The filtered result as a band reads it. In place (the whole image): the band's own rows
// (each read before it is written), the rows past its edges from copies of the seams between
// bands taken before any band wrote. Otherwise every row from `image`, whose first row is image
// row `top`.
struct GuideRows {
    const cv::Mat& image;
    const cv::Mat& seams;  // 2 kMargin rows around each band boundary, in order
    int first, end;
    int top = 0;

    const uint8_t* operator()(int y) const {
        if (seams.empty() || (y >= first && y < end)) return image.ptr<uint8_t>(y - top);
        const int boundary = y < first ? first : end;
        return seams.ptr<uint8_t>((boundary / kBandRows - 1) * 2 * kMargin + y - boundary +
                                  kMargin);
    }
};

// Where a band reads and writes: columns x0..x0+cols-1 of the input (mirrored at their ends, as
// at the image's), which are the guide's and `out`'s columns; of its rows first..end-1 only
// those in `write`, into `out`, whose first row is image row `outTop`.
struct BandArea {
    int x0, cols;
    int first, end;
    cv::Range write;
    int outTop;
};

// A band's rows of the result from the same rows of guide (the filtered result) and input (with
// their margin around them). The reduced rows go through the stages one at a time, each kept
// only while a later stage's window needs it: a band's work stays in the cache.
void FilterBand(const cv::Mat& input, const GuideRows& source, cv::Mat& out, const BandArea& area,
                float eps, BandBuffers& buf) {
    const int first = area.first, end = area.end;
    const int from = std::max(0, first - kMargin);  // even: bands and margins are
    const int to = std::min(input.rows, end + kMargin);
    const int cols = area.cols;
    const auto inputRow = [&](int y) { return input.ptr<uint8_t>(y) + 3 * area.x0; };
    const int sw = (cols + kScale - 1) / kScale, sh = (to - from + kScale - 1) / kScale;
    constexpr int kWindow = 2 * kRadius + 1;

    buf.bytes.create(3, cols, CV_8U);
    cv::Mat bytes[3] = {buf.bytes.row(0), buf.bytes.row(1), buf.bytes.row(2)};
    buf.rowPlanes.create(kRowPlanes, cols + 1, CV_32F);
    float* p[kRowPlanes];
    for (int k = 0; k < kRowPlanes; ++k) p[k] = buf.rowPlanes.ptr<float>(k);
    buf.stats.Create(kWindow, kStats, sw);
    buf.coefs.Create(kWindow, kCoefs, sw);
    buf.coefMeans.Create(3, kCoefs, sw);
    buf.means.create(kStats, sw, CV_32F);

    // The statistics of reduced row sy, each kScale x kScale block (an edge block repeats its
    // last row or column): means of the colours and of their products at full scale, since
    // fine detail lives inside the blocks.
    static_assert(kScale == 2, "the block sums below read two rows and two columns");
    int statsDone = 0;
    const auto ensureStats = [&](int upTo) {
        for (; statsDone <= upTo; ++statsDone) {
            float* f[kStats];
            for (int k = 0; k < kStats; ++k) {
                f[k] = buf.stats.Plane(statsDone, k);
                std::fill(f[k], f[k] + sw, 0.0f);
            }
            const int y0 = from + kScale * statsDone;
            for (const int y : {y0, std::min(y0 + 1, to - 1)}) {
                Split(source(y), bytes, p, cols);
                Split(inputRow(y), bytes, p + 3, cols);
                ChromaRow(p[3], p[4], p[5], p[6], p[7], cols);
                for (int k = 0; k < kStats; ++k) {
                    const auto [i, j] = kStatPlanes[k];
                    if (j < 0)
                        PairSum(p[i], f[k], sw);
                    else
                        PairProductSum(p[i], p[j], f[k], sw);
                }
            }
            for (int k = 0; k < kStats; ++k) Scale(f[k], 0.25f, sw);
        }
    };
    // The window of `ring`'s planes k around reduced row `row`, mirrored at the band's ends.
    const float* window[kWindow];
    const auto gather = [&](RowRing& ring, int row, int k) {
        for (int d = 0; d < kWindow; ++d) window[d] = ring.Plane(Reflect(row + d - kRadius, sh), k);
    };
    // The model's coefficients of reduced row j, from the means of its window's statistics.
    int coefsDone = 0;
    const auto ensureCoefs = [&](int upTo) {
        for (; coefsDone <= upTo; ++coefsDone) {
            ensureStats(std::min(coefsDone + kRadius, sh - 1));
            for (int k = 0; k < kStats; ++k) {
                gather(buf.stats, coefsDone, k);
                BoxRow(window, buf.means.ptr<float>(k), sw, buf.line);
            }
            Coefficients(buf.means.ptr<float>(0), static_cast<int>(buf.means.step1()),
                         buf.coefs.Row(coefsDone), buf.coefs.Stride(), eps, sw);
        }
    };
    // Their means over the window.
    int coefMeansDone = 0;
    const auto ensureCoefMeans = [&](int upTo) {
        for (; coefMeansDone <= upTo; ++coefMeansDone) {
            ensureCoefs(std::min(coefMeansDone + kRadius, sh - 1));
            for (int k = 0; k < kCoefs; ++k) {
                gather(buf.coefs, coefMeansDone, k);
                BoxRow(window, buf.coefMeans.Plane(coefMeansDone, k), sw, buf.line);
            }
        }
    };

    // The coefficients at full scale (bilinear between block centres: weights 3/4 and 1/4 at
    // scale 2, the edge blocks held), then the chroma from them with the luma kept: R - Y and
    // B - Y replaced, G from the luma equation. Row by row in planes, so the loops vectorise.
    buf.rowA.create(1, sw, CV_32F);
    buf.planes.create(kCoefs + 3, cols, CV_32F);
    float* plane[kCoefs + 3];
    for (int k = 0; k < kCoefs + 3; ++k) plane[k] = buf.planes.ptr<float>(k);
    uint8_t* byte[3];
    for (int c = 0; c < 3; ++c) byte[c] = buf.bytes.ptr<uint8_t>(c);
    for (int y = std::max(first, area.write.start); y < std::min(end, area.write.end); ++y) {
        const float sy = std::clamp((y - from + 0.5f) / kScale - 0.5f, 0.0f, sh - 1.0f);
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, sh - 1);
        ensureCoefMeans(y1);
        for (int k = 0; k < kCoefs; ++k) {
            Lerp(buf.coefMeans.Plane(y0, k), buf.coefMeans.Plane(y1, k), sy - y0,
                 buf.rowA.ptr<float>(0), sw);
            Widen(buf.rowA.ptr<float>(0), sw, cols, plane[k]);
        }
        cv::split(cv::Mat(1, cols, CV_8UC3, const_cast<uint8_t*>(source(y))), bytes);
        for (int c = 0; c < 3; ++c) ToFloat(byte[c], plane[kCoefs + c], cols);
        ApplyRow(plane[kCoefs], plane[kCoefs + 1], plane[kCoefs + 2], plane[0],
                 static_cast<int>(buf.planes.step1()), byte[0], byte[1], byte[2], cols);
        cv::Mat row(1, cols, CV_8UC3, out.ptr<uint8_t>(y - area.outTop));
        cv::merge(bytes, 3, row);
    }
}

}  // namespace

struct ChromaStream::Bands {
    cv::Mat original;
    cv::Mat& bgr;
    cv::Mat seams;  // 2 kMargin rows around each band boundary, copied before either band writes
    float eps = 0;
    int rows = 0, count = 0;
    BandBuffers own;

    Bands(const cv::Mat& input, cv::Mat& out, double fineNoise)
        : original(input.data == out.data ? input.clone() : input),
          bgr(out),
          eps(static_cast<float>(kEpsPerNoise2 * fineNoise * fineNoise)),
          rows(out.rows),
          count((out.rows + kBandRows - 1) / kBandRows) {
        // A fraction of the image, where a second result would have to be allocated and
        // touched whole.
        if (count > 1) seams.create((count - 1) * 2 * kMargin, bgr.cols, CV_8UC3);
    }
    // The engine rows band `band` reads: its own with the margin below.
    int Reach(int band) const { return std::min(rows, (band + 1) * kBandRows + kMargin); }
    // The seam below band `band`, while neither band beside it has written.
    void CopySeam(int band) {
        if (band + 1 >= count) return;
        const int i = band + 1, b = i * kBandRows, n = std::min(2 * kMargin, rows - (b - kMargin));
        bgr.rowRange(b - kMargin, b - kMargin + n)
            .copyTo(seams.rowRange((i - 1) * 2 * kMargin, (i - 1) * 2 * kMargin + n));
    }
    void Run(int band, BandBuffers& buf) {
        const int first = band * kBandRows, end = std::min(rows, first + kBandRows);
        FilterBand(original, GuideRows{bgr, seams, first, end}, bgr,
                   BandArea{0, bgr.cols, first, end, {first, end}, 0}, eps, buf);
    }
    // Every band from `from` on, on up to `threads` threads.
    void RunRest(int from, int threads) {
        if (from >= count) return;
        for (int band = from; band < count; ++band) CopySeam(band);
        const int left = count - from, workers = std::max(1, std::min(threads, left));
        std::vector<BandBuffers> buffers(static_cast<std::size_t>(workers));
        RunBands(left, workers, [&](int band, int worker) {
            Run(from + band, buffers[static_cast<std::size_t>(worker)]);
        });
    }
};

ChromaStream::ChromaStream(const cv::Mat& input, cv::Mat& bgr, double fineNoise) {
    CV_Assert(bgr.type() == CV_8UC3 && input.type() == CV_8UC3 && input.size() == bgr.size());
    if (!bgr.empty() && fineNoise > 0 && std::isfinite(fineNoise))
        m_bands = std::make_unique<Bands>(input, bgr, fineNoise);
    else
        m_final = bgr.rows;
}

ChromaStream::~ChromaStream() = default;

int ChromaStream::Advance(int engineRows) {
    if (!m_bands) return m_final;
    Bands& b = *m_bands;
    if (m_next < b.count && b.Reach(m_next) <= engineRows) {
        b.CopySeam(m_next);
        b.Run(m_next, b.own);
        m_final = std::min(b.rows, (m_next + 1) * kBandRows);
        ++m_next;
    }
    return m_final;
}

void ChromaStream::Finish(int threads) {
    if (!m_bands) return;
    m_bands->RunRest(m_next, threads);
    m_next = m_bands->count;
    m_final = m_bands->rows;
}

void GuideChroma(const cv::Mat& input, cv::Mat& bgr, double fineNoise, int threads) {
    ChromaStream stream(input, bgr, fineNoise);
    stream.Finish(threads);
}

cv::Rect GuideChromaReach(const cv::Rect& rect, cv::Size image) {
    // Whole bands of rows with their margins; columns as far as the windows reach (five blocks
    // of two), on the blocks' even grid.
    constexpr int kColumnReach = 16;
    const int top = std::max(0, rect.y / kBandRows * kBandRows - kMargin);
    const int bottom = std::min(
        image.height, (rect.y + rect.height + kBandRows - 1) / kBandRows * kBandRows + kMargin);
    const int left = std::max(0, (rect.x - kColumnReach) & ~1);
    const int right = std::min(image.width, rect.x + rect.width + kColumnReach);
    return {left, top, right - left, bottom - top};
}

void GuideChromaRegion(const cv::Mat& input, const cv::Mat& guide, const cv::Rect& area,
                       const cv::Rect& rect, double fineNoise, cv::Mat& out) {
    CV_Assert(input.type() == CV_8UC3 && guide.type() == CV_8UC3 && guide.size() == area.size());
    const cv::Rect reach = GuideChromaReach(rect, input.size());
    CV_Assert((area & cv::Rect(0, 0, input.cols, input.rows)) == area && (reach & area) == reach &&
              area.x % 2 == 0);
    if (rect.empty() || !(fineNoise > 0) || !std::isfinite(fineNoise)) {
        guide(rect - area.tl()).copyTo(out);
        return;
    }
    const float eps = static_cast<float>(kEpsPerNoise2 * fineNoise * fineNoise);
    const cv::Mat empty;
    cv::Mat result(area.size(), CV_8UC3);
    BandBuffers buffers;
    for (int band = rect.y / kBandRows; band * kBandRows < rect.y + rect.height; ++band) {
        const int first = band * kBandRows, end = std::min(input.rows, first + kBandRows);
        FilterBand(input, GuideRows{guide, empty, first, end, area.y}, result,
                   BandArea{area.x, area.width, first, end, {rect.y, rect.y + rect.height}, area.y},
                   eps, buffers);
    }
    result(rect - area.tl()).copyTo(out);
}

}  // namespace veltane
