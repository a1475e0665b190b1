// SPDX-License-Identifier: GPL-3.0-or-later
// A region filtered on its own equals the same region of the whole-image run, byte for byte,
// wherever it lies against the image's edges, the strips and the working images.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "engine/c_filter.h"
#include "engine/noise_params.h"
#include "engine/region_filter.h"
#include "engine/whole_image_filter.h"
#include "tests/test_data.h"
#include "store/parameter_file.h"

namespace veltane {
namespace {

struct Photo {
    cv::Mat image;
    std::unique_ptr<NoiseParams> params;
};

// The samples, and a tall tiling of one so that several strips and three working images per
// strip occur; its width is no multiple of 4 or 64, and it sharpens and mixes its amounts.
const Photo& LoadPhoto(std::string_view view) {
    const std::string name(view);
    static std::map<std::string, Photo> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    const bool tall = name == "tall";
    const std::string base = tall ? "coffee" : name;
    Photo p;
    p.params = std::make_unique<NoiseParams>();
    EXPECT_TRUE(ReadParameterFile(
        *p.params, test::DataPath("vectors/estimate/" + base + "_noisy.params.txt")));
    const cv::Mat sample =
        cv::imread(test::DataPath("samples/" + base + "_noisy.png"), cv::IMREAD_COLOR);
    if (tall) {
        cv::Mat row, tiled;
        cv::hconcat(sample, sample, row);
        cv::vconcat(std::vector<cv::Mat>{row, row, row}, tiled);
        p.image = tiled(cv::Rect(0, 0, 701, 1197)).clone();
        p.params->settings[detailBoost] = 30;
        p.params->settings[lumaAmount] = 80;
        p.params->settings[chromaAmount] = 60;
    } else {
        p.image = sample;
    }
    return cache.emplace(name, std::move(p)).first->second;
}

cv::Mat WholeRun(const Photo& p, int threads) {
    CWholeImageFilter owner;
    owner.threadCount = threads;
    EXPECT_TRUE(owner.FilterWholeImage(p.image, p.params.get()));
    while (owner.OverallProgress() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cv::Mat result = owner.destination.clone();
    owner.StopAll();
    return result;
}

struct NamedRect {
    std::string name;
    cv::Rect rect;
};

// Rectangles against the image's edges and against the run's own seams for this thread count.
std::vector<NamedRect> Rectangles(const cv::Mat& image, int threads) {
    const int W = image.cols, H = image.rows;
    std::vector<NamedRect> r = {
        {"top-left corner", {0, 0, 57, 41}},
        {"bottom-right corner", {W - 70, H - 33, 70, 33}},
        {"top edge", {W / 3 + 1, 0, 90, 20}},
        {"bottom edge", {W / 2 - 3, H - 9, 45, 9}},
        {"left edge", {0, H / 2 - 7, 13, 60}},
        {"right edge", {W - 5, H / 3 + 2, 5, 77}},
        {"1 x 1", {W / 2 + 1, H / 2 + 3, 1, 1}},
        {"whole image", {0, 0, W, H}},
        {"interior, off every grid", {W / 4 + 3, H / 4 + 1, 101, 87}},
    };
    const std::vector<StripSpec> strips = SplitIntoStrips(H, threads);
    if (strips.size() > 1) {
        const int seam = strips[1].firstRow + strips[1].overlap;  // first row of strip 2's own
        r.push_back({"across a strip seam", {W / 5 + 2, seam - 25, 120, 50}});
    }
    const std::vector<PieceWindow> pieces = PieceWindows(strips[0].rowCount);
    if (pieces.size() > 1)
        r.push_back({"across a working-image seam", {W / 2 + 5, pieces[1].ownFirst - 17, 80, 40}});
    return r;
}

class RegionFilterTable : public testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(RegionFilterTable, EqualsTheWholeRunsRegion) {
    const auto [name, threads] = GetParam();
    const Photo& p = LoadPhoto(name);
    ASSERT_FALSE(p.image.empty());
    const cv::Mat whole = WholeRun(p, threads);
    ASSERT_GT(cv::norm(whole, p.image, cv::NORM_L1), 0);  // it did filter
    for (const NamedRect& c : Rectangles(p.image, threads)) {
        SCOPED_TRACE(c.name);
        cv::Mat region;
        ASSERT_TRUE(FilterRegion(p.image, p.params.get(), threads, c.rect, region));
        ASSERT_EQ(region.size(), c.rect.size());
        cv::Mat diff;
        cv::absdiff(region, whole(c.rect), diff);
        EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, RegionFilterTable,
                         testing::Combine(testing::Values("chelsea", "astronaut", "coffee", "tall"),
                                          testing::Values(1, 2, 3, 8)),
                         [](const testing::TestParamInfo<std::tuple<std::string, int>>& param) {
                             return std::get<0>(param.param) + "_" +
                                    std::to_string(std::get<1>(param.param)) + "threads";
                         });

// The crop a preview used to filter, which is what a region must not be.
TEST(RegionFilter, DiffersFromTheBareCropNearItsBorders) {
    const Photo& p = LoadPhoto("coffee");
    const cv::Rect rect(150, 100, 200, 150);
    cv::Mat region, bare(rect.size(), CV_8UC3);
    ASSERT_TRUE(FilterRegion(p.image, p.params.get(), 1, rect, region));
    CFilter filter;
    filter.Denoise(p.image(rect).clone(), bare, p.params.get(), 0, true);
    EXPECT_GT(cv::norm(region, bare, cv::NORM_INF), 1);
}

TEST(RegionFilter, RefusesWhatTheWholeRunRefusesAndRectanglesOutside) {
    const Photo& p = LoadPhoto("chelsea");
    const cv::Mat grey(50, 50, CV_8UC1, cv::Scalar(9));
    const struct {
        const char* what;
        cv::Mat source;
        const NoiseParams* params;
        cv::Rect rect;
    } cases[] = {
        {"empty source", cv::Mat(), p.params.get(), {0, 0, 1, 1}},
        {"grey source", grey, p.params.get(), {0, 0, 10, 10}},
        {"no params", p.image, nullptr, {0, 0, 10, 10}},
        {"empty rectangle", p.image, p.params.get(), {5, 5, 0, 10}},
        {"negative origin", p.image, p.params.get(), {-1, 0, 10, 10}},
        {"past the right edge", p.image, p.params.get(), {p.image.cols - 9, 0, 10, 10}},
        {"past the bottom", p.image, p.params.get(), {0, p.image.rows, 1, 1}},
        {"end beyond int", p.image, p.params.get(), {INT_MAX - 5, 0, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat out(3, 3, CV_8UC3, cv::Scalar(1, 2, 3));
        const uchar* before = out.data;
        EXPECT_FALSE(FilterRegion(c.source, c.params, 2, c.rect, out));
        EXPECT_EQ(out.data, before);
        EXPECT_EQ(out.at<cv::Vec3b>(2, 2), cv::Vec3b(1, 2, 3));
    }
}

}  // namespace
}  // namespace veltane
