// SPDX-License-Identifier: GPL-3.0-or-later
// BMP decoding (palette, 16/24/32-bit, RLE4/RLE8) and 24-bit encoding, without a library.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/large_images.h"
#include "imageio/codecs.h"

namespace veltane {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;
constexpr std::int64_t kFileHeader = 14;

std::uint32_t U16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t U32(const unsigned char* p) { return U16(p) | (U16(p + 2) << 16); }
std::int32_t I32(const unsigned char* p) { return static_cast<std::int32_t>(U32(p)); }

void Put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

std::string Hex(std::uint32_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(v >> shift) & 15];
    return text;
}

// One colour of a 16- or 32-bit pixel. Fields of fewer than 8 bits are shifted up without
// repeating their high bits, as OpenCV reads 5-5-5 and 5-6-5 pixels.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    bool Set(std::uint32_t m, int bpp) {
        mask = m;
        if (m == 0) return false;
        shift = std::countr_zero(m);
        bits = std::popcount(m);
        const bool contiguous = std::has_single_bit((std::uint64_t{m} >> shift) + 1);
        return contiguous && (bpp == 32 || m < (1u << bpp));
    }
    unsigned char Of(std::uint32_t pixel) const {
        const std::uint32_t v = (pixel & mask) >> shift;
        return static_cast<unsigned char>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
    }
};

struct Layout {
    std::int64_t width = 0, height = 0;
    bool bottomUp = true;
    int bpp = 0;
    std::uint32_t compression = kRgb;
    Channel red, green, blue, alpha;  // 16 and 32 bits per pixel
    bool hasAlpha = false;
    std::array<cv::Vec3b, 256> palette{};
    int colours = 0;
    std::int64_t offset = 0;  // of the pixel data
    std::int64_t stride = 0;  // uncompressed rows, padded to 4 bytes
};

bool ReadMasks(const unsigned char* data, std::size_t size, std::int64_t at, bool withAlpha,
               Layout& l, Failure& why) {
    if (at + (withAlpha ? 16 : 12) > static_cast<std::int64_t>(size))
        return FailBadInput(why, "truncated BMP file");
    const bool ok = l.red.Set(U32(data + at), l.bpp) & l.green.Set(U32(data + at + 4), l.bpp) &
                    l.blue.Set(U32(data + at + 8), l.bpp);
    if (!ok)
        return FailUnsupported(why, "BMP with channel masks red " + Hex(l.red.mask) + ", green " +
                                        Hex(l.green.mask) + ", blue " + Hex(l.blue.mask) +
                                        " not supported");
    if (withAlpha && U32(data + at + 12) != 0) {
        if (!l.alpha.Set(U32(data + at + 12), l.bpp))
            return FailUnsupported(why,
                                   "BMP with alpha mask " + Hex(l.alpha.mask) + " not supported");
        l.hasAlpha = l.bpp == 32;
    }
    return true;
}

bool ParseHeader(const unsigned char* data, std::size_t size, Layout& l, Failure& why) {
    const auto fileSize = static_cast<std::int64_t>(size);
    if (fileSize < kFileHeader + 4 || data[0] != 'B' || data[1] != 'M')
        return FailBadInput(why, "not a BMP file");
    l.offset = U32(data + 10);
    const std::int64_t headerSize = U32(data + 14);
    if (kFileHeader + headerSize > fileSize) return FailBadInput(why, "truncated BMP file");
    std::uint32_t declaredColours = 0;
    int entryBytes = 4;
    if (headerSize == 12) {  // OS/2 1.x core header
        l.width = U16(data + 18);
        l.height = U16(data + 20);
        l.bpp = static_cast<int>(U16(data + 24));
        entryBytes = 3;
    } else if (headerSize >= 40) {
        l.width = I32(data + 18);
        const std::int64_t height = I32(data + 22);
        l.bottomUp = height >= 0;
        l.height = height < 0 ? -height : height;
        l.bpp = static_cast<int>(U16(data + 28));
        l.compression = U32(data + 30);
        declaredColours = U32(data + 46);
        // The 64-byte OS/2 2.x header numbers its compressions differently from 3 on.
        if (headerSize == 64 && l.compression >= kBitfields)
            return FailUnsupported(
                why, "OS/2 BMP compression " + std::to_string(l.compression) + " not supported");
    } else {
        return FailUnsupported(
            why, "BMP header of " + std::to_string(headerSize) + " bytes not supported");
    }
    if (l.width < 0) return FailBadInput(why, "corrupt BMP: negative width");
    if (l.compression == 4 || l.compression == 5)
        return FailUnsupported(why, std::string("BMP holding a ") +
                                        (l.compression == 4 ? "JPEG" : "PNG") +
                                        " image not supported");
    if (l.compression > kBitfields)
        return FailUnsupported(
            why, "BMP compression " + std::to_string(l.compression) + " not supported");
    const bool layoutKnown = l.compression == kRgb    ? (l.bpp == 1 || l.bpp == 4 || l.bpp == 8 ||
                                                      l.bpp == 16 || l.bpp == 24 || l.bpp == 32)
                             : l.compression == kRle8 ? l.bpp == 8
                             : l.compression == kRle4 ? l.bpp == 4
                                                      : (l.bpp == 16 || l.bpp == 32);
    if (!layoutKnown)
        return FailUnsupported(
            why,
            "BMP of " + std::to_string(l.bpp) + " bits per pixel" +
                (l.compression == kRgb ? std::string()
                                       : " with compression " + std::to_string(l.compression)) +
                " not supported");

    std::int64_t headerEnd = kFileHeader + headerSize;
    if (l.compression == kBitfields) {
        // Masks follow a 40-byte header and sit inside the larger ones; only those of 56 bytes
        // and more have room for an alpha mask.
        if (!ReadMasks(data, size, headerSize == 40 ? headerEnd : kFileHeader + 40,
                       headerSize >= 56, l, why))
            return false;
        if (headerSize == 40) headerEnd += 12;
    } else if (l.bpp == 16) {
        l.red.Set(0x7C00, 16);
        l.green.Set(0x03E0, 16);
        l.blue.Set(0x001F, 16);
    } else if (l.bpp == 32) {
        l.red.Set(0xFF0000, 32);
        l.green.Set(0xFF00, 32);
        l.blue.Set(0xFF, 32);
    }
    if (l.offset < headerEnd)
        return FailBadInput(why, "corrupt BMP: pixel data offset " + std::to_string(l.offset) +
                                     " inside the header");
    if (l.offset >= fileSize) return FailBadInput(why, "truncated BMP file");

    if (l.bpp <= 8) {
        if (declaredColours > 256)
            return FailBadInput(
                why, "corrupt BMP: palette of " + std::to_string(declaredColours) + " colours");
        // Entries beyond those the pixels can index are never read; the palette ends where
        // the pixel data starts.
        std::int64_t colours = declaredColours == 0 ? (1 << l.bpp) : declaredColours;
        colours = std::min<std::int64_t>(colours, 1 << l.bpp);
        colours = std::min<std::int64_t>(colours, (l.offset - headerEnd) / entryBytes);
        l.colours = static_cast<int>(colours);
        if (l.colours == 0) return FailBadInput(why, "corrupt BMP: no palette");
        for (int i = 0; i < l.colours; ++i) {
            const unsigned char* e = data + headerEnd + std::int64_t{i} * entryBytes;
            l.palette[i] = cv::Vec3b(e[0], e[1], e[2]);
        }
    }
    if (l.compression == kRgb || l.compression == kBitfields)
        l.stride = (l.width * l.bpp + 31) / 32 * 4;
    return true;
}

std::string IndexReason(int index) {
    return "corrupt BMP: colour " + std::to_string(index) + " beyond the palette";
}

// An uncompressed row to BGR(A); false for a palette index beyond the palette.
bool DecodeRow(const Layout& l, const unsigned char* in, unsigned char* out, Failure& why) {
    const int width = static_cast<int>(l.width);
    if (l.bpp <= 8) {
        const int perByte = 8 / l.bpp;
        const unsigned lowMask = (1u << l.bpp) - 1;
        for (int x = 0; x < width; ++x, out += 3) {
            const int shift = 8 - l.bpp * (x % perByte + 1);
            const int index = static_cast<int>((in[x / perByte] >> shift) & lowMask);
            if (index >= l.colours) return FailBadInput(why, IndexReason(index));
            std::memcpy(out, &l.palette[index], 3);
        }
    } else if (l.bpp == 24) {
        std::memcpy(out, in, std::size_t(width) * 3);
    } else {
        const int channels = l.hasAlpha ? 4 : 3;
        const int bytes = l.bpp / 8;
        for (int x = 0; x < width; ++x, in += bytes, out += channels) {
            const std::uint32_t pixel = bytes == 2 ? U16(in) : U32(in);
            out[0] = l.blue.Of(pixel);
            out[1] = l.green.Of(pixel);
            out[2] = l.red.Of(pixel);
            if (l.hasAlpha) out[3] = l.alpha.Of(pixel);
        }
    }
    return true;
}

// Walks an RLE stream; with `image` empty it only checks it, before anything is allocated.
// Pixels no run covers (skipped by end-of-line, delta or end-of-bitmap) take palette colour 0,
// as OpenCV fills them.
bool DecodeRle(const Layout& l, const unsigned char* data, std::size_t size, cv::Mat& image,
               Failure& why) {
    const bool write = !image.empty();
    if (write) image.setTo(cv::Scalar(l.palette[0][0], l.palette[0][1], l.palette[0][2]));
    const bool rle4 = l.compression == kRle4;
    const auto end = static_cast<std::int64_t>(size);
    std::int64_t pos = l.offset, x = 0, y = 0;
    auto row = [&](std::int64_t fileRow) {
        return image.ptr<cv::Vec3b>(
            static_cast<int>(l.bottomUp ? l.height - 1 - fileRow : fileRow));
    };
    // A run that starts at the right edge goes on at the start of the next row.
    auto startRun = [&](std::int64_t count) {
        if (x == l.width && count > 0) {
            x = 0;
            if (++y >= l.height)
                return FailBadInput(why, "corrupt BMP: RLE data past the last row");
        }
        if (x + count > l.width)
            return FailBadInput(why, "corrupt BMP: RLE run past the end of a row");
        return true;
    };
    for (;;) {
        if (pos + 2 > end) {
            if (y == l.height - 1 && x == l.width) return true;
            return FailBadInput(why, "truncated BMP file");
        }
        const int count = data[pos], code = data[pos + 1];
        pos += 2;
        if (count > 0) {
            if (!startRun(count)) return false;
            const int first = rle4 ? code >> 4 : code, second = rle4 ? code & 15 : code;
            if (first >= l.colours) return FailBadInput(why, IndexReason(first));
            if (count > 1 && second >= l.colours) return FailBadInput(why, IndexReason(second));
            if (write) {
                cv::Vec3b* out = row(y) + x;
                for (int i = 0; i < count; ++i) out[i] = l.palette[i & 1 ? second : first];
            }
            x += count;
        } else if (code == 0) {  // end of line
            x = 0;
            if (++y >= l.height) return true;
        } else if (code == 1) {  // end of bitmap
            return true;
        } else if (code == 2) {  // delta
            if (pos + 2 > end) return FailBadInput(why, "truncated BMP file");
            x += data[pos];
            y += data[pos + 1];
            pos += 2;
            if (x > l.width || y >= l.height)
                return FailBadInput(why, "corrupt BMP: RLE delta past the image");
        } else {  // a literal run of `code` pixels, padded to 2 bytes
            if (!startRun(code)) return false;
            const std::int64_t bytes = rle4 ? (code + 1) / 2 : code;
            if (pos + bytes > end) return FailBadInput(why, "truncated BMP file");
            cv::Vec3b* out = write ? row(y) + x : nullptr;
            for (int i = 0; i < code; ++i) {
                const unsigned char b = data[pos + (rle4 ? i / 2 : i)];
                const int index = rle4 ? (i & 1 ? b & 15 : b >> 4) : b;
                if (index >= l.colours) return FailBadInput(why, IndexReason(index));
                if (out) out[i] = l.palette[index];
            }
            x += code;
            pos += (bytes + 1) & ~std::int64_t{1};
        }
    }
}

// Alpha that is zero throughout is a writer leaving the byte unset, not a transparent image.
bool AnyAlpha(const Layout& l, const unsigned char* data) {
    for (std::int64_t y = 0; y < l.height; ++y) {
        const unsigned char* in = data + l.offset + y * l.stride;
        for (std::int64_t x = 0; x < l.width; ++x)
            if (l.alpha.Of(U32(in + 4 * x)) != 0) return true;
    }
    return false;
}

bool Allocate(const Layout& l, cv::Mat& image, Failure& why) {
    try {
        image = LargeImage(static_cast<int>(l.height), static_cast<int>(l.width),
                           l.hasAlpha ? CV_8UC4 : CV_8UC3);
        return true;
    } catch (const std::bad_alloc&) {
        return FailNoMemory(why);
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? FailNoMemory(why) : FailBadInput(why, e.what());
    }
}

}  // namespace

bool DecodeBmp(const unsigned char* data, std::size_t size, const DecodeOptions&,
               DecodedImage& image, Failure& why) {
    Layout l;
    if (!ParseHeader(data, size, l, why)) return false;
    if (!DecodeSizeAcceptable(l.width, l.height, why)) return false;

    cv::Mat pixels;
    if (l.compression == kRle8 || l.compression == kRle4) {
        if (!DecodeRle(l, data, size, pixels, why)) return false;
        if (!Allocate(l, pixels, why) || !DecodeRle(l, data, size, pixels, why)) return false;
    } else {
        // The last row may lack its padding.
        const std::int64_t rowBytes = (l.width * l.bpp + 7) / 8;
        if (l.offset + l.stride * (l.height - 1) + rowBytes > static_cast<std::int64_t>(size))
            return FailBadInput(why, "truncated BMP file");
        if (l.hasAlpha) l.hasAlpha = AnyAlpha(l, data);
        if (!Allocate(l, pixels, why)) return false;
        for (std::int64_t y = 0; y < l.height; ++y) {
            const auto outRow = static_cast<int>(l.bottomUp ? l.height - 1 - y : y);
            if (!DecodeRow(l, data + l.offset + y * l.stride, pixels.ptr(outRow), why))
                return false;
        }
    }
    image.pixels = pixels;
    image.imagesInFile = 1;
    return true;
}

bool EncodeBmp(const cv::Mat& image, const EncodeOptions&, std::vector<unsigned char>& file,
               Failure& why) {
    if (image.empty()) return FailBadInput(why, "no image to encode");
    if (image.type() != CV_8UC3)
        return FailUnsupported(why, "BMP encoder takes 8-bit BGR images only");
    constexpr std::int64_t kHeaders = kFileHeader + 40;
    const std::int64_t rowBytes = std::int64_t{image.cols} * 3;
    const std::int64_t stride = (rowBytes + 3) & ~std::int64_t{3};
    const std::int64_t fileSize = kHeaders + stride * image.rows;
    if (fileSize > std::int64_t{0xFFFFFFFF})
        return FailBadInput(why, "image too large for a BMP file (" + std::to_string(image.cols) +
                                     " x " + std::to_string(image.rows) + " pixels)");
    try {
        file.assign(static_cast<std::size_t>(fileSize), 0);
    } catch (const std::bad_alloc&) {
        file.clear();
        return FailNoMemory(why);
    }
    // Bottom-up rows, no compression, resolution and palette fields zero as OpenCV writes them.
    unsigned char* h = file.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, static_cast<std::uint32_t>(fileSize));
    Put32(h + 10, kHeaders);
    Put32(h + 14, 40);
    Put32(h + 18, static_cast<std::uint32_t>(image.cols));
    Put32(h + 22, static_cast<std::uint32_t>(image.rows));
    Put16(h + 26, 1);
    Put16(h + 28, 24);
    unsigned char* out = h + kHeaders;
    for (int y = image.rows - 1; y >= 0; --y, out += stride)
        std::memcpy(out, image.ptr(y), static_cast<std::size_t>(rowBytes));
    return true;
}

}  // namespace veltane
