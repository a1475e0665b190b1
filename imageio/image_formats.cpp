// SPDX-License-Identifier: GPL-3.0-or-later
#include "imageio/image_formats.h"

#include <array>
#include <vector>

#include "imageio/codecs.h"
#include "imageio/gif_codec.h"

namespace veltane {
namespace {

// giflib's codec has no options and no 16-bit samples.
bool DecodeGifFile(const unsigned char* data, std::size_t size, const DecodeOptions&,
                   DecodedImage& image, Failure& why) {
    return DecodeGif(data, size, image.pixels, why);
}

bool EncodeGifFile(const cv::Mat& image, const EncodeOptions&, std::vector<unsigned char>& file,
                   Failure& why) {
    return EncodeGif(image, file, why);
}

constexpr const char* kJpegSuffixes[] = {"jpg", "jpeg", "jpe", "jfif"};
constexpr const char* kBmpSuffixes[] = {"bmp", "dib"};
constexpr const char* kTiffSuffixes[] = {"tif", "tiff"};
constexpr const char* kPngSuffixes[] = {"png"};
constexpr const char* kGifSuffixes[] = {"gif"};
constexpr const char* kWebpSuffixes[] = {"webp"};
constexpr const char* kHeifSuffixes[] = {"heic", "heif", "hif"};
constexpr const char* kAvifSuffixes[] = {"avif"};

constexpr const char* kJpegMime[] = {"image/jpeg"};
constexpr const char* kBmpMime[] = {"image/bmp"};
constexpr const char* kTiffMime[] = {"image/tiff"};
constexpr const char* kPngMime[] = {"image/png"};
constexpr const char* kGifMime[] = {"image/gif"};
constexpr const char* kWebpMime[] = {"image/webp"};
constexpr const char* kHeifMime[] = {"image/heic", "image/heif"};
constexpr const char* kAvifMime[] = {"image/avif"};

constexpr int kAllMeta = kMetaExif | kMetaIptc | kMetaXmp | kMetaIcc;

// Indexed by ImageFormat.
constexpr std::array<FormatTraits, 8> kFormats{{
    {ImageFormat::Jpeg, "JPEG", kJpegSuffixes, kJpegMime, true, true, false, false, kAllMeta,
     ImageKind::Jpeg, DecodeJpeg, EncodeJpeg},
    {ImageFormat::Bmp, "BMP", kBmpSuffixes, kBmpMime, true, true, false, false, 0, ImageKind::Bmp,
     DecodeBmp, EncodeBmp},
    {ImageFormat::Tiff, "TIFF", kTiffSuffixes, kTiffMime, true, true, true, true, kAllMeta,
     ImageKind::Tiff, DecodeTiff, EncodeTiff},
    {ImageFormat::Png, "PNG", kPngSuffixes, kPngMime, true, true, true, true, kAllMeta,
     ImageKind::Png, DecodePng, EncodePng},
    {ImageFormat::Gif, "GIF", kGifSuffixes, kGifMime, true, true, false, false, 0, ImageKind::Gif,
     DecodeGifFile, EncodeGifFile},
    {ImageFormat::WebP, "WebP", kWebpSuffixes, kWebpMime, true, true, false, true,
     kMetaExif | kMetaXmp | kMetaIcc, ImageKind::WebP, DecodeWebp, EncodeWebp},
    // HEIC, HEIF and AVIF files are one container to the probe and to libheif.
    {ImageFormat::Heif, "HEIF", kHeifSuffixes, kHeifMime, true, false, false, false, 0,
     ImageKind::Heif, DecodeHeif, nullptr},
    {ImageFormat::Avif, "AVIF", kAvifSuffixes, kAvifMime, true, true, false, true,
     kMetaExif | kMetaXmp | kMetaIcc, ImageKind::Heif, DecodeHeif, EncodeAvif},
}};

// What an extension that is no suffix of ours still selects when it contains one of these.
constexpr std::array<std::pair<const char*, ImageFormat>, 4> kContained{{
    {"bmp", ImageFormat::Bmp},
    {"gif", ImageFormat::Gif},
    {"png", ImageFormat::Png},
    {"tif", ImageFormat::Tiff},
}};

}  // namespace

std::span<const FormatTraits> ImageFormats() { return kFormats; }

const FormatTraits& TraitsOf(ImageFormat format) {
    return kFormats[static_cast<std::size_t>(format)];
}

const FormatTraits* TraitsOfKind(ImageKind kind) {
    for (const FormatTraits& traits : kFormats)
        if (traits.kind == kind && traits.decode) return &traits;
    return nullptr;
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string FileExtension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

std::string PathWithoutExtension(std::string_view path) {
    const std::string extension = FileExtension(path);
    if (extension.empty()) return std::string(path);
    return std::string(path.substr(0, path.size() - extension.size() - 1));
}

std::string TaggedResultName(std::string_view path, std::string_view tag) {
    std::string extension = FileExtension(path);
    if (extension.empty()) return std::string(path) + std::string(tag);
    if (auto format = FormatForExtension(extension); format && !TraitsOf(*format).writes)
        extension = SaveFormatSuffix(ImageFormat::Jpeg);
    return PathWithoutExtension(path) + std::string(tag) + "." + extension;
}

std::optional<ImageFormat> FormatForExtension(std::string_view extension) {
    const std::string lower = AsciiLower(extension);
    for (const FormatTraits& f : kFormats)
        for (const char* suffix : f.suffixes)
            if (lower == suffix) return f.format;
    return std::nullopt;
}

ImageFormat SaveFormatForPath(std::string_view path) {
    const std::string extension = AsciiLower(FileExtension(path));
    if (auto format = FormatForExtension(extension)) return *format;
    for (const auto& [text, format] : kContained)
        if (extension.find(text) != std::string::npos) return format;
    return ImageFormat::Jpeg;
}

bool WritableExtension(std::string_view path) {
    const std::string extension = FileExtension(path);
    if (extension.empty()) return true;
    const auto format = FormatForExtension(extension);
    return format && TraitsOf(*format).writes;
}

std::span<const ImageFormat> WritableFormats() {
    static const std::vector<ImageFormat> writable = [] {
        std::vector<ImageFormat> list;
        for (const FormatTraits& f : kFormats)
            if (f.writes) list.push_back(f.format);
        return list;
    }();
    return writable;
}

std::string DialogPatterns(const ImageFormat* format) {
    std::string patterns;
    for (const FormatTraits& f : kFormats) {
        if (format ? f.format != *format : !f.reads) continue;
        for (const char* suffix : f.suffixes) {
            if (!patterns.empty()) patterns += ' ';
            patterns += std::string("*.") + suffix;
        }
    }
    return patterns;
}

const char* SaveFormatSuffix(ImageFormat format) { return TraitsOf(format).suffixes[0]; }

const char* SaveFormatName(ImageFormat format) { return TraitsOf(format).name; }

bool SaveFormatHoldsDeep(ImageFormat format) { return TraitsOf(format).deep; }

std::string SuffixList(bool writable) {
    std::string list;
    for (const FormatTraits& f : kFormats) {
        if (writable ? !f.writes : !f.reads) continue;
        for (const char* suffix : f.suffixes) {
            if (!list.empty()) list += ", ";
            list += suffix;
        }
    }
    return list;
}

}  // namespace veltane
