// SPDX-License-Identifier: GPL-3.0-or-later
#include "imageio/image_limits.h"

namespace veltane {

bool DecodeSizeAcceptable(std::int64_t width, std::int64_t height, std::string& reason) {
    if (width <= 0 || height <= 0) {
        reason = "image has zero width or height";
        return false;
    }
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
        reason = "image too large (" + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels)";
        return false;
    }
    return true;
}

}  // namespace veltane
