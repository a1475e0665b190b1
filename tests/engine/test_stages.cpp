// SPDX-License-Identifier: GPL-3.0-or-later
// The stages on a rectangle equal the same rectangle of the whole run with the stages, byte for
// byte: what the preview shows is what the run writes.
#include "engine/stages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "engine/dark_bias.h"
#include "engine/noise_params.h"
#include "engine/whole_image_filter.h"
#include "store/parameter_file.h"
#include "tests/test_data.h"

namespace veltane {
namespace {

constexpr int kLayout = 4;

struct Photo {
    cv::Mat image;
    NoiseParams params;
};

// A tiling of a sample, tall enough for several bands of the chroma stage and of odd width,
// darkened in part so that the darks' stage has tones to move.
const Photo& Tall() {
    static const Photo photo = [] {
        Photo p;
        EXPECT_TRUE(ReadParameterFile(p.params,
                                      test::DataPath("vectors/estimate/coffee_noisy.params.txt")));
        const cv::Mat sample =
            cv::imread(test::DataPath("samples/coffee_noisy.png"), cv::IMREAD_COLOR);
        cv::Mat row, tiled;
        cv::hconcat(sample, sample, row);
        cv::vconcat(std::vector<cv::Mat>{row, row, row}, tiled);
        p.image = tiled(cv::Rect(0, 0, 701, 1197)).clone();
        p.image.rowRange(600, 1197) *= 0.25;
        return p;
    }();
    return photo;
}

cv::Mat WholeRun(const Photo& p, const Stages& stages, const StageFigures& figures) {
    CWholeImageFilter owner;
    owner.threadCount = kLayout;
    EXPECT_TRUE(owner.FilterWholeImage(p.image, &p.params));
    while (owner.OverallProgress() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cv::Mat result = owner.destination.clone();
    owner.StopAll();
    ApplyStages(p.image, result, stages, figures, 3);
    return result;
}

TEST(Stages, ARegionIsTheWholeRunThere) {
    const Photo& p = Tall();
    const int W = p.image.cols, H = p.image.rows;
    const std::vector<std::pair<std::string, cv::Rect>> rects = {
        {"top-left corner", {0, 0, 57, 41}},
        {"bottom-right corner", {W - 33, H - 29, 33, 29}},
        {"across two bands, odd column", {301, 240, 45, 40}},
        {"inside one band", {120, 300, 200, 100}},
        {"one pixel", {W / 2, 511, 1, 1}},
        {"full width across three bands", {0, 200, W, 600}},
        {"the whole image", {0, 0, W, H}},
    };
    for (const Stages stages : {Stages{true, false}, Stages{false, true}, Stages{true, true}}) {
        const StageFigures figures = MeasureStages(p.image, p.params, stages, 2);
        if (stages.darkBias) ASSERT_GT(figures.darkNoise[1], 0);
        const cv::Mat whole = WholeRun(p, stages, figures);
        for (const auto& [name, rect] : rects) {
            cv::Mat region;
            ASSERT_TRUE(
                FilterRegionStaged(p.image, &p.params, kLayout, rect, stages, figures, region))
                << name;
            EXPECT_EQ(cv::norm(region, whole(rect), cv::NORM_INF), 0)
                << name << " chroma " << stages.guidedChroma << " darks " << stages.darkBias;
        }
    }
}

// However the engine's rows arrive, the stages applied as they come are ApplyStages' pixels, and
// never reach below the rows given.
TEST(Stages, FollowingTheEngineDownGivesTheSamePixels) {
    const Photo& p = Tall();
    const Stages both{true, true};
    const StageFigures figures = MeasureStages(p.image, p.params, both, 2);
    const cv::Mat engine = WholeRun(p, Stages{}, figures);
    cv::Mat whole = engine.clone();
    ApplyStages(p.image, whole, both, figures, 3);
    for (const std::vector<int> steps :
         {std::vector<int>{}, {100, 271, 272, 600, 900}, {1197}, {530, 530, 1100}}) {
        cv::Mat streamed = engine.clone();
        StageStream stream(p.image, streamed, both, figures);
        int previous = 0;
        for (const int rows : steps) {
            const int final = stream.Advance(rows);
            EXPECT_GE(final, previous);
            EXPECT_LE(final, rows);
            // Below the engine's rows nothing has been touched.
            EXPECT_EQ(cv::norm(streamed.rowRange(rows, streamed.rows),
                               engine.rowRange(rows, engine.rows), cv::NORM_INF),
                      0);
            previous = final;
        }
        stream.Finish(2);
        EXPECT_EQ(cv::norm(streamed, whole, cv::NORM_INF), 0) << steps.size();
    }
}

TEST(Stages, FiguresAreTheSameOnAnyNumberOfThreads) {
    const Photo& p = Tall();
    const Stages both{true, true};
    const StageFigures one = MeasureStages(p.image, p.params, both, 1);
    const StageFigures many = MeasureStages(p.image, p.params, both, 7);
    EXPECT_EQ(one.darkNoise, many.darkNoise);
    EXPECT_EQ(one.fineNoise, p.params.bandNoise[0]);
}

TEST(Stages, ARegionOutsideTheImageIsRefused) {
    const Photo& p = Tall();
    cv::Mat out;
    Failure why;
    const Stages both{true, true};
    const StageFigures figures = MeasureStages(p.image, p.params, both, 1);
    EXPECT_FALSE(FilterRegionStaged(p.image, &p.params, kLayout,
                                    cv::Rect(p.image.cols - 10, 0, 20, 20), both, figures, out,
                                    &why));
    EXPECT_EQ(why.kind, FailureKind::BadInput);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace veltane
