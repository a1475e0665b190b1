// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit samples around the 8-bit engine: the reduction, the carried-over change, the clamps.
#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/core.hpp>

#include "engine/deep_samples.h"

using namespace veltane;

namespace {

struct SampleCase {
    int v;         // 16-bit sample
    int v8;        // its 8-bit sample
    int r8;        // what the engine made of v8
    int expected;  // the 16-bit result
};

TEST(DeepSamples, ReductionAndCorrectionPerSample) {
    const SampleCase cases[] = {
        {0, 0, 0, 0},
        {128, 0, 0, 128},  // (128 + 128) / 257 is still 0
        {129, 1, 1, 129},  // first sample reduced to 1
        {129, 1, 0, 0},    // 129 - 257 clamps at 0
        {300, 1, 3, 814},  // 300 + 2 * 257
        {32896, 128, 120, 30840},
        {65406, 254, 254, 65406},
        {65407, 255, 255, 65407},
        {65407, 255, 254, 65150},
        {65300, 254, 255, 65535},  // 65300 + 257 clamps at 65535
        {65535, 255, 0, 0},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE("v=" + std::to_string(c.v) + " r8=" + std::to_string(c.r8));
        EXPECT_EQ(ShallowSample(static_cast<std::uint16_t>(c.v)), c.v8);
        EXPECT_EQ(
            CorrectedDeepSample(static_cast<std::uint16_t>(c.v), static_cast<std::uint8_t>(c.r8)),
            c.expected);
    }
}

// Every sample of a 16-bit gradient, in a view with padded rows and with alpha.
cv::Mat DeepView(int channels, cv::Mat& storage) {
    storage.create(9, 11, CV_16UC(channels));
    for (int y = 0; y < storage.rows; ++y)
        for (int x = 0; x < storage.cols; ++x)
            for (int c = 0; c < channels; ++c)
                storage.ptr<std::uint16_t>(y)[x * channels + c] =
                    static_cast<std::uint16_t>((y * 11 + x) * 677 + c * 4099);
    return storage(cv::Rect(1, 2, 7, 5));
}

TEST(DeepSamples, ImagesKeepEveryBitTheEngineDidNotChange) {
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        cv::Mat storage;
        const cv::Mat deep = DeepView(channels, storage);
        cv::Mat shallow;
        ASSERT_TRUE(MakeShallowImage(deep, shallow));
        ASSERT_EQ(shallow.type(), CV_8UC3);
        ASSERT_EQ(shallow.size(), deep.size());

        // An engine that changes nothing gives back the 16-bit image untouched.
        cv::Mat same;
        ASSERT_TRUE(ApplyShallowCorrection(deep, shallow, same));
        EXPECT_EQ(cv::norm(same, deep, cv::NORM_INF), 0);

        // One level darker in blue only: blue moves by 257 (clamped), the rest keeps its bits.
        cv::Mat darker = shallow.clone();
        darker.forEach<cv::Vec3b>(
            [](cv::Vec3b& p, const int*) { p[0] = cv::saturate_cast<uchar>(p[0] - 1); });
        cv::Mat result;
        ASSERT_TRUE(ApplyShallowCorrection(deep, darker, result));
        ASSERT_EQ(result.type(), deep.type());
        for (int y = 0; y < deep.rows; ++y)
            for (int x = 0; x < deep.cols; ++x)
                for (int c = 0; c < channels; ++c) {
                    const int v = deep.ptr<std::uint16_t>(y)[x * channels + c];
                    const int want = c != 0 || ShallowSample(v) == 0 ? v : std::max(v - 257, 0);
                    ASSERT_EQ(result.ptr<std::uint16_t>(y)[x * channels + c], want)
                        << x << "," << y << " c" << c;
                }
    }
}

TEST(DeepSamples, RefusesWhatDoesNotFitAndLeavesTheOutputAlone) {
    cv::Mat storage;
    const cv::Mat deep = DeepView(3, storage);
    cv::Mat shallow(3, 3, CV_8UC3, cv::Scalar::all(7)), untouched = shallow;
    EXPECT_FALSE(MakeShallowImage(cv::Mat(4, 4, CV_8UC3), shallow));
    EXPECT_FALSE(MakeShallowImage(cv::Mat(4, 4, CV_16UC1), shallow));
    EXPECT_FALSE(MakeShallowImage(cv::Mat(), shallow));
    cv::Mat result = untouched;
    EXPECT_FALSE(ApplyShallowCorrection(deep, cv::Mat(deep.rows, deep.cols + 1, CV_8UC3), result));
    EXPECT_FALSE(ApplyShallowCorrection(deep, cv::Mat(deep.size(), CV_16UC3), result));
    EXPECT_FALSE(ApplyShallowCorrection(cv::Mat(deep.size(), CV_8UC3),
                                        cv::Mat(deep.size(), CV_8UC3), result));
    EXPECT_EQ(shallow.data, untouched.data);
    EXPECT_EQ(result.data, untouched.data);
}

}  // namespace
