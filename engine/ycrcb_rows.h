// SPDX-License-Identifier: GPL-3.0-or-later
// BGR <-> YCrCb rows in 14-bit fixed point, equal to OpenCV's 8-bit conversion to the bit.
//
// The workers convert their pieces themselves: OpenCV's conversion hands large images to its
// own thread pool, which is no use inside our workers and, when a thread cannot be created
// (memory exhausted), waits forever for it.
#pragma once

#include <cstdint>

namespace veltane {

void BgrToYCrCbRow(const uint8_t* bgr, uint8_t* ycrcb, int pixels);
void YCrCbToBgrRow(const uint8_t* ycrcb, uint8_t* bgr, int pixels);

}  // namespace veltane
