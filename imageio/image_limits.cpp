// SPDX-License-Identifier: GPL-3.0-or-later
#include "imageio/image_limits.h"

#include <algorithm>

namespace veltane {
namespace {

std::string Dimensions(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

bool FailBadInput(Failure& why, std::string text) {
    return Fail(&why, FailureKind::BadInput, std::move(text));
}

bool FailUnsupported(Failure& why, std::string text) {
    return Fail(&why, FailureKind::Unsupported, std::move(text));
}

bool FailNoMemory(Failure& why) { return Fail(&why, FailureKind::NoMemory, kNoMemoryReason); }

bool DecodeSizeAcceptable(std::int64_t width, std::int64_t height, Failure& why) {
    if (width <= 0 || height <= 0) return FailBadInput(why, "image has zero width or height");
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        return FailBadInput(why, "image too large (" + Dimensions(width, height) + " pixels)");
    return true;
}

bool DataCanHold(const char* format, std::int64_t width, std::int64_t height,
                 std::int64_t pixelBound, Failure& why) {
    if (width * height <= std::max(pixelBound, kMaxUncheckedPixels)) return true;
    return FailBadInput(why, std::string("corrupt ") + format + ": too little image data for its " +
                                 Dimensions(width, height) + " pixels");
}

std::int64_t PixelsDescribable(std::int64_t bytes, std::int64_t ratio, int bitsPerPixel) {
    // Saturates: a bound beyond any accepted image is as good as infinite.
    constexpr std::int64_t kAny = kMaxImagePixels * 64;
    if (bitsPerPixel <= 0 || ratio <= 0 || bytes >= kAny / ratio / 8) return kAny;
    return bytes * ratio * 8 / bitsPerPixel;
}

bool CanvasAcceptable(const char* canvas, const char* frame, std::int64_t width,
                      std::int64_t height, std::int64_t painted, Failure& why) {
    if (width * height - painted <= std::max(painted, kMaxEmptyCanvas)) return true;
    return FailBadInput(why, std::string(canvas) + " of " + Dimensions(width, height) +
                                 " pixels is mostly empty: its " + frame + " covers " +
                                 std::to_string(painted));
}

}  // namespace veltane
