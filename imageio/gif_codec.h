// SPDX-License-Identifier: GPL-3.0-or-later
// GIF through giflib: OpenCV 4.6 has no GIF codec.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/failure.h"

namespace veltane {

// The first image of a GIF, placed on its logical screen, as 8-bit BGR, or BGRA when a graphic
// control block gives it a transparent index (those pixels, and the screen around the image,
// get alpha 0 and keep their palette colour). False with a reason for a corrupt, truncated or
// oversized file, or a screen mostly left empty (CanvasAcceptable).
bool DecodeGif(const unsigned char* data, std::size_t size, cv::Mat& image, Failure& why);

// One-frame GIF with a palette of up to 256 colours quantised from the image.
bool EncodeGif(const cv::Mat& bgr, std::vector<unsigned char>& file, Failure& why);

}  // namespace veltane
