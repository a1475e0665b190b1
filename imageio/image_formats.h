// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of image formats: what each is called, its file-name suffixes, what Veltane reads
// and writes in it, and the rules that map a file name to a format.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/failure.h"
#include "imageio/image_probe.h"

namespace cv {
class Mat;
}

namespace veltane {

struct DecodeOptions;
struct DecodedImage;
struct EncodeOptions;

// A format's codec entry points (imageio/codecs.h): the whole file in, its first image out; the
// image in, the whole file out. False with why it failed.
using Decoder = bool (*)(const unsigned char* data, std::size_t size, const DecodeOptions& options,
                         DecodedImage& image, Failure& why);
using Encoder = bool (*)(const cv::Mat& image, const EncodeOptions& options,
                         std::vector<unsigned char>& file, Failure& why);

// The first five keep their order: the settings store's format index (1 + this) depends on it.
enum class ImageFormat { Jpeg, Bmp, Tiff, Png, Gif, WebP, Heif, Avif };
using SaveFormat = ImageFormat;

// Kinds of metadata, as bits.
enum MetadataKind : int { kMetaExif = 1, kMetaIptc = 2, kMetaXmp = 4, kMetaIcc = 8 };

struct FormatTraits {
    ImageFormat format;
    const char* name;                       // in messages and dialogs: "JPEG"
    std::span<const char* const> suffixes;  // lower case; the first is what a new name gets
    std::span<const char* const> mimeTypes;
    bool reads;
    bool writes;
    bool deep;       // writes 16 bits per sample
    bool alpha;      // writes an alpha channel
    int metadata;    // MetadataKind bits it carries when written
    ImageKind kind;  // what the probe finds at the start of such a file
    Decoder decode;  // null exactly when not read
    Encoder encode;  // null exactly when not written
};

std::span<const FormatTraits> ImageFormats();
const FormatTraits& TraitsOf(ImageFormat format);

// The format that decodes a file the probe found to be of `kind`; null when none does.
const FormatTraits* TraitsOfKind(ImageKind kind);

// ASCII-only lower case: no locale changes it ("I" is "i" under a Turkish locale too).
std::string AsciiLower(std::string_view text);

// The text after the last "." of the path's file name, as written; empty when the file name
// has none (a "." in a folder's name never counts, nor a file name's leading ".").
std::string FileExtension(std::string_view path);

// `path` up to the last "." of its file name; the whole path when FileExtension is empty.
std::string PathWithoutExtension(std::string_view path);

// `path` with `tag` before the last "." of its file name, or appended when it has none
// (photo.final.tif + "_rst" -> photo.final_rst.tif). A file name in a format Veltane reads but
// cannot write (HEIC) gets the JPEG suffix instead of its own.
std::string TaggedResultName(std::string_view path, std::string_view tag);

// The format whose suffix is `extension` (any case), if any.
std::optional<ImageFormat> FormatForExtension(std::string_view extension);

// The format a file written to `path` gets: its extension's format; else, for an extension
// that merely contains "bmp", "gif", "png" or "tif" (checked in that order), that format; else
// JPEG, which is also what a name without an extension gets.
ImageFormat SaveFormatForPath(std::string_view path);

// Whether `path`'s extension names a format Veltane writes (no extension counts as JPEG).
bool WritableExtension(std::string_view path);

// The formats Veltane writes, in the table's order (JPEG, BMP, TIFF, PNG, GIF first).
std::span<const ImageFormat> WritableFormats();

// "*.jpg *.jpeg ..." for a file dialog's filter: one format's suffixes, or those of every format
// read when `format` is null.
std::string DialogPatterns(const ImageFormat* format);

const char* SaveFormatSuffix(ImageFormat format);
const char* SaveFormatName(ImageFormat format);
bool SaveFormatHoldsDeep(ImageFormat format);

// "jpg, jpeg, png, ..." : every suffix Veltane reads (or writes), for messages and help texts.
std::string SuffixList(bool writable);

}  // namespace veltane
