// SPDX-License-Identifier: GPL-3.0-or-later
// A noise figure that texture does not raise. The profile measures the flattest block of each
// brightness; in a picture without flat areas (foliage, fur, fabric, a circuit board) that block
// is texture, and the profile counts the texture as noise. Here a second difference, which
// cancels smooth ramps, is averaged over many small blocks, and the level of the quietest ones
// is kept: the blocks with the least texture, wherever they lie.
#pragma once

#include <opencv2/core.hpp>

namespace veltane {

// The luma noise (deviation in 8-bit levels) of the least-textured blocks of the 8-bit BGR
// image `bgr`, measured at half resolution, where the noise of a demosaiced or compressed
// picture is nearly white. Blocks touching black or white are left out (clipped noise is no
// noise). 0 when no block can be measured (an image too small, or clipped all over). Large
// images are measured on evenly spread bands of rows.
double LeastTexturedNoise(const cv::Mat& bgr);

}  // namespace veltane
