// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the dimensions an image file announces, so that no decoder allocates for a forged header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltane {

// Heif covers HEIC and AVIF (one container). Pnm and Other are recognised only to be refused by
// name.
enum class ImageKind { Unknown, Png, Jpeg, Gif, Bmp, Tiff, WebP, Heif, Pnm, Other };

struct ImageHeader {
    ImageKind kind = ImageKind::Unknown;
    bool sized = false;      // width and height were found
    std::int64_t width = 0;  // as announced; BMP heights are made positive
    std::int64_t height = 0;
    bool jpegComplete = false;  // JPEG only: an end-of-image marker follows the first scan
    int jpegScans = 0;          // JPEG only: the scans up to the end of the image
    // TIFF only: where the first image's orientation value lies (2 bytes in the file's byte
    // order), 0 when the tag is absent or not a plain short.
    std::size_t tiffOrientationAt = 0;
    // TIFF only: the first image's bits per sample (its first value), 0 when not found.
    int tiffBitsPerSample = 0;
    // GIF only: the first frame's rectangle and the most pixels its compressed data can give
    // (-1 when no frame was found before the end of the data).
    std::int64_t frameLeft = 0, frameTop = 0, frameWidth = 0, frameHeight = 0;
    std::int64_t framePixelBound = -1;
    // Pnm and Other: the format's name, for the refusal.
    const char* formatName = nullptr;
};

// Recognises the format by content and reads the announced size. Never reads past `size`.
ImageHeader ProbeImageHeader(const unsigned char* data, std::size_t size);

}  // namespace veltane
