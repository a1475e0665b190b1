// SPDX-License-Identifier: GPL-3.0-or-later
// Image files with their metadata: reading into 8-bit BGR, saving by extension, batch output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace veltane {

// The metadata of the last file read. Copies share the (immutable) items.
struct ImageMetadata {
    struct Items;  // exiv2's Exif, IPTC and XMP data and the ICC profile; private to imageio

    std::uint32_t bufferSize = 0;        // bytes of Exif, IPTC, XMP and ICC data held
    std::uint32_t itemCount = 0;         // Exif, IPTC and XMP entries, plus one for an ICC profile
    std::shared_ptr<const Items> items;  // null when the file carried none
    std::string sourcePath;              // path of the file last read

    // Empty record; sourcePath is kept.
    void ClearItems();
};

// Largest width or height accepted, and the most pixels one image may have.
constexpr int kMaxImageSide = 999'999;
constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 30;

// Reads the first image of any file OpenCV decodes (JPEG, PNG, TIFF, BMP, WebP, PNM...) or a
// GIF into an 8-bit BGR image: no orientation tag or colour profile applied, alpha dropped,
// grey and palettes expanded, 16 bits reduced. The record first loses its items and takes
// `path` as sourcePath, then receives the file's Exif, IPTC, XMP and ICC profile; a file whose
// metadata cannot be parsed still loads, without metadata. Returns false, with `image` left
// untouched and a short reason, for a missing, unreadable, truncated, corrupt or non-image file,
// a zero width or height, or a header announcing more than kMaxImageSide / kMaxImagePixels
// (checked before anything is allocated).
bool LoadImageFile(ImageMetadata& metadata, cv::Mat& image, const std::string& path,
                   std::string* reason = nullptr);

// Like LoadImageFile, but a PNG or TIFF with 16-bit colour samples loads as 16-bit BGR, or BGRA
// when it has alpha (see IsDeepImage); every other file, a 16-bit grey one included, loads as
// LoadImageFile loads it.
bool LoadDeepImageFile(ImageMetadata& metadata, cv::Mat& image, const std::string& path,
                       std::string* reason = nullptr);

// The encoder SaveImageFile picks for a path.
enum class SaveFormat { Jpeg, Bmp, Tiff, Png, Gif };
// Text after the last "." of the path (the whole path when it has none), case-insensitive,
// first match: "bmp", "gif", "png", "tif"; anything else is JPEG ("x.webp" gets JPEG data).
SaveFormat SaveFormatForPath(const std::string& path);
// The extension a name without one receives: "jpg", "bmp", "tif", "png" or "gif".
const char* SaveFormatSuffix(SaveFormat format);
// The format's name in messages: "JPEG", "BMP", "TIFF", "PNG" or "GIF".
const char* SaveFormatName(SaveFormat format);

// Writes `image` (8-bit BGR, any size from 1x1) in the format SaveFormatForPath chooses:
// JPEG at `quality` (clamped to 0..100), uncompressed TIFF, PNG, BMP, or GIF with a quantised
// 256-colour palette. Every metadata item is then written unchanged where the format carries
// it (JPEG, PNG, TIFF; BMP and GIF carry none); an item the metadata library refuses, and an
// ICC profile for a colour space other than RGB, is left out. `warnings` receives one sentence
// for each kind of metadata left out, for the caller to show. The file is encoded in full into
// a temporary file beside `path` and renamed over it, so a failed save never leaves a
// truncated file behind. False with a reason on any failure.
bool SaveImageFile(const ImageMetadata& metadata, const cv::Mat& image, const std::string& path,
                   int quality, std::string* reason = nullptr,
                   std::vector<std::string>* warnings = nullptr);

// PNG and TIFF hold 16-bit samples; JPEG, BMP and GIF do not.
bool SaveFormatHoldsDeep(SaveFormat format);

// SaveImageFile for a 16-bit BGR or BGRA image, alpha kept: PNG or uncompressed TIFF only.
// False with a reason for another format or pixel type.
bool SaveDeepImageFile(const ImageMetadata& metadata, const cv::Mat& image, const std::string& path,
                       std::string* reason = nullptr, std::vector<std::string>* warnings = nullptr);

// The batch writer: OpenCV's encoder for the path's extension with its default settings (GIF,
// which OpenCV cannot write, through the GIF encoder of SaveImageFile), no metadata, written like SaveImageFile (temporary file, then rename). The result says whether
// the file was really written: false for an extension OpenCV cannot encode.
bool WriteBatchImage(const cv::Mat& image, const std::string& path, std::string* reason = nullptr);

}  // namespace veltane
