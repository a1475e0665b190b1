// SPDX-License-Identifier: GPL-3.0-or-later
// BGR <-> YCrCb one row at a time, for the workers.
//
// OpenCV's conversion hands a large image to its own thread pool, which is no use inside our
// workers and, when a thread cannot be created (memory exhausted), waits forever for it. A
// single row is always converted on the calling thread.
#pragma once

#include <cstdint>

namespace veltane {

void BgrToYCrCbRow(const uint8_t* bgr, uint8_t* ycrcb, int pixels);
void YCrCbToBgrRow(const uint8_t* ycrcb, uint8_t* bgr, int pixels);

}  // namespace veltane
