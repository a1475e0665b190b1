// SPDX-License-Identifier: GPL-3.0-or-later
// The workers' row conversion gives OpenCV's whole-image result for every 8-bit triple, both ways.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/ycrcb_rows.h"

namespace veltane {
namespace {

// Returns a 4096 x 4096 image in which each of the 2^24 byte triples fills exactly one pixel, so
// the test below covers the full input of both conversions. The pixel number is split into bytes,
// lowest first: 0x010203 becomes 3, 2, 1. Walking on from row 0 works because a freshly allocated
// Mat has no gaps between rows.
cv::Mat EveryTriple() {
    cv::Mat all(4096, 4096, CV_8UC3);
    for (int i = 0; i < 1 << 24; ++i) {
        uint8_t* p = all.ptr<uint8_t>(0) + 3 * size_t(i);
        p[0] = uint8_t(i);
        p[1] = uint8_t(i >> 8);
        p[2] = uint8_t(i >> 16);
    }
    return all;
}

TEST(YCrCbRows, EqualOpenCvForEveryTripleBothWays) {
    const cv::Mat all = EveryTriple();
    for (const bool forward : {true, false}) {
        cv::Mat expected, got(all.size(), CV_8UC3);
        cv::cvtColor(all, expected, forward ? cv::COLOR_BGR2YCrCb : cv::COLOR_YCrCb2BGR);
        for (int y = 0; y < all.rows; ++y) {
            if (forward)
                BgrToYCrCbRow(all.ptr<uint8_t>(y), got.ptr<uint8_t>(y), all.cols);
            else
                YCrCbToBgrRow(all.ptr<uint8_t>(y), got.ptr<uint8_t>(y), all.cols);
        }
        // The infinity norm is the largest difference of a single byte, so 0 demands equality
        // without rounding tolerance.
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << (forward ? "to YCrCb" : "to BGR");
    }
}

// The whole-image form on our workers: same bytes on any thread count, in place too, on a
// padded view whose rows are not packed.
TEST(YCrCbRows, WholeImagesOnAnyThreadCountEqualOpenCv) {
    cv::Mat big(1003, 517, CV_8UC3);
    cv::randu(big, 0, 256);
    const cv::Mat view = big(cv::Rect(3, 1, 500, 1000));
    for (const int code : {cv::COLOR_BGR2YCrCb, cv::COLOR_YCrCb2BGR}) {
        cv::Mat expected;
        cv::cvtColor(view, expected, code);
        for (const int threads : {1, 3, 32}) {
            cv::Mat got;
            ConvertColours(view, got, code, threads);
            EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << threads;
            cv::Mat inPlace = view.clone();
            ConvertColours(inPlace, inPlace, code, threads);
            EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0.0) << threads;
        }
    }
}

}  // namespace
}  // namespace veltane
