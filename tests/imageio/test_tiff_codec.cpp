// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF codec against files libtiff writes in each layout, OpenCV's decoder and forged files.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include <opencv2/imgcodecs.hpp>

#include "imageio/codecs.h"
#include "tests/imageio/codec_test_support.h"
#include "tests/address_space.h"
#include "tests/temp_dir.h"

namespace veltane {
namespace {

constexpr int kWidth = 37;  // two whole 16-pixel tiles and a partial one
constexpr int kHeight = 23;
constexpr int kNoAlpha = -1;
constexpr int kUntaggedAlpha = -2;  // a fourth sample with no ExtraSamples tag

enum class Photo { Rgb, Grey, GreyInverted, Palette, YCbCr };

struct TiffKind {
    const char* name;
    Photo photo = Photo::Rgb;
    int bits = 8;
    int alpha = kNoAlpha;  // else the EXTRASAMPLE_ kind, or kUntaggedAlpha
    bool separate = false;
    bool tiled = false;
    bool bigEndian = false;
    std::uint16_t compression = COMPRESSION_NONE;
    bool predictor = false;
    bool bigTiff = false;
    void (*extraTags)(TIFF*) = nullptr;
    bool smallMap = false;     // palette entries all below 256
    bool opencvRight = false;  // OpenCV 4.6 decoded it, and correctly (no alpha)
};

void PrintTo(const TiffKind& kind, std::ostream* os) { *os << kind.name; }

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int ColourSamples(const TiffKind& kind) {
    return kind.photo == Photo::Rgb || kind.photo == Photo::YCbCr ? 3 : 1;
}
int Samples(const TiffKind& kind) { return ColourSamples(kind) + (kind.alpha != kNoAlpha); }
std::uint32_t MaxSample(int bits) { return bits == 16 ? 65535 : (1u << bits) - 1; }

// A 16-bit hash of the position, cut to the kind's depth.
std::uint32_t Pattern(int x, int y, int s, int bits) {
    std::uint32_t h = std::uint32_t(x * 7919 + y * 104729 + s * 15485863) * 2654435761u;
    h ^= h >> 15;
    return (h & 0xFFFF) >> (16 - bits);
}

// Transparent, opaque and partial pixels in every row.
std::uint32_t AlphaAt(int x, int y, int bits) {
    if (x % 5 == 0) return 0;
    if (x % 5 == 1) return MaxSample(bits);
    return Pattern(x, y, 9, bits);
}

bool Associated(const TiffKind& kind) { return kind.alpha == EXTRASAMPLE_ASSOCALPHA; }

// The stored sample: premultiplied colour never exceeds its alpha.
std::uint32_t Stored(const TiffKind& kind, int x, int y, int s) {
    if (s == ColourSamples(kind)) return AlphaAt(x, y, kind.bits);
    const std::uint32_t v = Pattern(x, y, s, kind.bits);
    return Associated(kind) ? std::min(v, AlphaAt(x, y, kind.bits)) : v;
}

std::uint16_t MapEntry(const TiffKind& kind, std::uint32_t i, int channel) {
    const std::uint32_t high = (i * (37 + 20 * channel) + 91 * channel) & 0xFF;
    return std::uint16_t(kind.smallMap ? high : high << 8 | ((i * 11 + channel) & 0xFF));
}

std::vector<unsigned char> Pack(const std::vector<std::uint32_t>& values, int bits) {
    std::vector<unsigned char> out((values.size() * bits + 7) / 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (bits == 16) {
            const std::uint16_t v = std::uint16_t(values[i]);
            std::memcpy(out.data() + 2 * i, &v, 2);
        } else {
            const std::size_t bit = i * bits;
            out[bit / 8] |= static_cast<unsigned char>(values[i] << (8 - bits - bit % 8));
        }
    }
    return out;
}

// Rows [top, top + rows) and columns [left, left + cols) of one plane (or all samples), one
// packed row per line, padded with zero samples to `cols`.
std::vector<unsigned char> Block(const TiffKind& kind, int plane, int left, int top, int cols,
                                 int rows) {
    std::vector<unsigned char> block;
    for (int y = top; y < top + rows; ++y) {
        std::vector<std::uint32_t> values;
        for (int x = left; x < left + cols; ++x) {
            const bool inside = x < kWidth && y < kHeight;
            for (int s = 0; s < Samples(kind); ++s)
                if (plane < 0 || s == plane) values.push_back(inside ? Stored(kind, x, y, s) : 0);
        }
        const auto packed = Pack(values, kind.bits);
        block.insert(block.end(), packed.begin(), packed.end());
    }
    return block;
}

// The kind's file, written by libtiff; `pages` copies of the image, `tags` adds to each.
std::vector<unsigned char> WriteTiff(const TiffKind& kind, int pages = 1,
                                     const std::function<void(TIFF*)>& tags = {}) {
    test::TempDir dir;
    const std::string path = dir.File("t.tif");
    const std::string mode =
        std::string("w") + (kind.bigEndian ? "b" : "l") + (kind.bigTiff ? "8" : "");
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    EXPECT_NE(tif, nullptr);
    const bool jpeg = kind.compression == COMPRESSION_JPEG;
    for (int page = 0; page < pages; ++page) {
        const int samples = Samples(kind);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kind.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                     kind.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, kind.compression);
        if (kind.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        const std::map<Photo, int> photometric = {{Photo::Rgb, PHOTOMETRIC_RGB},
                                                  {Photo::Grey, PHOTOMETRIC_MINISBLACK},
                                                  {Photo::GreyInverted, PHOTOMETRIC_MINISWHITE},
                                                  {Photo::Palette, PHOTOMETRIC_PALETTE},
                                                  {Photo::YCbCr, PHOTOMETRIC_YCBCR}};
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric.at(kind.photo));
        if (kind.photo == Photo::YCbCr && jpeg)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // fed RGB
        else if (kind.photo == Photo::YCbCr)
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        if (kind.alpha >= 0) {
            const std::uint16_t extra = std::uint16_t(kind.alpha);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        std::vector<std::uint16_t> map[3];
        if (kind.photo == Photo::Palette) {
            for (int c = 0; c < 3; ++c)
                for (std::uint32_t i = 0; i < (1u << kind.bits); ++i)
                    map[c].push_back(MapEntry(kind, i, c));
            TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
        }
        if (kind.extraTags) kind.extraTags(tif);
        if (tags) tags(tif);
        const int planes = kind.separate ? Samples(kind) : 1;
        if (kind.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            for (int p = 0; p < planes; ++p)
                for (int top = 0; top < kHeight; top += 16)
                    for (int left = 0; left < kWidth; left += 16) {
                        auto block = Block(kind, kind.separate ? p : -1, left, top, 16, 16);
                        const auto tile = TIFFComputeTile(tif, left, top, 0, std::uint16_t(p));
                        EXPECT_GT(TIFFWriteEncodedTile(tif, tile, block.data(), block.size()), 0);
                    }
        } else {
            const int rowsPerStrip = jpeg ? 16 : 5;
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            for (int p = 0; p < planes; ++p)
                for (int top = 0; top < kHeight; top += rowsPerStrip) {
                    const int rows = std::min(rowsPerStrip, kHeight - top);
                    auto block = Block(kind, kind.separate ? p : -1, 0, top, kWidth, rows);
                    const auto strip = TIFFComputeStrip(tif, top, std::uint16_t(p));
                    EXPECT_GT(TIFFWriteEncodedStrip(tif, strip, block.data(), block.size()), 0);
                }
        }
        EXPECT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    return ReadBytes(path);
}

std::uint32_t Unpremultiply(std::uint32_t c, std::uint32_t a, std::uint32_t max) {
    return a == 0 ? 0 : std::min<std::uint64_t>(max, (std::uint64_t(c) * max + a / 2) / a);
}

// What the decoder must give: 16-bit colour and alpha to the nearest 8-bit level, grey by
// its high byte, as OpenCV's reader did.
cv::Mat Expected(const TiffKind& kind, bool deep) {
    const bool alpha = kind.alpha != kNoAlpha;
    const bool keep16 = deep && kind.bits == 16 && kind.photo == Photo::Rgb;
    cv::Mat out(kHeight, kWidth, CV_MAKETYPE(keep16 ? CV_16U : CV_8U, alpha ? 4 : 3));
    const std::uint32_t max = MaxSample(kind.bits);
    const auto nearest = [&](std::uint32_t v) {
        return kind.bits == 16 ? (v + 128) / 257 : v * 255 / max;
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t a = alpha ? Stored(kind, x, y, ColourSamples(kind)) : max;
            std::uint32_t bgra[4] = {0, 0, 0, keep16 ? a : nearest(a)};
            if (kind.photo == Photo::Rgb) {
                for (int s = 0; s < 3; ++s) {
                    std::uint32_t c = Stored(kind, x, y, s);
                    if (Associated(kind)) c = Unpremultiply(c, a, max);
                    bgra[2 - s] = keep16 ? c : nearest(c);
                }
            } else if (kind.photo == Photo::Palette) {
                for (int c = 0; c < 3; ++c) {
                    const std::uint16_t entry = MapEntry(kind, Stored(kind, x, y, 0), c);
                    bgra[2 - c] = kind.smallMap ? entry : entry >> 8;
                }
            } else {
                std::uint32_t v = Stored(kind, x, y, 0);
                if (Associated(kind)) v = Unpremultiply(v, a, max);
                v = kind.bits == 16 ? v >> 8 : v * 255 / max;
                if (kind.photo == Photo::GreyInverted) v = 255 - v;
                bgra[0] = bgra[1] = bgra[2] = v;
            }
            for (int c = 0; c < out.channels(); ++c) {
                if (keep16)
                    out.ptr<std::uint16_t>(y)[x * out.channels() + c] = std::uint16_t(bgra[c]);
                else
                    out.ptr(y)[x * out.channels() + c] = static_cast<unsigned char>(bgra[c]);
            }
        }
    return out;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Decodes with nothing on stderr, failing the test otherwise.
bool QuietDecode(const std::vector<unsigned char>& bytes, bool deep, DecodedImage& image,
                 Failure& why) {
    testing::internal::CaptureStderr();
    const bool ok = DecodeTiff(bytes.data(), bytes.size(), DecodeOptions{deep}, image, why);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return ok;
}

cv::Mat Decode(const std::vector<unsigned char>& bytes, bool deep = false) {
    DecodedImage image;
    Failure why;
    EXPECT_TRUE(QuietDecode(bytes, deep, image, why)) << why.text;
    return image.pixels;
}

const TiffKind kKinds[] = {
    {.name = "rgb8", .opencvRight = true},
    {.name = "rgb8_big_endian", .bigEndian = true, .opencvRight = true},
    {.name = "rgb8_planes", .separate = true, .opencvRight = true},
    {.name = "rgb8_tiles", .tiled = true},
    {.name = "rgb8_planes_tiles_big_endian", .separate = true, .tiled = true, .bigEndian = true},
    {.name = "rgb8_lzw_predictor",
     .compression = COMPRESSION_LZW,
     .predictor = true,
     .opencvRight = true},
    {.name = "rgb8_deflate_planes",
     .separate = true,
     .compression = COMPRESSION_ADOBE_DEFLATE,
     .opencvRight = true},
    {.name = "rgb8_packbits_tiles",
     .tiled = true,
     .compression = COMPRESSION_PACKBITS,
     .opencvRight = true},
    {.name = "rgb8_bigtiff", .bigTiff = true, .opencvRight = true},
    {.name = "rgb8_zstd_predictor",
     .compression = COMPRESSION_ZSTD,
     .predictor = true,
     .opencvRight = true},
    {.name = "rgb8_webp_lossless",
     .compression = COMPRESSION_WEBP,
     .extraTags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, 1); }},
    {.name = "rgb8_lerc_planes", .separate = true, .compression = COMPRESSION_LERC},
    {.name = "rgb16", .bits = 16, .opencvRight = true},
    {.name = "rgb16_lzma", .bits = 16, .compression = COMPRESSION_LZMA, .opencvRight = true},
    {.name = "rgb16_big_endian_planes",
     .bits = 16,
     .separate = true,
     .bigEndian = true,
     .opencvRight = true},
    {.name = "rgb16_tiles_lzw_predictor_big_endian",
     .bits = 16,
     .tiled = true,
     .bigEndian = true,
     .compression = COMPRESSION_LZW,
     .predictor = true,
     .opencvRight = true},
    {.name = "rgb16_planes_tiles_deflate",
     .bits = 16,
     .separate = true,
     .tiled = true,
     .compression = COMPRESSION_ADOBE_DEFLATE,
     .opencvRight = true},
    {.name = "rgba8_straight", .alpha = EXTRASAMPLE_UNASSALPHA},
    {.name = "rgba8_straight_planes_tiles_big_endian",
     .alpha = EXTRASAMPLE_UNASSALPHA,
     .separate = true,
     .tiled = true,
     .bigEndian = true},
    {.name = "rgba8_premultiplied", .alpha = EXTRASAMPLE_ASSOCALPHA},
    {.name = "rgba8_premultiplied_planes_lzw",
     .alpha = EXTRASAMPLE_ASSOCALPHA,
     .separate = true,
     .compression = COMPRESSION_LZW},
    {.name = "rgba8_extra_kind_0", .alpha = EXTRASAMPLE_UNSPECIFIED},
    {.name = "rgba8_untagged", .alpha = kUntaggedAlpha},
    {.name = "rgba16_straight_big_endian",
     .bits = 16,
     .alpha = EXTRASAMPLE_UNASSALPHA,
     .bigEndian = true},
    {.name = "rgba16_premultiplied", .bits = 16, .alpha = EXTRASAMPLE_ASSOCALPHA},
    {.name = "rgba16_premultiplied_planes_tiles",
     .bits = 16,
     .alpha = EXTRASAMPLE_ASSOCALPHA,
     .separate = true,
     .tiled = true},
    {.name = "grey1", .photo = Photo::Grey, .bits = 1, .opencvRight = true},
    {.name = "grey2_tiles", .photo = Photo::Grey, .bits = 2, .tiled = true},
    {.name = "grey4", .photo = Photo::Grey, .bits = 4},
    {.name = "grey8_lzw",
     .photo = Photo::Grey,
     .compression = COMPRESSION_LZW,
     .opencvRight = true},
    {.name = "grey16_big_endian",
     .photo = Photo::Grey,
     .bits = 16,
     .bigEndian = true,
     .opencvRight = true},
    {.name = "grey16_tiles", .photo = Photo::Grey, .bits = 16, .tiled = true},
    {.name = "white_is_zero1", .photo = Photo::GreyInverted, .bits = 1, .opencvRight = true},
    {.name = "white_is_zero1_fax4",
     .photo = Photo::GreyInverted,
     .bits = 1,
     .compression = COMPRESSION_CCITTFAX4,
     .opencvRight = true},
    {.name = "white_is_zero8", .photo = Photo::GreyInverted, .opencvRight = true},
    {.name = "white_is_zero16", .photo = Photo::GreyInverted, .bits = 16, .opencvRight = true},
    {.name = "grey_alpha8", .photo = Photo::Grey, .alpha = EXTRASAMPLE_UNASSALPHA},
    {.name = "grey_alpha8_premultiplied_planes",
     .photo = Photo::Grey,
     .alpha = EXTRASAMPLE_ASSOCALPHA,
     .separate = true},
    {.name = "grey_alpha4_tiles",
     .photo = Photo::Grey,
     .bits = 4,
     .alpha = EXTRASAMPLE_UNASSALPHA,
     .tiled = true},
    {.name = "grey_alpha16_big_endian",
     .photo = Photo::Grey,
     .bits = 16,
     .alpha = EXTRASAMPLE_UNASSALPHA,
     .bigEndian = true},
    {.name = "palette1", .photo = Photo::Palette, .bits = 1, .opencvRight = true},
    {.name = "palette2", .photo = Photo::Palette, .bits = 2},
    {.name = "palette4_tiles", .photo = Photo::Palette, .bits = 4, .tiled = true},
    {.name = "palette8_lzw",
     .photo = Photo::Palette,
     .compression = COMPRESSION_LZW,
     .opencvRight = true},
    {.name = "palette8_small_map", .photo = Photo::Palette, .smallMap = true, .opencvRight = true},
    {.name = "palette16", .photo = Photo::Palette, .bits = 16},
};

class TiffLayouts : public testing::TestWithParam<TiffKind> {};

// Every layout gives the plain layout's pixels; 16-bit colour keeps its samples when deep.
TEST_P(TiffLayouts, DecodeToTheStoredPattern) {
    const TiffKind& kind = GetParam();
    const auto bytes = WriteTiff(kind);
    EXPECT_TRUE(Same(Decode(bytes), Expected(kind, false)));
    EXPECT_TRUE(Same(Decode(bytes, true), Expected(kind, true)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffLayouts, testing::ValuesIn(kKinds),
                         [](const auto& p) { return std::string(p.param.name); });

std::vector<TiffKind> KindsOpenCvDecodedRight() {
    std::vector<TiffKind> kinds;
    std::copy_if(std::begin(kKinds), std::end(kKinds), std::back_inserter(kinds),
                 [](const TiffKind& kind) { return kind.opencvRight; });
    return kinds;
}

class TiffLayoutsOpenCvRead : public testing::TestWithParam<TiffKind> {};

TEST_P(TiffLayoutsOpenCvRead, DecodeAsOpenCvDid) {
    const auto bytes = WriteTiff(GetParam());
    EXPECT_TRUE(Same(Decode(bytes), cv::imdecode(bytes, cv::IMREAD_COLOR)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffLayoutsOpenCvRead, testing::ValuesIn(KindsOpenCvDecodedRight()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TiffDecode, SixteenBitChunkyKeepsTheSamplesOpenCvRead) {
    for (const TiffKind& kind :
         {TiffKind{.name = "rgb16", .bits = 16},
          TiffKind{
              .name = "rgba16", .bits = 16, .alpha = EXTRASAMPLE_UNASSALPHA, .bigEndian = true}}) {
        SCOPED_TRACE(kind.name);
        const auto bytes = WriteTiff(kind);
        EXPECT_TRUE(Same(Decode(bytes, true), cv::imdecode(bytes, cv::IMREAD_UNCHANGED)));
    }
}

// Single pixels where the rules part ways: the nearest level against the high byte, and
// premultiplied colour brought back to straight (clamped, and 0 where nothing is opaque).
TEST(TiffDecode, ReducesAndUnpremultipliesHandPickedPixels) {
    struct Case {
        TiffKind kind;
        std::vector<std::uint32_t> samples;
        std::vector<int> bgra;
    };
    const Case cases[] = {
        {{.name = "rgb16", .bits = 16}, {0x8100, 0x00FF, 0xFE00}, {253, 1, 128}},
        {{.name = "grey16", .photo = Photo::Grey, .bits = 16}, {0x8100}, {129, 129, 129}},
        {{.name = "grey16_inverted", .photo = Photo::GreyInverted, .bits = 16},
         {0x7FFF},
         {128, 128, 128}},
        {{.name = "rgba8_premultiplied", .alpha = EXTRASAMPLE_ASSOCALPHA},
         {64, 1, 0, 128},
         {0, 2, 128, 128}},
        {{.name = "rgba8_premultiplied_over", .alpha = EXTRASAMPLE_ASSOCALPHA},
         {200, 3, 9, 3},
         {255, 255, 255, 3}},
        {{.name = "rgba8_premultiplied_clear", .alpha = EXTRASAMPLE_ASSOCALPHA},
         {10, 20, 30, 0},
         {0, 0, 0, 0}},
        {{.name = "rgba16_premultiplied", .bits = 16, .alpha = EXTRASAMPLE_ASSOCALPHA},
         {0x4000, 0x8000, 0, 0x8000},
         {0, 255, 128, 128}},
        {{.name = "grey_alpha8_premultiplied",
          .photo = Photo::Grey,
          .alpha = EXTRASAMPLE_ASSOCALPHA},
         {1, 3},
         {85, 85, 85, 3}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.name);
        const std::string path = dir.File("p.tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.kind.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, int(c.samples.size()));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     c.kind.photo == Photo::Rgb            ? PHOTOMETRIC_RGB
                     : c.kind.photo == Photo::GreyInverted ? PHOTOMETRIC_MINISWHITE
                                                           : PHOTOMETRIC_MINISBLACK);
        if (c.kind.alpha >= 0) {
            const std::uint16_t extra = std::uint16_t(c.kind.alpha);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        auto packed = Pack(c.samples, c.kind.bits);
        ASSERT_GT(TIFFWriteEncodedStrip(tif, 0, packed.data(), packed.size()), 0);
        TIFFClose(tif);
        const cv::Mat pixels = Decode(ReadBytes(path));
        ASSERT_EQ(pixels.channels(), int(c.bgra.size()));
        for (int k = 0; k < pixels.channels(); ++k) EXPECT_EQ(pixels.data[k], c.bgra[k]) << k;
    }
}

// JPEG (lossy: only OpenCV's decode, through libtiff too, is a reference) and YCbCr.
TEST(TiffDecode, JpegAndYCbCrMatchOpenCv) {
    const TiffKind kinds[] = {
        {.name = "jpeg_ycbcr", .photo = Photo::YCbCr, .compression = COMPRESSION_JPEG},
        {.name = "jpeg_ycbcr_tiles",
         .photo = Photo::YCbCr,
         .tiled = true,
         .compression = COMPRESSION_JPEG},
        {.name = "jpeg_rgb", .compression = COMPRESSION_JPEG},
        {.name = "ycbcr", .photo = Photo::YCbCr},
        {.name = "ycbcr_big_endian", .photo = Photo::YCbCr, .bigEndian = true},
    };
    for (const TiffKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const auto bytes = WriteTiff(kind);
        const cv::Mat pixels = Decode(bytes);
        EXPECT_EQ(pixels.type(), CV_8UC3);
        EXPECT_TRUE(Same(pixels, cv::imdecode(bytes, cv::IMREAD_COLOR)));
    }
}

// The caller turns the image by the tag; the codec gives the rows as stored.
TEST(TiffDecode, IgnoresTheOrientationTag) {
    const TiffKind kinds[] = {
        {.name = "rgb8"},
        {.name = "rgba8_tiles", .alpha = EXTRASAMPLE_UNASSALPHA, .tiled = true},
        {.name = "ycbcr", .photo = Photo::YCbCr}};
    for (const TiffKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const cv::Mat plain = Decode(WriteTiff(kind));
        for (int orientation : {ORIENTATION_BOTRIGHT, ORIENTATION_LEFTBOT}) {
            const auto turned = WriteTiff(
                kind, 1, [&](TIFF* tif) { TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation); });
            EXPECT_TRUE(Same(Decode(turned), plain)) << orientation;
        }
    }
}

TEST(TiffDecode, CountsPagesAndDecodesTheFirst) {
    for (const TiffKind& kind :
         {TiffKind{.name = "classic"}, TiffKind{.name = "BigTIFF", .bigTiff = true}}) {
        SCOPED_TRACE(kind.name);
        DecodedImage image;
        Failure why;
        ASSERT_TRUE(QuietDecode(WriteTiff(kind, 3), false, image, why)) << why.text;
        EXPECT_EQ(image.imagesInFile, 3);
        EXPECT_TRUE(Same(image.pixels, Expected(kind, false)));
    }
}

// ---- Forged and damaged files ----------------------------------------------------------------

constexpr std::uint32_t kAtData = 0xFFFFFF00;  // replaced by the offset of the pixel data

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
};

// A little-endian TIFF of one directory (values inline) followed by `data`.
std::vector<unsigned char> Forge(std::vector<Entry> entries, const std::vector<unsigned char>& data,
                                 std::uint32_t nextDirectory = 0) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<unsigned char> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) file.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const std::uint32_t dataAt = std::uint32_t(8 + 2 + 12 * entries.size() + 4);
    put(std::uint32_t(entries.size()), 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value == kAtData ? dataAt : e.value, 4);
    }
    put(nextDirectory, 4);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// 4 x 2 RGB, 8 bits, one strip; `change` replaces entries, or removes them (Drop).
std::vector<unsigned char> ForgedRgb(const std::vector<Entry>& change = {},
                                     std::size_t dataBytes = 24, std::uint32_t next = 0) {
    std::vector<Entry> entries = {
        {256, TIFF_LONG, 1, 4},  {257, TIFF_LONG, 1, 2},  {258, TIFF_SHORT, 1, 8},
        {259, TIFF_SHORT, 1, 1}, {262, TIFF_SHORT, 1, 2}, {273, TIFF_LONG, 1, kAtData},
        {277, TIFF_SHORT, 1, 3}, {278, TIFF_LONG, 1, 2},  {279, TIFF_LONG, 1, 24}};
    for (const Entry& c : change) {
        std::erase_if(entries, [&](const Entry& e) { return e.tag == (c.tag & 0xFFFF); });
        if (c.type != 0) entries.push_back(c);
    }
    std::vector<unsigned char> data(dataBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 40);
    return Forge(entries, data, next);
}

Entry Drop(std::uint16_t tag) { return {tag, 0, 0, 0}; }

TEST(TiffDecode, TheForgeryBaseDecodes) {
    DecodedImage image;
    Failure why;
    ASSERT_TRUE(QuietDecode(ForgedRgb(), false, image, why)) << why.text;
    EXPECT_EQ(image.pixels.size(), cv::Size(4, 2));
    EXPECT_EQ(image.pixels.at<cv::Vec3b>(0, 0), cv::Vec3b(80, 40, 0));
    // A directory pointing at itself is one page, not an endless count.
    ASSERT_TRUE(QuietDecode(ForgedRgb({}, 24, 8), false, image, why)) << why.text;
    EXPECT_EQ(image.imagesInFile, 1);
}

TEST(TiffDecode, RefusesForgedFilesCleanly) {
    std::vector<unsigned char> garbage(300);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<unsigned char>(i * 7919 >> 3);
    const auto base = ForgedRgb();
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* says;  // in the reason, when it must name the layout
    } cases[] = {
        {"empty", {}, nullptr},
        {"not a TIFF", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, nullptr},
        {"cut in the directory", {base.begin(), base.begin() + 30}, nullptr},
        {"directory past the end", {'I', 'I', 42, 0, 0, 0, 1, 0}, nullptr},
        {"strip past the end", ForgedRgb({{273, TIFF_LONG, 1, 100000}}), nullptr},
        {"strip cut short", ForgedRgb({}, 10), nullptr},
        {"huge size", ForgedRgb({{256, TIFF_LONG, 1, 900000}, {257, TIFF_LONG, 1, 900000}}),
         "too large"},
        {"zero width", ForgedRgb({{256, TIFF_LONG, 1, 0}}), nullptr},
        {"3 bits", ForgedRgb({{258, TIFF_SHORT, 1, 3}}), "3-bit"},
        {"no samples", ForgedRgb({{277, TIFF_SHORT, 1, 0}}), nullptr},
        {"float", ForgedRgb({{258, TIFF_SHORT, 1, 32}, {339, TIFF_SHORT, 1, 3}}, 96),
         "32-bit floating-point TIFF not supported"},
        {"signed", ForgedRgb({{339, TIFF_SHORT, 1, 2}}), "signed"},
        {"CMYK", ForgedRgb({{262, TIFF_SHORT, 1, 5}, {277, TIFF_SHORT, 1, 4}}, 32), "CMYK"},
        {"Lab", ForgedRgb({{262, TIFF_SHORT, 1, 8}}), "L*a*b*"},
        {"palette without map",
         ForgedRgb({{262, TIFF_SHORT, 1, 3}, {277, TIFF_SHORT, 1, 1}, {258, TIFF_SHORT, 1, 4}}),
         nullptr},
        {"RGB of 4 bits", ForgedRgb({{258, TIFF_SHORT, 1, 4}}), "4-bit RGB"},
        {"huge tiles",
         ForgedRgb({{322, TIFF_LONG, 1, 1u << 20},
                    {323, TIFF_LONG, 1, 1u << 20},
                    {324, TIFF_LONG, 1, kAtData},
                    {325, TIFF_LONG, 1, 24},
                    Drop(273),
                    Drop(278),
                    Drop(279)}),
         "tiles"},
        {"LZW garbage",
         ForgedRgb({{259, TIFF_SHORT, 1, COMPRESSION_LZW}, {279, TIFF_LONG, 1, 300}}, 300),
         nullptr},
        {"deflate garbage",
         Forge({{256, TIFF_LONG, 1, 4},
                {257, TIFF_LONG, 1, 2},
                {258, TIFF_SHORT, 1, 8},
                {259, TIFF_SHORT, 1, COMPRESSION_ADOBE_DEFLATE},
                {262, TIFF_SHORT, 1, 1},
                {273, TIFF_LONG, 1, kAtData},
                {277, TIFF_SHORT, 1, 1},
                {279, TIFF_LONG, 1, 300}},
               garbage),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage image;
        Failure why;
        EXPECT_FALSE(QuietDecode(c.bytes, false, image, why));
        EXPECT_FALSE(why.text.empty());
        EXPECT_TRUE(image.pixels.empty());
        if (c.says) {
            EXPECT_NE(why.text.find(c.says), std::string::npos) << why.text;
        }
        // A layout the codec does not read is Unsupported; a damaged or forged file BadInput.
        const bool layout = why.text.ends_with("not supported");
        EXPECT_EQ(static_cast<int>(why.kind),
                  static_cast<int>(layout ? FailureKind::Unsupported : FailureKind::BadInput))
            << why.text;
    }
}

// Every cut and many flipped bytes of compressed files: an image or a reason, never a crash
// or a word on stderr.
TEST(TiffDecode, SurvivesTruncationAndDamage) {
    const TiffKind kinds[] = {
        {.name = "rgb8_lzw_tiles",
         .tiled = true,
         .compression = COMPRESSION_LZW,
         .predictor = true},
        {.name = "rgba16_deflate_planes",
         .bits = 16,
         .alpha = EXTRASAMPLE_ASSOCALPHA,
         .separate = true,
         .compression = COMPRESSION_ADOBE_DEFLATE},
        {.name = "jpeg_ycbcr", .photo = Photo::YCbCr, .compression = COMPRESSION_JPEG},
    };
    for (const TiffKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const auto bytes = WriteTiff(kind);
        for (std::size_t cut = 0; cut < bytes.size(); cut += 13) {
            std::vector<unsigned char> part(bytes.begin(), bytes.begin() + cut);
            DecodedImage image;
            Failure why;
            if (!QuietDecode(part, false, image, why)) {
                EXPECT_FALSE(why.text.empty()) << cut;
            }
        }
        for (std::size_t at = 0; at < bytes.size(); at += 5) {
            auto damaged = bytes;
            damaged[at] ^= 0xA5;
            DecodedImage image;
            Failure why;
            if (QuietDecode(damaged, true, image, why)) {
                EXPECT_LE(image.pixels.total(), std::size_t(kMaxImagePixels)) << at;
            } else {
                EXPECT_FALSE(why.text.empty()) << at;
            }
        }
    }
}

// ---- Encoding --------------------------------------------------------------------------------

struct Tags {
    std::uint16_t compression = 0, predictor = 0, photometric = 0, format = 0;
    std::vector<std::uint16_t> extra;
    std::uint32_t strips = 0;
    tmsize_t stripSize = 0;
};

Tags ReadTags(const std::vector<unsigned char>& bytes) {
    test::TempDir dir;
    const std::string path = dir.File("e.tif");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Tags tags;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return tags;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &tags.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &tags.predictor);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &tags.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &tags.format);
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds))
        tags.extra.assign(kinds, kinds + count);
    tags.strips = TIFFNumberOfStrips(tif);
    tags.stripSize = TIFFStripSize(tif);
    TIFFClose(tif);
    return tags;
}

TEST(TiffEncode, RoundTripsEveryTypeWithStraightAlpha) {
    for (int type : {CV_8UC3, CV_8UC4, CV_16UC3, CV_16UC4}) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(cv::typeToString(type) + (compress ? " LZW" : " plain"));
            cv::Mat image(41, 67, type);
            cv::randu(image, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
            std::vector<unsigned char> file;
            Failure why;
            ASSERT_TRUE(EncodeTiff(image, EncodeOptions{.compress = compress}, file, why))
                << why.text;
            ASSERT_GE(file.size(), 4u);
            EXPECT_EQ(std::memcmp(file.data(), "II*\0", 4), 0);
            EXPECT_TRUE(Same(Decode(file, true), image));
            const Tags tags = ReadTags(file);
            EXPECT_EQ(tags.photometric, PHOTOMETRIC_RGB);
            EXPECT_EQ(tags.format, SAMPLEFORMAT_UINT);
            EXPECT_EQ(tags.compression, compress ? COMPRESSION_LZW : COMPRESSION_NONE);
            if (compress) {
                EXPECT_EQ(tags.predictor, PREDICTOR_HORIZONTAL);
            }
            EXPECT_EQ(tags.extra, image.channels() == 4
                                      ? std::vector<std::uint16_t>{EXTRASAMPLE_UNASSALPHA}
                                      : std::vector<std::uint16_t>{});
            // OpenCV reads the colour files back unchanged too.
            if (image.channels() == 3) {
                EXPECT_TRUE(Same(cv::imdecode(file, cv::IMREAD_UNCHANGED), image));
            }
        }
    }
}

TEST(TiffEncode, WritesStripsOfAQuarterMegabyte) {
    const cv::Mat image(500, 1200, CV_8UC3, cv::Scalar(1, 2, 3));
    std::vector<unsigned char> file;
    Failure why;
    ASSERT_TRUE(EncodeTiff(image, {}, file, why)) << why.text;
    const Tags tags = ReadTags(file);
    EXPECT_GT(tags.strips, 1u);
    EXPECT_GE(tags.stripSize, 64 << 10);
    EXPECT_LE(tags.stripSize, 1 << 20);
}

TEST(TiffEncode, RefusesOtherTypes) {
    for (const cv::Mat& image :
         {cv::Mat(), cv::Mat(4, 4, CV_8UC1), cv::Mat(4, 4, CV_32FC3), cv::Mat(4, 4, CV_8UC2)}) {
        std::vector<unsigned char> file;
        Failure why;
        EXPECT_FALSE(EncodeTiff(image, {}, file, why));
        EXPECT_FALSE(why.text.empty());
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
using test::FailsWithoutMemory;

TEST(TiffDeathTest, NoMemoryFailsWithItsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // As many LZW bytes as could describe that size, else it is refused as a bomb first.
    const auto big = ForgedRgb({{256, TIFF_LONG, 1, 20000},
                                {257, TIFF_LONG, 1, 20000},
                                {259, TIFF_SHORT, 1, COMPRESSION_LZW}},
                               20000 * 20000 * 3 / 4096 + 1);
    EXPECT_EXIT(FailsWithoutMemory(64,
                                   [&](Failure& why) {
                                       DecodedImage image;
                                       return DecodeTiff(big.data(), big.size(), {}, image, why);
                                   }),
                testing::ExitedWithCode(0), "");
    const cv::Mat photo(3000, 4000, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EXIT(FailsWithoutMemory(8,
                                   [&](Failure& why) {
                                       std::vector<unsigned char> file;
                                       return EncodeTiff(photo, {}, file, why);
                                   }),
                testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace veltane
