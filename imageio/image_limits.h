// SPDX-License-Identifier: GPL-3.0-or-later
// The sizes every decoder refuses before it allocates, and the reasons they give.
#pragma once

#include <cstdint>
#include <string>

#include "engine/failure.h"

namespace veltane {

// Largest width or height accepted, and the most pixels one image may have.
constexpr int kMaxImageSide = 999'999;
constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 30;

// Below this much background a canvas (a GIF's screen, an animation's canvas) may be larger than
// the first image painted on it: beyond it a decoder would fill memory with background the file
// never paints (a few bytes can announce a 65535 x 16384 screen).
constexpr std::int64_t kMaxEmptyCanvas = std::int64_t{1} << 24;

// The most bytes one byte of data inflates to: deflate's bound (zlib: 1032:1).
constexpr std::int64_t kDeflateRatio = 1032;

// The reason every codec gives when an allocation fails.
inline constexpr const char* kNoMemoryReason = "not enough memory for this image";

// How a codec fails, into `why`; false. Damaged or refused bytes:
bool FailBadInput(Failure& why, std::string text);
// A layout or variant the codec does not handle (a bit depth, a sample layout, a compression):
bool FailUnsupported(Failure& why, std::string text);
// An allocation that failed: kNoMemoryReason.
bool FailNoMemory(Failure& why);

// False with BadInput ("image has zero width or height", "image too large (W x H pixels)")
// for a size no decoder may allocate.
bool DecodeSizeAcceptable(std::int64_t width, std::int64_t height, Failure& why);

// Images up to this many pixels are decoded whatever their data holds: the allocation is small,
// and the decoder's own error (a truncated file) is the more precise reason.
constexpr std::int64_t kMaxUncheckedPixels = std::int64_t{1} << 20;

// False with BadInput "corrupt FORMAT: too little image data for its W x H pixels" when
// `pixelBound`, the most pixels the file's data could describe, is below what the header
// declares (and that is more than kMaxUncheckedPixels).
bool DataCanHold(const char* format, std::int64_t width, std::int64_t height,
                 std::int64_t pixelBound, Failure& why);

// The most pixels of `bitsPerPixel` that `bytes` of data packed at most `ratio` : 1 describe.
std::int64_t PixelsDescribable(std::int64_t bytes, std::int64_t ratio, int bitsPerPixel);

// False with BadInput "CANVAS of W x H pixels is mostly empty: its FRAME covers N" (e.g. "GIF
// screen", "image") when the canvas holds more than kMaxEmptyCanvas pixels beyond the `painted`
// ones, and more than those painted.
bool CanvasAcceptable(const char* canvas, const char* frame, std::int64_t width,
                      std::int64_t height, std::int64_t painted, Failure& why);

}  // namespace veltane
