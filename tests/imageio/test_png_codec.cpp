// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG codec against files libpng itself writes in every layout, and OpenCV's decoder.
#include "imageio/codecs.h"
#include "tests/address_space.h"
#include "tests/imageio/codec_test_support.h"
#include "tests/test_data.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace veltane {
namespace {

using Bytes = std::vector<unsigned char>;

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t c, std::uint32_t salt) {
    std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ c * 0xC2B2AE3Du ^ salt * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    return h ^ (h >> 15);
}

// A picture as a PNG holds it: samples in file order (an index for palette images).
struct Picture {
    int width = 13, height = 11;  // odd, so Adam7 passes and packed bytes end part-filled
    int colorType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    std::vector<std::uint16_t> samples;
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;  // tRNS of a palette image
    bool hasKey = false;                 // tRNS of a grey or RGB image
    png_color_16 key{};
};

int FileChannels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

// Rows packed as the file stores them: sub-byte samples first in the high bits, 16-bit ones
// big-endian.
std::vector<Bytes> PackRows(const Picture& p) {
    const int channels = FileChannels(p.colorType);
    const std::size_t rowBits = std::size_t(p.width) * channels * p.depth;
    std::vector<Bytes> rows(p.height, Bytes((rowBits + 7) / 8));
    for (int y = 0; y < p.height; ++y)
        for (int i = 0; i < p.width * channels; ++i) {
            const unsigned v = p.samples[std::size_t(y) * p.width * channels + i];
            unsigned char* row = rows[y].data();
            if (p.depth == 16) {
                row[2 * i] = static_cast<unsigned char>(v >> 8);
                row[2 * i + 1] = static_cast<unsigned char>(v);
            } else {
                const std::size_t bit = std::size_t(i) * p.depth;
                row[bit / 8] |= static_cast<unsigned char>(v << (8 - p.depth - bit % 8));
            }
        }
    return rows;
}

void WriteBytesToVector(png_structp png, png_bytep in, std::size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), in, in + length);
}

// The picture written by libpng; empty if libpng refused it.
Bytes WriteWithLibpng(const Picture& p) {
    std::vector<Bytes> rows = PackRows(p);
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows) pointers.push_back(row.data());
    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &file, WriteBytesToVector, nullptr);
    png_set_IHDR(png, info, p.width, p.height, p.depth, p.colorType,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!p.palette.empty())
        png_set_PLTE(png, info, p.palette.data(), static_cast<int>(p.palette.size()));
    if (!p.paletteAlpha.empty())
        png_set_tRNS(png, info, p.paletteAlpha.data(), static_cast<int>(p.paletteAlpha.size()),
                     nullptr);
    if (p.hasKey) png_set_tRNS(png, info, nullptr, 0, &p.key);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

struct Layout {
    const char* name;
    int colorType;
    int depth;
    bool transparency;  // a tRNS chunk
};

constexpr Layout kLayouts[] = {
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false},
    {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false},
    {"grey 2 + tRNS", PNG_COLOR_TYPE_GRAY, 2, true},
    {"grey 8 + tRNS", PNG_COLOR_TYPE_GRAY, 8, true},
    {"grey 16 + tRNS", PNG_COLOR_TYPE_GRAY, 16, true},
    {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"RGB 8", PNG_COLOR_TYPE_RGB, 8, false},
    {"RGB 16", PNG_COLOR_TYPE_RGB, 16, false},
    {"RGB 8 + tRNS", PNG_COLOR_TYPE_RGB, 8, true},
    {"RGB 16 + tRNS", PNG_COLOR_TYPE_RGB, 16, true},
    {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false},
    {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false},
    {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false},
    {"palette 1 + tRNS", PNG_COLOR_TYPE_PALETTE, 1, true},
    {"palette 2 + tRNS", PNG_COLOR_TYPE_PALETTE, 2, true},
    {"palette 4 + tRNS", PNG_COLOR_TYPE_PALETTE, 4, true},
    {"palette 8 + tRNS", PNG_COLOR_TYPE_PALETTE, 8, true},
};

// What a decode must give: the picture in 8-bit BGR, its alpha (empty when the file has none)
// and, for 16-bit colour files, the deep BGR(A) samples.
struct Expected {
    cv::Mat bgr, alpha, deep;
};

int To8(unsigned v, int depth) {
    if (depth == 16) return static_cast<int>(v >> 8);
    return static_cast<int>(v * 255 / ((1u << depth) - 1));
}

Picture MakePicture(const Layout& layout, bool interlaced, Expected& e) {
    Picture p;
    p.colorType = layout.colorType;
    p.depth = layout.depth;
    p.interlaced = interlaced;
    const int channels = FileChannels(p.colorType);
    const unsigned levels = 1u << p.depth;
    const bool colour = p.colorType & PNG_COLOR_MASK_COLOR;
    const bool palette = p.colorType == PNG_COLOR_TYPE_PALETTE;
    if (palette) {
        // 8-bit palettes stop short of 256 entries: indices beyond PLTE would be invalid.
        const unsigned entries = p.depth == 8 ? 200 : levels;
        for (unsigned i = 0; i < entries; ++i)
            p.palette.push_back({static_cast<png_byte>(Hash(i, 0, 0, 1)),
                                 static_cast<png_byte>(Hash(i, 0, 1, 1)),
                                 static_cast<png_byte>(Hash(i, 0, 2, 1))});
        // Entries past the end of tRNS are opaque.
        if (layout.transparency)
            for (unsigned i = 0; i < std::max(1u, entries / 2); ++i)
                p.paletteAlpha.push_back(static_cast<png_byte>(i == 0 ? 0 : Hash(i, 0, 3, 1)));
    }
    const unsigned range = palette ? static_cast<unsigned>(p.palette.size()) : levels;
    p.samples.resize(std::size_t(p.width) * p.height * channels);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < channels; ++c)
                p.samples[(std::size_t(y) * p.width + x) * channels + c] =
                    static_cast<std::uint16_t>(Hash(x, y, c, p.depth) % range);
    if (layout.transparency && !palette) {
        p.hasKey = true;
        p.key = {0, static_cast<png_uint_16>(Hash(1, 1, 0, 7) % levels),
                 static_cast<png_uint_16>(Hash(1, 1, 1, 7) % levels),
                 static_cast<png_uint_16>(Hash(1, 1, 2, 7) % levels), 0};
        if (!colour) p.key.gray = p.key.red;
        const std::uint16_t key[3] = {colour ? p.key.red : p.key.gray, p.key.green, p.key.blue};
        // Every third pixel is the key; in 16-bit files the next one differs from it only in
        // its low byte, and must stay opaque.
        for (int i = 0; i < p.width * p.height; i += 3) {
            for (int c = 0; c < channels; ++c) p.samples[std::size_t(i) * channels + c] = key[c];
            if (p.depth == 16 && i + 1 < p.width * p.height) {
                for (int c = 0; c < channels; ++c)
                    p.samples[std::size_t(i + 1) * channels + c] = key[c];
                p.samples[std::size_t(i + 1) * channels] ^= 1;
            }
        }
    }

    const bool hasAlpha = layout.transparency || (p.colorType & PNG_COLOR_MASK_ALPHA);
    e.bgr.create(p.height, p.width, CV_8UC3);
    e.alpha = hasAlpha ? cv::Mat(p.height, p.width, CV_8UC1) : cv::Mat();
    const bool deep = colour && !palette && p.depth == 16;
    e.deep = deep ? cv::Mat(p.height, p.width, CV_16UC(hasAlpha ? 4 : 3)) : cv::Mat();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::uint16_t* s = &p.samples[(std::size_t(y) * p.width + x) * channels];
            unsigned rgb[3] = {}, alpha16 = 65535;
            int rgb8[3], alpha8 = 255;
            if (palette) {
                const png_color& entry = p.palette[s[0]];
                rgb8[0] = entry.red, rgb8[1] = entry.green, rgb8[2] = entry.blue;
                if (s[0] < p.paletteAlpha.size()) alpha8 = p.paletteAlpha[s[0]];
            } else {
                for (int c = 0; c < 3; ++c) rgb[c] = s[colour ? c : 0];
                for (int c = 0; c < 3; ++c) rgb8[c] = To8(rgb[c], p.depth);
                if (p.colorType & PNG_COLOR_MASK_ALPHA) {
                    alpha16 = s[channels - 1];
                    alpha8 = To8(alpha16, p.depth);
                }
                if (p.hasKey && rgb[0] == (colour ? p.key.red : p.key.gray) &&
                    (!colour || (rgb[1] == p.key.green && rgb[2] == p.key.blue)))
                    alpha16 = 0, alpha8 = 0;
            }
            e.bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(rgb8[2], rgb8[1], rgb8[0]);
            if (hasAlpha) e.alpha.at<uchar>(y, x) = static_cast<uchar>(alpha8);
            if (deep) {
                auto* d = e.deep.ptr<std::uint16_t>(y) + x * e.deep.channels();
                d[0] = static_cast<std::uint16_t>(rgb[2]);
                d[1] = static_cast<std::uint16_t>(rgb[1]);
                d[2] = static_cast<std::uint16_t>(rgb[0]);
                if (hasAlpha) d[3] = static_cast<std::uint16_t>(alpha16);
            }
        }
    return p;
}

cv::Mat Channel(const cv::Mat& m, int c) {
    cv::Mat out;
    cv::extractChannel(m, out, c);
    return out;
}

cv::Mat Bgr(const cv::Mat& m) {
    if (m.channels() == 3) return m;
    cv::Mat out(m.size(), CV_MAKETYPE(m.depth(), 3));
    const int fromTo[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(&m, 1, &out, 1, fromTo, 3);
    return out;
}

bool Decode(const Bytes& file, bool deep, DecodedImage& image, Failure& why) {
    return DecodePng(file.data(), file.size(), DecodeOptions{deep}, image, why);
}

TEST(PngDecode, EveryLayoutGivesItsPictureAsOpenCvDid) {
    for (const Layout& layout : kLayouts)
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(layout.name) + (interlaced ? ", interlaced" : ""));
            Expected e;
            const Bytes file = WriteWithLibpng(MakePicture(layout, interlaced, e));
            ASSERT_FALSE(file.empty());
            DecodedImage image;
            Failure why;
            ASSERT_TRUE(Decode(file, false, image, why)) << why.text;
            ASSERT_EQ(image.pixels.type(), e.alpha.empty() ? CV_8UC3 : CV_8UC4);
            EXPECT_TRUE(Same(Bgr(image.pixels), e.bgr));
            if (!e.alpha.empty()) {
                EXPECT_TRUE(Same(Channel(image.pixels, 3), e.alpha));
            }
            EXPECT_EQ(image.imagesInFile, 1);
            // OpenCV's colour decode drops the alpha and must agree on the rest.
            EXPECT_TRUE(Same(Bgr(image.pixels), cv::imdecode(file, cv::IMREAD_COLOR)));
        }
}

TEST(PngDecode, DeepKeepsSixteenBitColourOnly) {
    for (const Layout& layout : kLayouts)
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(layout.name) + (interlaced ? ", interlaced" : ""));
            Expected e;
            const Bytes file = WriteWithLibpng(MakePicture(layout, interlaced, e));
            DecodedImage shallow, deep;
            Failure why;
            ASSERT_TRUE(Decode(file, false, shallow, why)) << why.text;
            ASSERT_TRUE(Decode(file, true, deep, why)) << why.text;
            if (e.deep.empty()) {
                EXPECT_TRUE(Same(deep.pixels, shallow.pixels));
                continue;
            }
            EXPECT_TRUE(Same(deep.pixels, e.deep));
            EXPECT_TRUE(Same(deep.pixels, cv::imdecode(file, cv::IMREAD_UNCHANGED)));
        }
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PngDecode, PhotographsMatchOpenCv) {
    for (const char* name : {"coffee_noisy.png", "chelsea_noisy.png", "astronaut_noisy.png"}) {
        SCOPED_TRACE(name);
        const Bytes file = ReadFile(test::DataPath(std::string("samples/") + name));
        DecodedImage image;
        Failure why;
        ASSERT_TRUE(Decode(file, true, image, why)) << why.text;
        EXPECT_TRUE(Same(image.pixels, cv::imdecode(file, cv::IMREAD_COLOR)));
    }
}

// A random image of `type` that is a window of a larger one, so its rows are not contiguous.
cv::Mat RandomImage(int type, int width, int height, std::uint64_t seed) {
    cv::Mat whole(height + 2, width + 5, type);
    cv::RNG rng(seed);
    rng.fill(whole, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    return whole(cv::Rect(3, 1, width, height));
}

TEST(PngEncode, RoundTripKeepsEverySampleAndAlpha) {
    for (int type : {CV_8UC3, CV_8UC4, CV_16UC3, CV_16UC4}) {
        SCOPED_TRACE(cv::typeToString(type));
        const cv::Mat image = RandomImage(type, 37, 23, static_cast<std::uint64_t>(type) + 1);
        Bytes file;
        Failure why;
        ASSERT_TRUE(EncodePng(image, EncodeOptions{}, file, why)) << why.text;
        ASSERT_GT(file.size(), 26u);
        EXPECT_EQ(file[24], CV_MAT_DEPTH(type) == CV_16U ? 16 : 8);  // bit depth
        EXPECT_EQ(file[25], image.channels() == 4 ? 6 : 2);          // colour type
        DecodedImage decoded;
        ASSERT_TRUE(Decode(file, true, decoded, why)) << why.text;
        EXPECT_TRUE(Same(decoded.pixels, image));
        // An independent reader sees the same samples: a byte order wrong both ways shows here.
        EXPECT_TRUE(Same(cv::imdecode(file, cv::IMREAD_UNCHANGED), image));
    }
}

TEST(PngEncode, LevelsChangeTheSizeNotTheSamples) {
    // Smooth enough to compress, with noise so that effort pays.
    cv::Mat image(120, 160, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(x, y, (x + y) / 2 + Hash(x, y, 0, 3) % 4);
    std::size_t sizes[11] = {};
    for (int level = -1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        Bytes file;
        Failure why;
        ASSERT_TRUE(EncodePng(image, EncodeOptions{.pngLevel = level}, file, why)) << why.text;
        DecodedImage decoded;
        ASSERT_TRUE(Decode(file, false, decoded, why)) << why.text;
        EXPECT_TRUE(Same(decoded.pixels, image));
        sizes[level + 1] = file.size();
    }
    // Level 0 stores; the default and level 9 compress.
    EXPECT_GT(sizes[1], 2 * sizes[10]);
    EXPECT_GT(sizes[1], 2 * sizes[0]);
}

TEST(PngEncode, RefusesWhatItCannotWrite) {
    const struct {
        const char* name;
        cv::Mat image;
        int level;
    } cases[] = {
        {"grey", cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)), -1},
        {"two channels", cv::Mat(4, 4, CV_8UC2, cv::Scalar(1)), -1},
        {"float", cv::Mat(4, 4, CV_32FC3, cv::Scalar(1)), -1},
        {"empty", cv::Mat(0, 0, CV_8UC3), -1},
        {"level 10", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1)), 10},
        {"level -2", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1)), -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = {1, 2, 3};
        Failure why;
        EXPECT_FALSE(EncodePng(c.image, EncodeOptions{.pngLevel = c.level}, file, why));
        EXPECT_FALSE(why.text.empty());
        EXPECT_EQ(file, (Bytes{1, 2, 3}));
    }
}

// Chunks of a PNG file, to forge and reassemble.
struct Chunk {
    std::string type;
    Bytes data;
};

std::uint32_t Read32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void Put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

std::vector<Chunk> SplitChunks(const Bytes& file) {
    std::vector<Chunk> chunks;
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        const std::uint32_t length = Read32(&file[pos]);
        chunks.push_back({std::string(file.begin() + pos + 4, file.begin() + pos + 8),
                          Bytes(file.begin() + pos + 8, file.begin() + pos + 8 + length)});
        pos += 12 + length;
    }
    return chunks;
}

Bytes Assemble(const std::vector<Chunk>& chunks) {
    Bytes file = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    for (const Chunk& c : chunks) {
        Put32(file, static_cast<std::uint32_t>(c.data.size()));
        const std::size_t start = file.size();
        file.insert(file.end(), c.type.begin(), c.type.end());
        file.insert(file.end(), c.data.begin(), c.data.end());
        Put32(file, static_cast<std::uint32_t>(crc32(0, &file[start], file.size() - start)));
    }
    return file;
}

// A noisy RGB picture, in the layout asked for.
Bytes SmallFile(int colorType, int depth, bool interlaced, int width = 20, int height = 20) {
    Picture p;
    p.width = width;
    p.height = height;
    p.colorType = colorType;
    p.depth = depth;
    p.interlaced = interlaced;
    const int channels = FileChannels(colorType);
    for (int i = 0; i < width * height * channels; ++i)
        p.samples.push_back(static_cast<std::uint16_t>(Hash(i, 0, 0, 9) % (1u << depth)));
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        for (unsigned i = 0; i < (1u << depth); ++i) p.palette.push_back({png_byte(i), 7, 9});
    return WriteWithLibpng(p);
}

// Runs a decode with stderr captured: the codec must never print.
bool QuietDecode(const Bytes& file, DecodedImage& image, Failure& why) {
    testing::internal::CaptureStderr();
    const bool ok = Decode(file, false, image, why);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return ok;
}

TEST(PngDecode, EveryTruncationFailsCleanly) {
    for (bool interlaced : {false, true}) {
        const Bytes whole = SmallFile(PNG_COLOR_TYPE_RGB_ALPHA, 8, interlaced);
        for (std::size_t size = 0; size < whole.size(); ++size) {
            SCOPED_TRACE(std::to_string(size) + (interlaced ? " bytes, interlaced" : " bytes"));
            // A copy of exactly `size` bytes, so a read past its end shows under the sanitizer.
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            DecodedImage image;
            Failure why;
            ASSERT_FALSE(QuietDecode(cut, image, why));
            EXPECT_TRUE(image.pixels.empty());
            if (size < 8)
                EXPECT_EQ(why.text, "not a PNG file");
            else
                EXPECT_NE(why.text.find("truncated or corrupt PNG file"), std::string::npos)
                    << why.text;
        }
    }
}

TEST(PngDecode, ImageDataEndingEarlyFails) {
    // Whole chunks with correct CRCs, but the compressed stream stops partway: libpng would fill
    // the rest of the image if asked to carry on.
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const std::vector<Chunk> chunks = SplitChunks(SmallFile(PNG_COLOR_TYPE_RGB, 8, interlaced));
        Bytes idat;
        for (const Chunk& c : chunks)
            if (c.type == "IDAT") idat.insert(idat.end(), c.data.begin(), c.data.end());
        idat.resize(idat.size() / 2);
        const Bytes file = Assemble({chunks.front(), {"IDAT", idat}, {"IEND", {}}});
        DecodedImage image;
        Failure why;
        EXPECT_FALSE(QuietDecode(file, image, why));
        EXPECT_NE(why.text.find("truncated or corrupt PNG file"), std::string::npos) << why.text;
        EXPECT_TRUE(cv::imdecode(file, cv::IMREAD_COLOR).empty());
    }
}

void SetIhdr32(Chunk& ihdr, int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) ihdr.data[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

TEST(PngDecode, ForgedHeadersFailCleanly) {
    const struct {
        const char* name;
        void (*forge)(Chunk& ihdr);
        const char* reason;  // part of the reason given
    } cases[] = {
        {"width 0", [](Chunk& h) { SetIhdr32(h, 0, 0); }, "width is zero"},
        {"height 0", [](Chunk& h) { SetIhdr32(h, 4, 0); }, "height is zero"},
        {"width 2^31", [](Chunk& h) { SetIhdr32(h, 0, 0x80000000u); }, "out of range"},
        {"width 2^31 - 1", [](Chunk& h) { SetIhdr32(h, 0, 0x7fffffffu); },
         "image too large (2147483647 x 20 pixels)"},
        {"40000 x 30000",
         [](Chunk& h) {
             SetIhdr32(h, 0, 40000);
             SetIhdr32(h, 4, 30000);
         },
         "image too large (40000 x 30000 pixels)"},
        {"bit depth 3", [](Chunk& h) { h.data[8] = 3; }, "Invalid bit depth"},
        {"colour type 1", [](Chunk& h) { h.data[9] = 1; }, "Invalid color type"},
        {"RGB of 4 bits", [](Chunk& h) { h.data[8] = 4; }, "bit depth combination"},
        {"compression 1", [](Chunk& h) { h.data[10] = 1; }, "compression method"},
        {"interlace 2", [](Chunk& h) { h.data[12] = 2; }, "interlace method"},
        {"palette without PLTE", [](Chunk& h) { h.data[9] = 3; }, "PLTE"},
    };
    const std::vector<Chunk> chunks = SplitChunks(SmallFile(PNG_COLOR_TYPE_RGB, 8, false));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Chunk> forged = chunks;
        c.forge(forged.front());
        DecodedImage image;
        Failure why;
        EXPECT_FALSE(QuietDecode(Assemble(forged), image, why));
        EXPECT_NE(why.text.find(c.reason), std::string::npos) << why.text;
    }
    Bytes badCrc = Assemble(chunks);
    badCrc[8 + 8 + 13] ^= 0x40;  // in the IHDR's CRC
    DecodedImage image;
    Failure why;
    EXPECT_FALSE(QuietDecode(badCrc, image, why));
    EXPECT_NE(why.text.find("CRC"), std::string::npos) << why.text;
}

Bytes ActlChunk(std::uint32_t frames) {
    Bytes data;
    Put32(data, frames);
    Put32(data, 0);  // plays forever
    return data;
}

TEST(PngDecode, ChunksBesideTheImage) {
    const std::string xmp = "<x:xmpmeta>" + std::string(1 << 20, ' ') + "</x:xmpmeta>";
    Bytes itxt = {'X', 'M', 'L', ':', 'c', 'o', 'm', '.', 'a', 'd', 'o',
                  'b', 'e', '.', 'x', 'm', 'p', 0,   0,   0,   0,   0};
    itxt.insert(itxt.end(), xmp.begin(), xmp.end());
    const struct {
        const char* name;
        std::vector<Chunk> before;  // put between IHDR and IDAT
        bool breakCrc;              // of the first of them
        bool decodes;
        int images;
    } cases[] = {
        {"1 MB of XMP", {{"iTXt", itxt}}, false, true, 1},
        {"text with a wrong CRC", {{"tEXt", {'a', 0, 'b'}}}, true, true, 1},
        {"garbled ICC profile", {{"iCCP", {'p', 0, 0, 1, 2, 3}}}, false, true, 1},
        {"garbled compressed text", {{"zTXt", {'k', 0, 0, 9, 9, 9}}}, false, true, 1},
        {"many private chunks", std::vector<Chunk>(2000, Chunk{"prVt", Bytes(100, 1)}), false, true,
         1},
        {"animation of 5 frames", {{"acTL", ActlChunk(5)}}, false, true, 5},
        {"unknown critical chunk", {{"CRIT", {1, 2}}}, false, false, 0},
        {"PLTE with a wrong CRC", {{"PLTE", {1, 2, 3}}}, true, false, 0},
    };
    const std::vector<Chunk> plain = SplitChunks(SmallFile(PNG_COLOR_TYPE_RGB, 8, false));
    DecodedImage reference;
    Failure why;
    ASSERT_TRUE(Decode(Assemble(plain), false, reference, why)) << why.text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Chunk> chunks = plain;
        chunks.insert(chunks.begin() + 1, c.before.begin(), c.before.end());
        Bytes file = Assemble(chunks);
        if (c.breakCrc) file[8 + 25 + 12 + c.before[0].data.size() - 1] ^= 1;
        DecodedImage image;
        // An RGB image's PLTE only suggests a palette: libpng 1.6.39 refuses one with a wrong
        // CRC, later versions warn and decode. Ours follows the machine's libpng (OpenCV's too).
        const bool suggestedPalette = c.before[0].type == "PLTE";
        const bool decodes =
            suggestedPalette ? !cv::imdecode(file, cv::IMREAD_COLOR).empty() : c.decodes;
        EXPECT_EQ(QuietDecode(file, image, why), decodes) << why.text;
        EXPECT_EQ(!cv::imdecode(file, cv::IMREAD_COLOR).empty(), decodes);
        if (!decodes) continue;
        EXPECT_TRUE(Same(image.pixels, reference.pixels));
        EXPECT_EQ(image.imagesInFile, suggestedPalette ? 1 : c.images);
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
using test::FailsWithoutMemory;

TEST(PngDeathTest, NoMemoryFailsWithItsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A small file announcing 20000 x 20000 pixels.
    std::vector<Chunk> chunks = SplitChunks(SmallFile(PNG_COLOR_TYPE_RGB, 8, false));
    SetIhdr32(chunks.front(), 0, 20000);
    SetIhdr32(chunks.front(), 4, 20000);
    // Enough compressed bytes for that size, else it is refused as a bomb before allocating.
    chunks.insert(chunks.begin() + 1, Chunk{"IDAT", Bytes(1200000)});
    const Bytes big = Assemble(chunks);
    EXPECT_EXIT(FailsWithoutMemory(64,
                                   [&](Failure& why) {
                                       DecodedImage image;
                                       return Decode(big, false, image, why);
                                   }),
                testing::ExitedWithCode(0), "");
    const cv::Mat photo(3000, 4000, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EXIT(FailsWithoutMemory(8,
                                   [&](Failure& why) {
                                       Bytes file;
                                       return EncodePng(photo, EncodeOptions{}, file, why);
                                   }),
                testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace veltane
