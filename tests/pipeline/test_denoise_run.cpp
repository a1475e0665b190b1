// SPDX-License-Identifier: GPL-3.0-or-later
// Every recipe a shell can make gives, for a region, the whole run's pixels there.
#include "pipeline/denoise_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "store/parameter_file.h"
#include "tests/address_space.h"
#include "tests/temp_dir.h"
#include "tests/test_data.h"

namespace veltane {
namespace {

struct Recipe {
    std::string name;
    bool exact;
    std::string preset;
    StageAsk chroma, darks;
    int layout;
    bool fromFile = false;
};

TEST(DenoiseRun, ARegionOfEveryRecipeIsTheWholeRunThere) {
    RunImage image;
    const cv::Mat sample = cv::imread(test::DataPath("samples/coffee_noisy.png"));
    cv::Mat tall;
    cv::vconcat(std::vector<cv::Mat>{sample, sample * 0.3}, tall);
    ASSERT_TRUE(MakeRunImage(tall, image));
    PresetTable presets;
    presets.LoadBuiltIns();
    const std::vector<Recipe> recipes = {
        {"the program's defaults", true, "", StageAsk::Default, StageAsk::Default, 2},
        {"the best picture", false, "", StageAsk::Default, StageAsk::Default, 0},
        {"a preset and the darks alone", false, "3", StageAsk::Off, StageAsk::Default, 3},
        {"exact with the chroma stage", true, "", StageAsk::On, StageAsk::Off, 1},
        {"a parameter file with both stages", false, "", StageAsk::Default, StageAsk::Default, 0,
         true},
    };
    const std::vector<cv::Rect> rects = {{0, 0, 40, 30},
                                         {tall.cols - 51, sample.rows - 20, 51, 45},
                                         {201, 250, 77, 300},
                                         {0, 0, tall.cols, tall.rows}};
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.name);
        NoiseParams params;
        params.SelectPreset(presets, 0);
        DenoiseJob job;
        job.params = &params;
        if (r.fromFile) {
            ASSERT_TRUE(ReadParameterFile(
                params, test::DataPath("vectors/estimate/coffee_noisy.params.txt")));
            job.haveCurves = true;
        }
        DenoiseSettings settings = params.settings;
        std::string option, error;
        ASSERT_TRUE(ResolveSettings(DefaultSettingChoice({r.preset, {}}, r.exact, job.haveCurves),
                                    presets, settings, option, error, &job.automatic));
        EXPECT_EQ(job.automatic.on, !r.exact && r.preset.empty() && !r.fromFile);
        job.settings = settings;
        job.threads = 2;
        job.layout = r.layout;
        job.guidedChroma = StageOn(r.chroma, r.exact);
        job.darkBias = StageOn(r.darks, r.exact);
        const NoiseParams before = params;
        cv::Mat whole;
        ASSERT_TRUE(veltane::Run(image, "tall.png", job, {}, whole).Ok());
        for (const cv::Rect& rect : rects) {
            params = before;  // each run measures afresh, as a shell's would
            cv::Mat region;
            ASSERT_TRUE(RunRegion(image, "tall.png", job, rect, {}, region).Ok());
            EXPECT_EQ(cv::norm(region, whole(rect), cv::NORM_INF), 0)
                << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
        }
    }
}

}  // namespace
}  // namespace veltane

namespace veltane {
namespace {

// A run of the first preset, measuring into `params`, on `threads` threads, with or without
// both stages.
DenoiseJob FirstPresetJob(NoiseParams& params, int threads, bool stages) {
    PresetTable presets;
    presets.LoadBuiltIns();
    params.SelectPreset(presets, 0);
    DenoiseJob job;
    job.params = &params;
    job.settings = params.settings;
    job.threads = threads;
    job.guidedChroma = job.darkBias = stages;
    return job;
}

// The file a run writes while it encodes the rows as they are made is the file of the finished
// result saved whole.
TEST(DenoiseRun, EncodingAsTheRowsComeWritesTheWholeSavesFile) {
    const std::string dir = testing::TempDir();
    const cv::Mat sample = cv::imread(test::DataPath("samples/coffee_noisy.png"));
    cv::Mat tall;
    cv::vconcat(std::vector<cv::Mat>{sample, sample, sample}, tall);
    const std::string input = dir + "/tall.png";
    ASSERT_TRUE(cv::imwrite(input, tall));
    for (const bool stages : {false, true}) {
        SCOPED_TRACE(stages);
        NoiseParams params;
        DenoiseJob job = FirstPresetJob(params, 3, stages);
        job.quality = 92;
        const NoiseParams before = params;
        ASSERT_TRUE(DenoiseFile(input, dir + "/streamed.jpg", job, {}).Ok());

        params = before;
        RunImage image;
        ASSERT_TRUE(LoadRunImage(input, image, nullptr));
        cv::Mat result;
        ASSERT_TRUE(veltane::Run(image, "tall.png", job, {}, result).Ok());
        ASSERT_TRUE(SaveImageFile(image.metadata, result, dir + "/whole.jpg", 92));
        std::ifstream a(dir + "/streamed.jpg", std::ios::binary),
            b(dir + "/whole.jpg", std::ios::binary);
        const std::string streamed{std::istreambuf_iterator<char>(a), {}};
        const std::string whole{std::istreambuf_iterator<char>(b), {}};
        EXPECT_GT(streamed.size(), 1000u);
        EXPECT_TRUE(streamed == whole);
    }
}

// A whole run hands its rows over as they become final, from the top, while the rest is still
// being filtered: each handed row is already the result's.
TEST(DenoiseRun, RowsArriveFinalFromTheTop) {
    const cv::Mat sample = cv::imread(test::DataPath("samples/coffee_noisy.png"));
    cv::Mat tall;
    cv::vconcat(std::vector<cv::Mat>{sample, sample, sample, sample}, tall);
    RunImage image;
    ASSERT_TRUE(MakeRunImage(tall, image));
    for (const bool stages : {false, true}) {
        SCOPED_TRACE(stages);
        NoiseParams params;
        DenoiseJob job = FirstPresetJob(params, 1, stages);  // the strips one after another
        std::vector<std::pair<int, cv::Mat>> handed;
        DenoiseHooks hooks;
        hooks.rowsDone = [&](const cv::Mat& result, int rows) {
            if (rows > (handed.empty() ? 0 : handed.back().first))
                handed.emplace_back(rows, result.rowRange(0, rows).clone());
        };
        cv::Mat result;
        ASSERT_TRUE(veltane::Run(image, "tall.png", job, hooks, result).Ok());
        ASSERT_FALSE(handed.empty());
        EXPECT_LT(handed.front().first, tall.rows);  // before the end
        for (const auto& [rows, pixels] : handed)
            EXPECT_EQ(cv::norm(pixels, result.rowRange(0, rows), cv::NORM_INF), 0) << rows;
    }
}

// A file that fails the run is the outcome's subject, with the errno of the call that failed
// where one said why; nothing is written.
TEST(DenoiseRun, AFileThatFailsTheRunIsNamedWithItsErrno) {
    const test::TempDir dir;
    const std::string good = dir.File("good.png");
    ASSERT_TRUE(cv::imwrite(good, cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 120, 150))));
    std::ofstream(dir.File("text.png")) << "not an image";
    struct Case {
        std::string input, output;
        DenoiseStatus status;
        std::string subject;
        int errnoValue;
        const char* says;
    };
    const Case cases[] = {
        {dir.File("missing.png"), dir.File("out.png"), DenoiseStatus::InputFailed,
         dir.File("missing.png"), ENOENT, "cannot open"},
        {dir.Path().string(), dir.File("out.png"), DenoiseStatus::InputFailed, dir.Path().string(),
         EISDIR, "a folder"},
        {dir.File("text.png"), dir.File("out.png"), DenoiseStatus::InputFailed,
         dir.File("text.png"), 0, "not an image file"},
        {good, dir.File("none/out.png"), DenoiseStatus::OutputFailed, dir.File("none/out.png"),
         ENOENT, "cannot create a file in the output folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        NoiseParams params;
        const DenoiseOutcome outcome =
            DenoiseFile(c.input, c.output, FirstPresetJob(params, 1, false), {});
        EXPECT_EQ(static_cast<int>(outcome.status), static_cast<int>(c.status)) << outcome.error;
        EXPECT_EQ(outcome.subject, c.subject);
        EXPECT_EQ(outcome.errnoValue, c.errnoValue) << outcome.error;
        EXPECT_NE(outcome.error.find(c.says), std::string::npos) << outcome.error;
    }
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"good.png", "text.png"}));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child with little memory to spare: exits 0 when the run of `input` fails as NoMemory,
// with the loader's reason, not as a file that cannot be read.
void DenoiseUnderLimit(const std::string& input, const std::string& output) {
    NoiseParams params;
    const DenoiseJob job = FirstPresetJob(params, 1, false);
    test::LimitAddressSpaceAboveNow(16ull << 20);
    const DenoiseOutcome outcome = DenoiseFile(input, output, job, {});
    test::ExitRemoving(std::filesystem::path(input).parent_path(),
                       outcome.status == DenoiseStatus::NoMemory && outcome.subject == input &&
                               outcome.error == "not enough memory for this image"
                           ? 0
                           : 1);
}

TEST(DenoiseRun, NoMemoryToReadTheFileIsNoMemory) {
    const test::TempDir dir;
    const std::string input = dir.File("large.bmp");
    {
        std::ofstream out(input, std::ios::binary);
        const std::vector<char> block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DenoiseUnderLimit(input, dir.File("out.png")), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace veltane
