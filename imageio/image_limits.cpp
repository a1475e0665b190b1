// SPDX-License-Identifier: GPL-3.0-or-later
#include "imageio/image_limits.h"

#include <algorithm>

namespace veltane {
namespace {

std::string Dimensions(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

bool DecodeSizeAcceptable(std::int64_t width, std::int64_t height, std::string& reason) {
    if (width <= 0 || height <= 0) {
        reason = "image has zero width or height";
        return false;
    }
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
        reason = "image too large (" + Dimensions(width, height) + " pixels)";
        return false;
    }
    return true;
}

bool DataCanHold(const char* format, std::int64_t width, std::int64_t height,
                 std::int64_t pixelBound, std::string& reason) {
    if (width * height <= std::max(pixelBound, kMaxUncheckedPixels)) return true;
    reason = std::string("corrupt ") + format + ": too little image data for its " +
             Dimensions(width, height) + " pixels";
    return false;
}

std::int64_t PixelsDescribable(std::int64_t bytes, std::int64_t ratio, int bitsPerPixel) {
    // Saturates: a bound beyond any accepted image is as good as infinite.
    constexpr std::int64_t kAny = kMaxImagePixels * 64;
    if (bitsPerPixel <= 0 || ratio <= 0 || bytes >= kAny / ratio / 8) return kAny;
    return bytes * ratio * 8 / bitsPerPixel;
}

bool CanvasAcceptable(const char* canvas, const char* frame, std::int64_t width,
                      std::int64_t height, std::int64_t painted, std::string& reason) {
    if (width * height - painted <= std::max(painted, kMaxEmptyCanvas)) return true;
    reason = std::string(canvas) + " of " + Dimensions(width, height) +
             " pixels is mostly empty: its " + frame + " covers " + std::to_string(painted);
    return false;
}

}  // namespace veltane
