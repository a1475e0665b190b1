// SPDX-License-Identifier: GPL-3.0-or-later
// The filter driver: whole images against reference vectors, strips, pieces, owned rows,
// the amount mix, the working width and stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "engine/c_filter.h"
#include "engine/noise_params.h"
#include "tests/test_data.h"
#include "store/parameter_file.h"

namespace veltane {
namespace {

cv::Mat ReadImage(const std::string& path) {
    // IMREAD_UNCHANGED keeps the stored depth and channel count, so nothing is converted before
    // the comparison. imread gives an empty Mat on failure instead of throwing, which is why
    // callers check for it.
    return cv::imread(test::DataPath(path), cv::IMREAD_UNCHANGED);
}

// The strip rows of a split for `threads` threads: first row, row count, overlap, firstStrip.
struct Strip {
    // The sign of overlap tells which ends of the strip are context that belongs to a neighbour: 0
    // owns every row, a positive value gives up the bottom rows (and the top ones too unless
    // firstStrip is set), a negative value gives up the top rows only.
    int first, rows, overlap;
    bool firstStrip;
};
std::vector<Strip> Strips(int height, int threads) {
    // A short image or a single thread gives one strip that owns everything. This also keeps
    // height / 256 at 1 or more below.
    if (height < 256 || threads < 2) return {{0, height, 0, true}};
    const int f = std::min(threads - 1, height / 256);
    // Owned parts are g rows high and the last strip takes the remainder. With 600 rows and 3
    // threads, f = 2 and g = 200, so the strips cover rows 0..231, 168..431 and 368..599. Without
    // their 32 overlap rows they own 0..199, 200..399 and 400..599, with no gap and no row owned
    // twice.
    const int g = height / (f + 1);
    std::vector<Strip> s;
    s.push_back({0, g + 32, 32, true});
    for (int i = 1; i < f; ++i) s.push_back({g * i - 32, g + 64, 32, false});
    s.push_back({f * g - 32, height - f * g + 32, -32, false});
    return s;
}

// Whole-image filtering with the strips computed one after another.
cv::Mat FilterInStrips(const cv::Mat& src, const NoiseParams& params, int threads) {
    cv::Mat dst(src.size(), CV_8UC3, cv::Scalar::all(0));
    for (const Strip& s : Strips(src.rows, threads)) {
        // A new filter for each strip, so no state carries over from the strip before.
        CFilter f;
        f.firstStrip = s.firstStrip;
        // The last argument of Denoise is false here, so the call does not raise the flag itself.
        // Left clear, it would count as a stop and nothing would be filtered.
        f.running = 1;
        cv::Mat in = src.rowRange(s.first, s.first + s.rows);
        // rowRange shares memory with dst, so results land directly in the whole image.
        // Neighbouring ranges overlap by 64 rows, and the strips fit together only because each
        // call writes just the rows it owns.
        cv::Mat out = dst.rowRange(s.first, s.first + s.rows);
        f.Denoise(in, out, &params, s.overlap, false);
    }
    return dst;
}

// The three strings are path parts under different folders: image is a stem completed to
// samples/<image>_noisy.png, params is relative to vectors/ and expected to vectors/filter/.
// threads only chooses the strip split; no threads are started.
struct VectorCase {
    const char* image;
    const char* params;
    const char* expected;
    int threads;
};

class FilterVector : public testing::TestWithParam<VectorCase> {};

TEST_P(FilterVector, MatchesReference) {
    const VectorCase c = GetParam();
    const cv::Mat src = ReadImage(std::string("samples/") + c.image + "_noisy.png");
    const cv::Mat want = ReadImage(std::string("vectors/filter/") + c.expected);
    NoiseParams params;
    ASSERT_TRUE(ReadParameterFile(params, test::DataPath(std::string("vectors/") + c.params)));
    ASSERT_FALSE(src.empty());
    const cv::Mat got = FilterInStrips(src, params, c.threads);
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    std::vector<cv::Point> bad;
    // findNonZero needs one channel, so the three channels are laid out as three columns per
    // pixel. The count is therefore of differing channel values, and x / 3 below leads back to the
    // pixel: x = 7 is channel 1 of column 2.
    cv::findNonZero(diff.reshape(1), bad);
    EXPECT_EQ(bad.size(), 0u);
    // Five reports at most, so that a wholly different image does not flood the log.
    for (size_t i = 0; i < std::min<size_t>(bad.size(), 5); ++i) {
        const cv::Point p(bad[i].x / 3, bad[i].y);
        ADD_FAILURE() << "pixel (" << p.y << ", " << p.x << "): got " << got.at<cv::Vec3b>(p)
                      << ", want " << want.at<cv::Vec3b>(p);
    }
}

// Single strips cover one piece (chelsea, coffee) and three (astronaut, 512 rows); two strips
// of 256 rows or more take single pieces.
INSTANTIATE_TEST_SUITE_P(
    Vectors, FilterVector,
    testing::Values(
        VectorCase{"chelsea", "estimate/chelsea_noisy.params.txt", "chelsea_est_t1.png", 1},
        VectorCase{"chelsea", "curves/chelsea_boost20_res45.params.txt",
                   "chelsea_boost20_res45_t1.png", 1},
        VectorCase{"astronaut", "estimate/astronaut_noisy.params.txt", "astronaut_est_t1.png", 1},
        VectorCase{"astronaut", "curves/astronaut_boost20_res45.params.txt",
                   "astronaut_boost20_res45_t1.png", 1},
        VectorCase{"coffee", "estimate/coffee_noisy.params.txt", "coffee_est_t1.png", 1},
        VectorCase{"coffee", "curves/coffee_boost20_res45.params.txt",
                   "coffee_boost20_res45_t1.png", 1},
        VectorCase{"chelsea", "estimate/chelsea_noisy.params.txt", "chelsea_est_t2.png", 2},
        VectorCase{"chelsea", "curves/chelsea_boost20_res45.params.txt",
                   "chelsea_boost20_res45_t2.png", 2},
        VectorCase{"astronaut", "estimate/astronaut_noisy.params.txt", "astronaut_est_t2.png", 2},
        VectorCase{"astronaut", "curves/astronaut_boost20_res45.params.txt",
                   "astronaut_boost20_res45_t2.png", 2},
        VectorCase{"coffee", "estimate/coffee_noisy.params.txt", "coffee_est_t2.png", 2},
        VectorCase{"coffee", "curves/coffee_boost20_res45.params.txt",
                   "coffee_boost20_res45_t2.png", 2}));

const NoiseParams& ChelseaParams() {
    // Both statics are set up on the first call, params before the read that fills it. The object
    // lives until the program ends, so its address can be handed to a filter or a worker thread.
    static NoiseParams params;
    static const bool read = ReadParameterFile(
        params, test::DataPath("vectors/curves/chelsea_boost20_res45.params.txt"));
    EXPECT_TRUE(read);
    return params;
}

// The top left of the astronaut photograph, mirrored beyond its edges when larger.
cv::Mat Photo(int w, int h) {
    const cv::Mat full = ReadImage("samples/astronaut_noisy.png");
    EXPECT_FALSE(full.empty());
    cv::Mat big;
    cv::copyMakeBorder(full, big, 0, std::max(0, h - full.rows), 0, std::max(0, w - full.cols),
                       cv::BORDER_REFLECT_101);
    // The padding is added only at the bottom and right, so the crop starts at the photograph's
    // own corner. The clone drops the larger image's row stride and gives the caller its own
    // pixels.
    return big(cv::Rect(0, 0, w, h)).clone();
}

// Output rows the call does not own keep the fill value.
cv::Mat Denoised(const cv::Mat& src, const NoiseParams& params, int overlap = 0,
                 bool firstStrip = false, int scratchSeed = -1, int fill = 7) {
    CFilter f;
    f.firstStrip = firstStrip;
    f.scratchFillSeed = scratchSeed;
    cv::Mat out(src.size(), CV_8UC3, cv::Scalar::all(fill));
    // The final true lets the call manage the running flag, so f.running need not be set first.
    f.Denoise(src, out, &params, overlap, true);
    return out;
}

TEST(FilterDriver, WorkingWidthLeavesAtLeast52ColumnsOnTheRight) {
    // The pairs fit width + 112 rounded up to a multiple of 64. 16 and 400 land exactly on 128 and
    // 512, the tightest cases, while 17 makes 129 and steps up to 192.
    const std::pair<int, int> cases[] = {{1, 128},   {16, 128},  {17, 192},  {294, 448},
                                         {400, 512}, {451, 576}, {600, 768}, {2048, 2176}};
    for (auto [width, want] : cases) {
        EXPECT_EQ(WorkingWidth(width), want) << width;
        EXPECT_GE(WorkingWidth(width) - kWorkingOffset - width, 52) << width;
    }
}

TEST(FilterDriver, PieceHeights) {
    // The three heights shrink from piece to piece and add up to the image height: 271 + 148 + 93
    // = 512.
    const std::pair<int, PieceHeights> cases[] = {
        {512, {{271, 148, 93}}}, {800, {{424, 231, 145}}}, {1536, {{814, 445, 277}}}};
    for (const auto& [height, want] : cases)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(SplitIntoPieces(height).h[i], want.h[i]) << height;
}

// Width 294 is where the old working width (W + 90 rounded up to 64) left only 30 columns on
// the right: the coarsest level's unwritten border columns then reached owned pixels.
TEST(FilterDriver, OwnedPixelsDoNotDependOnScratchBytes) {
    // 150 rows go through one piece, 512 through three.
    for (int height : {150, 512}) {
        const cv::Mat src = Photo(294, height);
        const cv::Mat want = Denoised(src, ChelseaParams());
        for (int seed : {1, 2, 3}) {
            // Each seed gives the scratch memory other starting contents. A pixel computed from
            // scratch that was not written first would differ from the unseeded result.
            const cv::Mat got = Denoised(src, ChelseaParams(), 0, false, seed);
            EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0)
                << "height " << height << " seed " << seed;
        }
    }
}

struct OwnedCase {
    int height;
    int overlap;
    bool firstStrip;
    // Half open: keepFrom is the first row written, keepTo the first one after them that is not.
    int keepFrom, keepTo;
};

class OwnedRows : public testing::TestWithParam<OwnedCase> {};

TEST_P(OwnedRows, WritesExactlyTheOwnedRows) {
    const OwnedCase c = GetParam();
    const cv::Mat src = Photo(96, c.height);
    const cv::Mat out = Denoised(src, ChelseaParams(), c.overlap, c.firstStrip);
    for (int y = 0; y < c.height; ++y) {
        // A row counts as untouched when all its bytes still hold the fill value 7 from Denoised;
        // a single other byte marks it as written.
        const bool untouched = cv::countNonZero(out.row(y).reshape(1) != 7) == 0;
        // The comparison works both ways: an owned row left out fails just as a foreign row
        // written does.
        ASSERT_EQ(untouched, y < c.keepFrom || y >= c.keepTo) << "row " << y;
    }
}

// With a negative overlap firstStrip has no effect: {200, -32} owns rows 32..199 with either
// value. The 512-row cases repeat the rules where the owned range spans three pieces.
INSTANTIATE_TEST_SUITE_P(
    Codes, OwnedRows,
    testing::Values(OwnedCase{200, 0, false, 0, 200}, OwnedCase{200, 32, true, 0, 168},
                    OwnedCase{200, 32, false, 32, 168}, OwnedCase{200, -32, false, 32, 200},
                    OwnedCase{200, -32, true, 32, 200}, OwnedCase{512, 0, false, 0, 512},
                    OwnedCase{512, 32, true, 0, 480}, OwnedCase{512, 32, false, 32, 480},
                    OwnedCase{512, -32, false, 32, 512}));

// Mid grey is the margins' own value: any size, down to a single column (working width 128)
// or a single pixel, comes back unchanged, through one piece or three.
TEST(FilterDriver, MidGreyComesBackUnchanged) {
    NoiseParams params;
    ReadParameterFile(params, test::DataPath("vectors/estimate/coffee_noisy.params.txt"));
    // cv::Size is width before height, so Size(1, 600) is a single column of 600 rows and takes
    // the three-piece path.
    for (cv::Size size :
         {cv::Size(1, 40), cv::Size(1, 1), cv::Size(37, 20), cv::Size(1, 600), cv::Size(64, 512)}) {
        const cv::Mat src(size, CV_8UC3, cv::Scalar::all(128));
        // Denoised fills the output with 7, so a pixel left unwritten would fail against 128 too.
        const cv::Mat out = Denoised(src, params);
        EXPECT_EQ(cv::norm(out, src, cv::NORM_INF), 0) << size;
    }
}

struct AmountCase {
    int luma, chroma;
    // Colours are in blue, green, red order. want is kept apart from in because the round trip may
    // move a channel by one: {40, 200, 90} comes back as {39, 201, 89}.
    cv::Vec3b in, want;
};

class AmountsOfZero : public testing::TestWithParam<AmountCase> {};

TEST_P(AmountsOfZero, GiveTheInputThroughTheFixedPointRoundTrip) {
    const AmountCase c = GetParam();
    NoiseParams params;
    ReadParameterFile(params, test::DataPath("vectors/estimate/coffee_noisy.params.txt"));
    // Set after the read, so the case's amounts hold whatever the file contains.
    params.settings[lumaAmount] = c.luma;
    params.settings[chromaAmount] = c.chroma;
    const cv::Mat src(24, 24, CV_8UC3, cv::Scalar(c.in[0], c.in[1], c.in[2]));
    const cv::Mat out = Denoised(src, params);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) ASSERT_EQ(out.at<cv::Vec3b>(y, x), c.want);
}

// At amounts of 0 only the mix's own rounding shows, whatever the filter did. Mid grey passes
// the filter unchanged, so no amount moves it, including amounts outside 0..100 from a
// parameter file, which must not overflow.
INSTANTIATE_TEST_SUITE_P(Colours, AmountsOfZero,
                         testing::Values(AmountCase{0, 0, {0, 0, 255}, {0, 0, 254}},
                                         AmountCase{0, 0, {128, 128, 128}, {128, 128, 128}},
                                         AmountCase{0, 0, {255, 255, 255}, {255, 255, 255}},
                                         AmountCase{0, 0, {40, 200, 90}, {39, 201, 89}},
                                         AmountCase{100, 100, {128, 128, 128}, {128, 128, 128}},
                                         AmountCase{
                                             INT_MAX, INT_MIN, {128, 128, 128}, {128, 128, 128}},
                                         AmountCase{-50, 1000, {128, 128, 128}, {128, 128, 128}}));

TEST(FilterDriver, LumaOnlyAmountKeepsTheInputChroma) {
    const cv::Mat src = Photo(160, 120);
    NoiseParams params;
    ReadParameterFile(params, test::DataPath("vectors/estimate/astronaut_noisy.params.txt"));
    params.settings[lumaAmount] = 100;
    params.settings[chromaAmount] = 100;
    const cv::Mat full = Denoised(src, params);
    // Only the chroma amount changes between the two runs, so any difference between them comes
    // from the chroma mix.
    params.settings[chromaAmount] = 0;
    const cv::Mat lumaOnly = Denoised(src, params);
    cv::Mat srcYcc, fullYcc, lumaYcc;
    cv::cvtColor(src, srcYcc, cv::COLOR_BGR2YCrCb);
    cv::cvtColor(full, fullYcc, cv::COLOR_BGR2YCrCb);
    cv::cvtColor(lumaOnly, lumaYcc, cv::COLOR_BGR2YCrCb);
    int far = 0;
    for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x) {
            const cv::Vec3b s = srcYcc.at<cv::Vec3b>(y, x), f = fullYcc.at<cv::Vec3b>(y, x),
                            l = lumaYcc.at<cv::Vec3b>(y, x);
            // Luminance of the filtered image, chrominance of the input, up to the rounding
            // of two conversions (and clipping at the gamut's edge).
            if (std::abs(l[0] - f[0]) > 2 || std::abs(l[1] - s[1]) > 2 || std::abs(l[2] - s[2]) > 2)
                ++far;
        }
    // 160 x 120 is 19200 pixels, so at most 191 may be off by more than 2.
    EXPECT_LT(far, src.total() / 100);
    // If the chroma amount were ignored, both runs would be identical and this would fail.
    EXPECT_GT(cv::norm(lumaOnly, full, cv::NORM_INF), 0);
}

TEST(FilterDriver, InPlaceEqualsSeparateOutput) {
    // 520 rows take three pieces, so with a shared buffer the rows written for one piece must not
    // become input for a later one.
    const cv::Mat src = Photo(100, 520);
    const cv::Mat want = Denoised(src, ChelseaParams());
    cv::Mat img = src.clone();
    CFilter f;
    f.Denoise(img, img, &ChelseaParams(), 0, true);
    EXPECT_EQ(cv::norm(img, want, cv::NORM_INF), 0);
}

TEST(FilterDriver, ManageRunningSetsAndClearsTheFlag) {
    const cv::Mat src = Photo(64, 64);
    // A flag already at 1 from an earlier run must not change the result, and it has to be 0
    // afterwards in both cases.
    for (int before : {0, 1}) {
        CFilter f;
        f.running = before;
        cv::Mat out(src.size(), CV_8UC3, cv::Scalar::all(7));
        f.Denoise(src, out, &ChelseaParams(), 0, true);
        EXPECT_EQ(f.running.load(), 0);
        // Denoise on its own ends at 95 for a single piece. 100 is what the worker run reports, so
        // waiting for 100 after a direct call would not end.
        EXPECT_EQ(f.progress.load(), 95);
        EXPECT_EQ(cv::norm(out, Denoised(src, ChelseaParams()), cv::NORM_INF), 0);
    }
}

TEST(FilterDriver, StoppedBeforeTheStartStillGivesAWellFormedImage) {
    NoiseParams params;
    ReadParameterFile(params, test::DataPath("vectors/estimate/coffee_noisy.params.txt"));
    // At 100 the mix takes nothing from the input, so any photo content in the output would be
    // visible against the grey.
    params.settings[lumaAmount] = 100;
    params.settings[chromaAmount] = 100;
    for (int height : {100, 600}) {
        const cv::Mat src = Photo(64, height);
        // running keeps its initial value and Denoise is told not to manage it, so the call sees a
        // stop from its first check on.
        CFilter f;
        cv::Mat out(src.size(), CV_8UC3, cv::Scalar::all(128));
        f.Denoise(src, out, &params, 0, false);
        // A stopped run still reports the final progress of its path: 95 for one piece, 99 for
        // three.
        EXPECT_EQ(f.progress.load(), height < 512 ? 95 : 99);
        // Nothing was filtered: the output is the untouched mid grey, mixed at 100 %.
        EXPECT_EQ(cv::countNonZero(out.reshape(1) != 128), 0) << height;
    }
}

TEST(FilterDriver, WorkerRunMatchesADirectCall) {
    const cv::Mat src = Photo(96, 80);
    const cv::Mat want = Denoised(src, ChelseaParams());
    CFilter f;
    cv::Mat dst(src.size(), CV_8UC3, cv::Scalar::all(0));
    // Input, output and parameters must be in place before StartWorker, since the thread reads
    // them. Assigning a Mat shares its pixels, so the result appears in dst, and params is a plain
    // pointer whose target has to outlive the run.
    f.input = src;
    f.output = dst;
    f.params = &ChelseaParams();
    StartWorker(f);
    // The acquire load makes pixels written before a release store of 100 visible here, so dst can
    // be compared while the worker has not yet been stopped.
    while (f.progress.load(std::memory_order_acquire) != 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(cv::norm(dst, want, cv::NORM_INF), 0);
    StopWorker(f);
}

TEST(FilterDriver, StopMidRunEndsTheWorker) {
    const cv::Mat src = Photo(512, 512);
    CFilter f;
    cv::Mat dst(src.size(), CV_8UC3, cv::Scalar::all(0));
    f.input = src;
    f.output = dst;
    f.params = &ChelseaParams();
    StartWorker(f);
    // The checks below do not depend on how far the filter got in this time: progress must be 100
    // and the thread joined, whether the stop came during the run or after it. The pixels are not
    // compared, as a stopped run may leave them partly filtered.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StopWorker(f);
    EXPECT_EQ(f.progress.load(), 100);
    EXPECT_FALSE(f.thread.joinable());
}

// Curves and settings straight from a parameter file: zero, negative, huge and non-finite
// values still give a complete image.
TEST(FilterDriver, HostileParameterBlock) {
    const cv::Mat src = Photo(120, 90);
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0, -3.0, 1e300, std::nan(""), inf, -inf};
    for (double v : values) {
        NoiseParams params;
        ReadParameterFile(params, test::DataPath("vectors/estimate/chelsea_noisy.params.txt"));
        // Only every second entry is replaced, so the bad values sit between ordinary ones from
        // the file and interpolating or differencing neighbours meets both.
        for (auto& curve : params.bandCurve)
            for (int l = 0; l < kCurveSize; l += 2) curve[l] = v;
        // The extremes of int, where a negation, sum or product in int would overflow.
        params.bandThreshold[0] = INT_MIN;
        params.bandThreshold[1] = INT_MAX;
        params.settings[detailBoost] = INT_MAX;
        // Every pixel is written, whatever the output held.
        const cv::Mat a = Denoised(src, params, 0, false, -1, 7);
        // A pixel left unwritten would be 7 in one image and 201 in the other, a difference of
        // 194. No reference image is needed, since only completeness and repeatability are
        // checked.
        const cv::Mat b = Denoised(src, params, 0, false, -1, 201);
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << v;
    }
}

}  // namespace
}  // namespace veltane
