// SPDX-License-Identifier: GPL-3.0-or-later
// The pixels of one rectangle exactly as the whole-image run writes them, at the cost of
// filtering little more than the rectangle: what the preview shows and a cropped export writes.
#pragma once

#include <opencv2/core.hpp>

#include "engine/failure.h"

namespace veltane {

struct NoiseParams;

// Writes into `out` (created at rect's size, 8-bit BGR) the pixels that FilterWholeImage with
// `threads` threads (limited to 1..32 as there) writes inside rect. Each strip's working images
// are filtered only around rect: wide enough that no pixel outside reaches a kept one, and on
// the grid of the pyramid's two halvings. False, with `out` untouched, for an empty or
// non-8-bit-BGR source, a missing params block, a rect not inside the source (BadInput), or no
// memory (NoMemory); `why` (optional) says which.
bool FilterRegion(const cv::Mat& source, const NoiseParams* params, int threads,
                  const cv::Rect& rect, cv::Mat& out, Failure* why = nullptr);

}  // namespace veltane
