// SPDX-License-Identifier: GPL-3.0-or-later
// BGR <-> YCrCb one row at a time, for the workers.
//
// OpenCV's conversion hands a large image to its own thread pool, which is no use inside our
// workers and, when a thread cannot be created (memory exhausted), waits forever for it. A
// single row is always converted on the calling thread.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace veltane {

void BgrToYCrCbRow(const uint8_t* bgr, uint8_t* ycrcb, int pixels);
void YCrCbToBgrRow(const uint8_t* ycrcb, uint8_t* bgr, int pixels);

// A whole 8-bit three-channel image, the same bytes as cv::cvtColor with COLOR_BGR2YCrCb or
// COLOR_YCrCb2BGR, in bands on up to `threads` of our own workers. `out` is (re)created unless
// it has the size and type already; it may be `in` itself.
void ConvertColours(const cv::Mat& in, cv::Mat& out, int code, int threads);

}  // namespace veltane
