// SPDX-License-Identifier: GPL-3.0-or-later
// Image files with their metadata: reading into BGR(A) pixels, saving by extension, batch output.
// A failure comes back in `why`: Io when the file cannot be opened, read or written (with the
// errno where a system call gave one), Unsupported for a format or layout this build does not
// read or write, BadInput for damaged bytes or a refused size, NoMemory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/failure.h"
#include "imageio/image_formats.h"
#include "imageio/image_record.h"
#include "imageio/image_limits.h"

namespace veltane {

// Reads the first image of a JPEG, PNG, TIFF, BMP, GIF, WebP, HEIC/HEIF or AVIF file (known by
// its content, not its name) into an 8-bit BGR image: no orientation tag or colour profile
// applied (HEIF's own rotation and mirroring are part of its picture and are applied), alpha
// left out, grey and palettes expanded, samples of more than 8 bits reduced by their high byte.
// The record first loses its items and takes `path` as sourcePath, then receives the file's
// Exif, IPTC, XMP and ICC profile; a block that cannot be parsed is left out, and the pixels
// still load. `notices` receives one sentence for each thing left out: such a block, the pages
// or frames after the first, the alpha channel. Returns false, with `image` left untouched and
// why, for a missing, unreadable, truncated, corrupt or non-image file, a format not
// supported, a zero width or height, or a header announcing more than kMaxImageSide /
// kMaxImagePixels (checked before anything is allocated).
bool LoadImageFile(ImageMetadata& metadata, cv::Mat& image, const std::string& path,
                   Failure* why = nullptr, std::vector<std::string>* notices = nullptr);

// Like LoadImageFile, but alpha is kept (8-bit BGRA), and a file with 16-bit colour samples
// loads as 16-bit BGR, or BGRA when it has alpha (see IsDeepImage). A 16-bit grey file loads as
// 8 bits like LoadImageFile.
bool LoadDeepImageFile(ImageMetadata& metadata, cv::Mat& image, const std::string& path,
                       Failure* why = nullptr, std::vector<std::string>* notices = nullptr);

// Writes `image` (8-bit BGR or BGRA, any size from 1x1) in the format SaveFormatForPath
// chooses: JPEG at `quality` (clamped to 0..100), uncompressed TIFF, PNG, BMP, GIF with a
// quantised 256-colour palette, WebP or AVIF at `quality`. Alpha is written where the format
// holds it (PNG, TIFF, WebP, AVIF) and otherwise left out with a notice. Every metadata item is
// then written unchanged where the format carries it; an item the metadata library refuses, and
// an ICC profile for a colour space other than RGB, is left out. `warnings` receives one sentence
// for each thing left out, for the caller to show. The file is encoded in full into a temporary
// file beside `path` and renamed over it, so a failed save never leaves a truncated file behind.
// False with why on any failure, and Unsupported for a format Veltane reads but does not write
// (HEIF).
bool SaveImageFile(const ImageMetadata& metadata, const cv::Mat& image, const std::string& path,
                   int quality, Failure* why = nullptr,
                   std::vector<std::string>* warnings = nullptr);

// SaveImageFile for a result whose rows become final from the top while it is being made: a
// JPEG is encoded as they come, so that the save at the end costs little more than writing;
// another format is encoded whole at Finish. The same file as SaveImageFile.
class ImageFileStream {
public:
    ImageFileStream(std::string path, int quality);
    ~ImageFileStream();
    ImageFileStream(const ImageFileStream&) = delete;
    ImageFileStream& operator=(const ImageFileStream&) = delete;

    // Rows 0..rows-1 of `image` are final; it keeps its size and pixels until Finish.
    void Advance(const cv::Mat& image, int rows);
    // SaveImageFile(metadata, image, path, quality, why, warnings) with what was encoded.
    bool Finish(const ImageMetadata& metadata, const cv::Mat& image, Failure* why = nullptr,
                std::vector<std::string>* warnings = nullptr);

private:
    struct Jpeg;
    std::string m_path;
    int m_quality;
    std::unique_ptr<Jpeg> m_jpeg;
};

// SaveImageFile for a 16-bit BGR or BGRA image, alpha kept: PNG or uncompressed TIFF only.
// False with Unsupported for another format or pixel type.
bool SaveDeepImageFile(const ImageMetadata& metadata, const cv::Mat& image, const std::string& path,
                       Failure* why = nullptr, std::vector<std::string>* warnings = nullptr);

// The Exif orientation of the file read (1..8): how a viewer turns its pixels; 1 when it has none.
int ImageOrientation(const ImageMetadata& metadata);

// `image` as a viewer shows it under Exif orientation `orientation`; other values leave it as is.
cv::Mat Upright(const cv::Mat& image, int orientation);

// For pixels turned by Upright: the record's Exif and XMP orientation become 1 ("top left"),
// so that a save writes turned pixels that no viewer turns again. The items are copied first:
// other records sharing them keep theirs.
void MarkOrientationApplied(ImageMetadata& metadata);

// The batch writer: the format of the path's extension with the batch defaults (JPEG quality 95,
// LZW-compressed TIFF), no metadata, written like SaveImageFile. Without metadata no viewer would
// turn the picture, so pixels stored under Exif `orientation` 2..8 are written turned as a viewer
// showed them. False for a name without an extension or one Veltane does not write.
// 8-bit BGR or BGRA, or 16-bit BGR(A) for a format that holds 16 bits; `notes` (optional)
// receives what the format could not hold (alpha in JPEG, ...).
bool WriteBatchImage(const cv::Mat& image, const std::string& path, Failure* why = nullptr,
                     int orientation = 1, std::vector<std::string>* notes = nullptr);

}  // namespace veltane
