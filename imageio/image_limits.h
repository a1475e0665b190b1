// SPDX-License-Identifier: GPL-3.0-or-later
// The sizes every decoder refuses before it allocates, and the reasons they give.
#pragma once

#include <cstdint>
#include <string>

namespace veltane {

// Largest width or height accepted, and the most pixels one image may have.
constexpr int kMaxImageSide = 999'999;
constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 30;

// The reason every codec gives when an allocation fails.
inline constexpr const char* kNoMemoryReason = "not enough memory for this image";

// False with a reason ("image has zero width or height", "image too large (W x H pixels)")
// for a size no decoder may allocate.
bool DecodeSizeAcceptable(std::int64_t width, std::int64_t height, std::string& reason);

}  // namespace veltane
