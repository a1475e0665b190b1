// SPDX-License-Identifier: GPL-3.0-or-later
// The BMP codec against OpenCV's reader and writer, on files built here field by field.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "imageio/codecs.h"

namespace veltane {
namespace {

using Bytes = std::vector<unsigned char>;

void Put(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The fields of a file; the defaults make a valid 40-byte-header file once pixels are set.
struct Bmp {
    std::uint32_t header = 40;  // 12: OS/2 core header
    std::int32_t width = 0, height = 0;
    int bpp = 24;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB
    std::uint32_t coloursUsed = 0;
    std::vector<std::uint32_t> masks;  // red, green, blue(, alpha)
    Bytes pixels;
    std::int64_t offsetShift = 0;  // added to the true pixel data offset

    Bytes Build() const {
        Bytes file = {'B', 'M'};
        Put(file, 0, 4);  // file size, patched below
        Put(file, 0, 4);
        Put(file, 0, 4);  // pixel data offset, patched below
        Put(file, header, 4);
        if (header == 12) {
            Put(file, static_cast<std::uint32_t>(width), 2);
            Put(file, static_cast<std::uint32_t>(height), 2);
            Put(file, 1, 2);
            Put(file, static_cast<std::uint32_t>(bpp), 2);
        } else {
            Put(file, static_cast<std::uint32_t>(width), 4);
            Put(file, static_cast<std::uint32_t>(height), 4);
            Put(file, 1, 2);
            Put(file, static_cast<std::uint32_t>(bpp), 2);
            Put(file, compression, 4);
            Put(file, static_cast<std::uint32_t>(pixels.size()), 4);
            Put(file, 2835, 4);
            Put(file, 2835, 4);
            Put(file, coloursUsed, 4);
            Put(file, 0, 4);
            if (header > 40) {
                for (std::uint32_t mask : masks) Put(file, mask, 4);
                file.resize(14 + std::min<std::uint32_t>(header, 124), 0);
            } else {
                for (std::uint32_t mask : masks) Put(file, mask, 4);
            }
        }
        for (std::uint32_t colour : palette) Put(file, colour, header == 12 ? 3 : 4);
        const std::int64_t offset = static_cast<std::int64_t>(file.size()) + offsetShift;
        file.insert(file.end(), pixels.begin(), pixels.end());
        for (int i = 0; i < 4; ++i) {
            file[2 + i] = static_cast<unsigned char>(file.size() >> (8 * i));
            file[10 + i] = static_cast<unsigned char>(offset >> (8 * i));
        }
        return file;
    }
};

std::vector<std::uint32_t> Palette(int colours) {
    std::vector<std::uint32_t> palette;
    cv::RNG rng(colours);
    for (int i = 0; i < colours; ++i) palette.push_back(rng.next() & 0xFFFFFF);
    return palette;
}

// Rows of `bits`-bit values, each row padded to 4 bytes; `value` gives each pixel.
template <class Value>
Bytes PackRows(int width, int signedHeight, int bits, Value value) {
    const int height = std::abs(signedHeight);
    const int stride = (width * bits + 31) / 32 * 4;
    Bytes out(static_cast<std::size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = out.data() + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = value(x, y);
            if (bits < 8) {
                row[x * bits / 8] |= static_cast<unsigned char>(v << (8 - bits - x * bits % 8));
            } else {
                for (int b = 0; b < bits / 8; ++b)
                    row[x * bits / 8 + b] = static_cast<unsigned char>(v >> (8 * b));
            }
        }
    }
    return out;
}

std::uint32_t Noise(int x, int y, std::uint32_t modulo) {
    return static_cast<std::uint32_t>((x * 7919 + y * 104729 + x * y * 31) % modulo);
}

Bmp Indexed(int bpp, int width, int height) {
    Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bpp = bpp;
    bmp.palette = Palette(1 << bpp);
    bmp.pixels = PackRows(width, height, bpp, [&](int x, int y) { return Noise(x, y, 1u << bpp); });
    return bmp;
}

Bmp Direct(int bpp, int width, int height, std::uint32_t compression = 0,
           std::vector<std::uint32_t> masks = {}, std::uint32_t header = 40) {
    Bmp bmp;
    bmp.header = header;
    bmp.width = width;
    bmp.height = height;
    bmp.bpp = bpp;
    bmp.compression = compression;
    bmp.masks = std::move(masks);
    const std::uint32_t modulo = bpp == 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
    bmp.pixels = PackRows(width, height, bpp,
                          [&](int x, int y) { return Noise(x, y, 65521) * 65537u % modulo; });
    return bmp;
}

Bmp Rle(int bpp, int width, int height, Bytes stream, std::vector<std::uint32_t> palette) {
    Bmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bpp = bpp;
    bmp.compression = bpp == 8 ? 1 : 2;
    bmp.coloursUsed = static_cast<std::uint32_t>(palette.size());
    bmp.palette = std::move(palette);
    bmp.pixels = std::move(stream);
    return bmp;
}

// Each row as runs of up to 5 equal pixels and literal stretches, ended by end-of-line, the
// last by end-of-bitmap: the way encoders write RLE.
Bmp EncodedRle(int bpp, int width, int height) {
    Bytes stream;
    const auto index = [&](int x, int y) { return Noise(x / 3, y, bpp == 8 ? 200 : 16); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            const int n = std::min(width - x, 3 + (x + y) % 5);
            if ((x + y) % 2 == 0 || n < 3) {  // a run
                stream.push_back(static_cast<unsigned char>(n));
                stream.push_back(static_cast<unsigned char>(
                    bpp == 8 ? index(x, y) : (index(x, y) << 4) | index(x + 1, y)));
            } else {  // a literal stretch, padded to 2 bytes
                stream.push_back(0);
                stream.push_back(static_cast<unsigned char>(n));
                const std::size_t start = stream.size();
                for (int i = 0; i < n; ++i) {
                    if (bpp == 8)
                        stream.push_back(static_cast<unsigned char>(index(x + i, y)));
                    else if (i % 2 == 0)
                        stream.push_back(static_cast<unsigned char>(index(x + i, y) << 4));
                    else
                        stream.back() |= static_cast<unsigned char>(index(x + i, y));
                }
                if ((stream.size() - start) % 2) stream.push_back(0);
            }
            x += n;
        }
        stream.push_back(0);
        stream.push_back(y + 1 == height ? 1 : 0);
    }
    return Rle(bpp, width, height, stream, Palette(bpp == 8 ? 200 : 16));
}

bool Decode(const Bytes& file, DecodedImage& image, Failure& why) {
    return DecodeBmp(file.data(), file.size(), {}, image, why);
}

void ExpectSamePixels(const cv::Mat& actual, const cv::Mat& expected) {
    ASSERT_EQ(actual.type(), expected.type());
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0);
}

struct Layout {
    const char* name;
    Bmp bmp;
};

// Small files of every layout read, with odd widths so that rows carry padding.
std::vector<Layout> Layouts() {
    Bmp topDown = Direct(24, 13, -7);
    Bmp core8 = Indexed(8, 13, 7);
    core8.header = 12;
    Bmp core24 = Direct(24, 13, 7);
    core24.header = 12;
    Bmp fewColours = Indexed(4, 13, 7);
    fewColours.pixels = PackRows(13, 7, 4, [](int x, int y) { return Noise(x, y, 5); });
    fewColours.palette.resize(5);
    fewColours.coloursUsed = 5;
    return {
        {"1-bit", Indexed(1, 13, 7)},
        {"4-bit", Indexed(4, 13, 7)},
        {"4-bit of 5 colours", fewColours},
        {"8-bit", Indexed(8, 13, 7)},
        {"8-bit top-down", Indexed(8, 13, -7)},
        {"16-bit 5-5-5", Direct(16, 13, 7)},
        {"16-bit masks 5-6-5", Direct(16, 13, 7, 3, {0xF800, 0x07E0, 0x001F})},
        {"16-bit masks 5-5-5", Direct(16, 13, 7, 3, {0x7C00, 0x03E0, 0x001F})},
        {"24-bit", Direct(24, 13, 7)},
        {"24-bit top-down", topDown},
        {"24-bit V5 header", Direct(24, 13, 7, 0, {}, 124)},
        {"32-bit", Direct(32, 13, 7)},
        {"32-bit masks", Direct(32, 13, 7, 3, {0xFF0000, 0xFF00, 0xFF})},
        {"32-bit masks, red in the low byte", Direct(32, 13, 7, 3, {0xFF, 0xFF00, 0xFF0000})},
        {"OS/2 8-bit", core8},
        {"OS/2 24-bit", core24},
        {"RLE8", EncodedRle(8, 29, 6)},
        {"RLE4", EncodedRle(4, 29, 6)},
    };
}

TEST(DecodeBmp, GivesOpenCvsPixelsForEveryLayout) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        const Bytes file = layout.bmp.Build();
        DecodedImage image;
        Failure why;
        ASSERT_TRUE(Decode(file, image, why)) << why.text;
        ExpectSamePixels(image.pixels, cv::imdecode(file, cv::IMREAD_COLOR));
        EXPECT_EQ(image.imagesInFile, 1);
    }
}

TEST(DecodeBmp, ReadsWhatOpenCvWrites) {
    cv::Mat colour(9, 11, CV_8UC3), grey(9, 11, CV_8UC1), alpha(9, 11, CV_8UC4);
    cv::randu(colour, 0, 256);
    cv::randu(grey, 0, 256);
    cv::randu(alpha, 0, 256);
    for (const cv::Mat& image : {colour, grey, alpha}) {
        SCOPED_TRACE(image.channels());
        Bytes file;
        ASSERT_TRUE(cv::imencode(".bmp", image, file));
        DecodedImage decoded;
        Failure why;
        ASSERT_TRUE(Decode(file, decoded, why)) << why.text;
        ExpectSamePixels(decoded.pixels, cv::imdecode(file, cv::IMREAD_COLOR));
    }
}

// OpenCV 4.6 refuses a 16-bit file whose masks sit inside a V4 header: the reference is the
// same file with a 40-byte header, the masks following it.
TEST(DecodeBmp, ReadsMasksInsideALargerHeader) {
    const Bmp v4 = Direct(16, 13, 7, 3, {0xF800, 0x07E0, 0x001F}, 108);
    Bmp plain = v4;
    plain.header = 40;
    DecodedImage image, reference;
    Failure why;
    ASSERT_TRUE(Decode(v4.Build(), image, why)) << why.text;
    ASSERT_TRUE(Decode(plain.Build(), reference, why)) << why.text;
    ExpectSamePixels(image.pixels, reference.pixels);
}

TEST(DecodeBmp, KeepsAlphaOnlyWhenDeclaredAndUsed) {
    const std::vector<std::uint32_t> bgra = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    struct Case {
        const char* name;
        Bmp bmp;
        bool alpha;
    };
    Bmp allZero = Direct(32, 5, 3, 3, bgra, 124);
    for (std::size_t i = 3; i < allZero.pixels.size(); i += 4) allZero.pixels[i] = 0;
    const Case cases[] = {
        {"V5 with an alpha mask", Direct(32, 5, 3, 3, bgra, 124), true},
        {"V5 with alpha zero throughout", allZero, false},
        {"V5 without compression", Direct(32, 5, 3, 0, bgra, 124), false},
        {"40-byte header with masks", Direct(32, 5, 3, 3, {0xFF0000, 0xFF00, 0xFF}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.bmp.Build();
        DecodedImage image;
        Failure why;
        ASSERT_TRUE(Decode(file, image, why)) << why.text;
        ASSERT_EQ(image.pixels.type(), c.alpha ? CV_8UC4 : CV_8UC3);
        ExpectSamePixels(image.pixels,
                         cv::imdecode(file, c.alpha ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR));
    }
}

// Skipped pixels take palette colour 0; a run starting at the right edge wraps to the next row.
TEST(DecodeBmp, FollowsRleControlCodes) {
    const std::vector<std::uint32_t> palette = {0x0A0B0C, 0x111111, 0x222222, 0x333333};
    struct Case {
        const char* name;
        int bpp;
        Bytes stream;
        std::vector<std::vector<int>> rows;  // palette indices, top row first
    };
    const Case cases[] = {
        {"RLE8 delta and early end",
         8,
         {0, 3, 1, 1, 2, 0, 1, 3, 0, 0, 0, 2, 1, 1, 1, 2, 0, 1},
         {{0, 2, 0, 0}, {0, 0, 0, 0}, {1, 1, 2, 3}}},
        {"RLE8 wrap at the edge",
         8,
         {4, 1, 2, 2, 0, 1},
         {{0, 0, 0, 0}, {2, 2, 0, 0}, {1, 1, 1, 1}}},
        {"RLE8 end of line after a full row, no final end",
         8,
         {4, 1, 0, 0, 4, 2, 0, 0, 4, 3},
         {{3, 3, 3, 3}, {2, 2, 2, 2}, {1, 1, 1, 1}}},
        {"RLE4 alternating run and literal",
         4,
         {3, 0x12, 0, 0, 0, 4, 0x31, 0x23, 0, 1},
         {{0, 0, 0, 0}, {3, 1, 2, 3}, {1, 2, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage image;
        Failure why;
        ASSERT_TRUE(Decode(Rle(c.bpp, 4, 3, c.stream, palette).Build(), image, why)) << why.text;
        cv::Mat expected(3, 4, CV_8UC3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const std::uint32_t colour = palette[c.rows[y][x]];
                expected.at<cv::Vec3b>(y, x) =
                    cv::Vec3b(colour & 255, (colour >> 8) & 255, (colour >> 16) & 255);
            }
        ExpectSamePixels(image.pixels, expected);
    }
}

// Each cut of each layout either fails with a reason or, when only row padding or the final
// end-of-bitmap code is missing, gives the whole file's pixels.
TEST(DecodeBmp, EveryTruncationFailsCleanly) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        const Bytes file = layout.bmp.Build();
        DecodedImage whole;
        Failure why;
        ASSERT_TRUE(Decode(file, whole, why)) << why.text;
        for (std::size_t size = 0; size < file.size(); ++size) {
            const Bytes cut(file.begin(), file.begin() + static_cast<long>(size));
            DecodedImage image;
            why = {};
            if (Decode(cut, image, why)) {
                EXPECT_GE(size + 3, file.size());
                ExpectSamePixels(image.pixels, whole.pixels);
            } else {
                EXPECT_FALSE(why.text.empty()) << size;
            }
        }
    }
}

TEST(DecodeBmp, RefusesForgedAndUnsupportedFiles) {
    const auto with = [](Bmp bmp, auto change) {
        change(bmp);
        return bmp.Build();
    };
    const Bmp indexed = Indexed(8, 4, 2);
    const Bmp colour = Direct(24, 4, 2);
    const auto rle = [&](Bytes stream) {
        return Rle(8, 4, 2, std::move(stream), Palette(3)).Build();
    };
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    const Case cases[] = {
        {"huge width", with(colour, [](Bmp& b) { b.width = 1'000'000; }),
         "image too large (1000000 x 2 pixels)"},
        {"huge area", with(colour, [](Bmp& b) { b.width = b.height = 40'000; }),
         "image too large (40000 x 40000 pixels)"},
        {"zero height", with(colour, [](Bmp& b) { b.height = 0; }),
         "image has zero width or height"},
        {"negative width", with(colour, [](Bmp& b) { b.width = -4; }),
         "corrupt BMP: negative width"},
        {"most negative height", with(colour, [](Bmp& b) { b.height = INT32_MIN; }),
         "image too large (4 x 2147483648 pixels)"},
        {"rows beyond the file", with(colour, [](Bmp& b) { b.height = 3; }), "truncated BMP file"},
        {"0 bits", with(colour, [](Bmp& b) { b.bpp = 0; }),
         "BMP of 0 bits per pixel not supported"},
        {"7 bits", with(colour, [](Bmp& b) { b.bpp = 7; }),
         "BMP of 7 bits per pixel not supported"},
        {"64 bits", with(colour, [](Bmp& b) { b.bpp = 64; }),
         "BMP of 64 bits per pixel not supported"},
        {"RLE8 of 4 bits", with(colour, [](Bmp& b) { b.bpp = 4, b.compression = 1; }),
         "BMP of 4 bits per pixel with compression 1 not supported"},
        {"embedded JPEG", with(colour, [](Bmp& b) { b.compression = 4; }),
         "BMP holding a JPEG image not supported"},
        {"compression 6", with(colour, [](Bmp& b) { b.compression = 6; }),
         "BMP compression 6 not supported"},
        {"OS/2 2.x Huffman", with(colour, [](Bmp& b) { b.header = 64, b.compression = 3; }),
         "OS/2 BMP compression 3 not supported"},
        {"20-byte header", with(colour, [](Bmp& b) { b.header = 20; }),
         "BMP header of 20 bytes not supported"},
        {"header beyond the file", with(colour, [](Bmp& b) { b.header = 0xFFFFFFF0; }),
         "truncated BMP file"},
        {"scattered mask", Direct(16, 4, 2, 3, {0xF00F, 0x07E0, 0x0010}).Build(),
         "BMP with channel masks red 0x0000f00f, green 0x000007e0, blue 0x00000010 not supported"},
        {"mask beyond 16 bits", Direct(16, 4, 2, 3, {0x1F0000, 0x07E0, 0x001F}).Build(),
         "BMP with channel masks red 0x001f0000, green 0x000007e0, blue 0x0000001f not supported"},
        {"masks beyond the file", with(Direct(16, 4, 2, 3, {}), [](Bmp& b) { b.pixels.clear(); }),
         "truncated BMP file"},
        {"offset beyond the file", with(colour, [](Bmp& b) { b.offsetShift = 1000; }),
         "truncated BMP file"},
        {"offset inside the header", with(colour, [](Bmp& b) { b.offsetShift = -30; }),
         "corrupt BMP: pixel data offset 24 inside the header"},
        {"palette of 300 colours", with(indexed, [](Bmp& b) { b.coloursUsed = 300; }),
         "corrupt BMP: palette of 300 colours"},
        {"palette count beyond the file",
         with(indexed,
              [](Bmp& b) {
                  b.palette.clear();
                  b.coloursUsed = 256;
                  b.offsetShift = 1024;
              }),
         "truncated BMP file"},
        {"colour beyond the palette",
         with(indexed,
              [](Bmp& b) {
                  b.palette.resize(2);
                  b.coloursUsed = 2;
                  b.pixels = {0, 1, 1, 0, 1, 0, 2, 1};
              }),
         "corrupt BMP: colour 2 beyond the palette"},
        {"RLE run past the row", rle({5, 1, 0, 1}), "corrupt BMP: RLE run past the end of a row"},
        {"RLE literal past the row", rle({0, 3, 1, 1, 1, 0, 0, 3, 1, 1, 1, 0}),
         "corrupt BMP: RLE run past the end of a row"},
        {"RLE delta past the image", rle({0, 2, 1, 2}), "corrupt BMP: RLE delta past the image"},
        {"RLE past the last row", rle({4, 1, 4, 1, 4, 1}),
         "corrupt BMP: RLE data past the last row"},
        {"RLE colour beyond the palette", rle({2, 7, 0, 1}),
         "corrupt BMP: colour 7 beyond the palette"},
        {"RLE without its end", rle({2, 1, 0, 0}), "truncated BMP file"},
        {"not a BMP", Bytes{0xFF, 0xD8, 0xFF, 0xE0}, "not a BMP file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage image;
        Failure why;
        EXPECT_FALSE(Decode(c.file, image, why));
        EXPECT_EQ(why.text, c.reason);
        EXPECT_TRUE(image.pixels.empty());
        // A variant the codec does not read is Unsupported; a damaged or forged file BadInput.
        const bool variant = std::string_view(c.reason).ends_with("not supported");
        EXPECT_EQ(static_cast<int>(why.kind),
                  static_cast<int>(variant ? FailureKind::Unsupported : FailureKind::BadInput));
    }
}

TEST(EncodeBmp, WritesOpenCvsBytes) {
    cv::Mat wide(5, 40, CV_8UC3);
    cv::randu(wide, 0, 256);
    std::vector<cv::Mat> images = {wide(cv::Rect(3, 1, 17, 3))};  // rows not contiguous
    for (int width = 1; width <= 4; ++width)
        images.push_back(wide(cv::Rect(0, 0, width, 5)).clone());
    for (const cv::Mat& image : images) {
        SCOPED_TRACE(image.size());
        Bytes expected;
        ASSERT_TRUE(cv::imencode(".bmp", image, expected));
        Bytes file;
        Failure why;
        ASSERT_TRUE(EncodeBmp(image, {}, file, why)) << why.text;
        EXPECT_EQ(file, expected);
        DecodedImage decoded;
        ASSERT_TRUE(Decode(file, decoded, why)) << why.text;
        ExpectSamePixels(decoded.pixels, image);
    }
}

TEST(EncodeBmp, RefusesOtherTypesAndFilesBeyondFourGigabytes) {
    unsigned char pixel[3] = {};
    // A header only: the encoder must refuse it before touching a pixel.
    const cv::Mat huge(40'000, 40'000, CV_8UC3, pixel);
    for (const cv::Mat& image :
         {cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(9)), cv::Mat(4, 4, CV_8UC1, cv::Scalar::all(9)),
          cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(9)), cv::Mat(), huge}) {
        Bytes file;
        Failure why;
        EXPECT_FALSE(EncodeBmp(image, {}, file, why));
        EXPECT_FALSE(why.text.empty());
        EXPECT_TRUE(file.empty());
    }
}

}  // namespace
}  // namespace veltane
