// SPDX-License-Identifier: GPL-3.0-or-later
// Large-image storage: a Mat like any other, whichever allocation path a size takes.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "engine/large_images.h"

namespace veltane {
namespace {

TEST(LargeImages, BigAndSmallBlocksHoldPixelsAndOutliveTheirFirstOwner) {
    for (const cv::Size size : {cv::Size(16, 9), cv::Size(2500, 1001)}) {
        cv::Mat copy;
        {
            cv::Mat m = LargeImage(size.height, size.width, CV_8UC3);
            ASSERT_EQ(m.size(), size);
            ASSERT_TRUE(m.isContinuous());
            if (m.total() * m.elemSize() >= kLargeBlockBytes) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.data) % (std::uintptr_t(2) << 20), 0u);
            }
            cv::randu(m, 0, 256);
            copy = m;  // shares the block: it must stay alive past m
            const cv::Mat expected = m.clone();
            m.release();
            EXPECT_EQ(cv::norm(copy, expected, cv::NORM_INF), 0.0);
        }
        // Re-created to another size on the same allocator, then freed with it.
        copy.create(size.width, size.height, CV_8UC1);
        copy.setTo(7);
        EXPECT_EQ(cv::countNonZero(copy != 7), 0);
    }
}

TEST(LargeImages, CodecFillsTheStorageItWasGiven) {
    cv::Mat image(1200, 1800, CV_8UC3);
    cv::randu(image, 0, 256);
    std::vector<unsigned char> bmp;
    ASSERT_TRUE(cv::imencode(".bmp", image, bmp));
    cv::Mat decoded;
    decoded.allocator = LargeImageAllocator();
    cv::imdecode(bmp, cv::IMREAD_COLOR, &decoded);
    EXPECT_EQ(decoded.u->currAllocator, LargeImageAllocator());
    EXPECT_EQ(cv::norm(decoded, image, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace veltane
