// SPDX-License-Identifier: GPL-3.0-or-later
// Large-image storage: a Mat like any other, whichever allocation path a size takes.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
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

// A released block waits for the next of about its size (up to twice as large as asked for)
// and is handed out again, pages and all; a request it does not fit lets it go, so a spare
// never holds memory through a run that cannot use it.
TEST(LargeImages, ReleasedBlocksServeTheNextOfTheirSizeAndGoOnAMiss) {
    ReleaseSpareLargeBlocks();
    ASSERT_EQ(SpareLargeBlockBytes(), 0u);
    const int rows = 2000, cols = 2000;  // 12 MB
    cv::Mat first = LargeImage(rows, cols, CV_8UC3);
    const uchar* block = first.data;
    first.release();
    EXPECT_GE(SpareLargeBlockBytes(), size_t(rows) * cols * 3);

    cv::Mat same = LargeImage(rows, cols, CV_8UC3);
    EXPECT_EQ(same.data, block);
    EXPECT_EQ(SpareLargeBlockBytes(), 0u);
    cv::Mat other = same;  // shared: nothing goes back while a header holds it
    same.release();
    EXPECT_EQ(SpareLargeBlockBytes(), 0u);
    other.release();
    EXPECT_GT(SpareLargeBlockBytes(), 0u);

    cv::Mat smaller = LargeImage(rows * 3 / 4, cols, CV_8UC3);
    EXPECT_EQ(smaller.data, block);
    smaller.release();
    const cv::Mat far = LargeImage(rows * 7 / 20, cols, CV_8UC3);  // 4.2 MB: over twice this
    EXPECT_EQ(SpareLargeBlockBytes(), 0u);
}

// A process forked while other threads hand blocks back and forth (Python's multiprocessing, a
// host that starts a helper) finds the spare blocks free to use, never locked by a thread it
// does not have. Without the fork handlers a child of this table soon hangs.
TEST(LargeImages, AForkedChildAllocatesWhileTheParentsThreadsDo) {
    // OpenCV's own first use is made here: a child forked during it would wait on the library.
    LargeImage(1000, 2000, CV_8UC3).release();
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t)
        churn.emplace_back([&stop, t] {
            // Sizes that do not fit each other's spares: the lock is held while blocks go.
            for (int k = t; !stop.load(); ++k) LargeImage(k % 2 ? 1000 : 3400, 2000, CV_8UC3);
        });
    int stuck = 0;
    for (int child = 0; child < 200; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(10);  // a child stuck on a lock ends by the signal
            const cv::Mat m = LargeImage(1000, 2000, CV_8UC3);
            std::_Exit(m.empty() ? 1 : 0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++stuck;
            break;
        }
    }
    stop.store(true);
    for (std::thread& t : churn) t.join();
    EXPECT_EQ(stuck, 0);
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
