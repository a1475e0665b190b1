// SPDX-License-Identifier: GPL-3.0-or-later
// Transparency from every input format that marks it, each file made by the format's own
// library, to every output: kept where the output holds it, else named in a notice.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "imageio/image_file.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 16, kHeight = 12;

// Colours that change in every channel, and alpha running through 0..255.
cv::Mat Source() {
    cv::Mat m(kHeight, kWidth, CV_8UC4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            m.at<cv::Vec4b>(y, x) = {uchar(x * 15), uchar(y * 20), uchar(x * y),
                                     uchar((x + y * kWidth) * 255 / (kWidth * kHeight - 1))};
    return m;
}

// Four palette colours; index 3 is the transparent one (GIF) or half transparent (PNG).
constexpr unsigned char kPalette[4][3] = {{200, 0, 0}, {0, 150, 0}, {0, 0, 100}, {9, 9, 9}};
int IndexAt(int x, int y) { return (x + 2 * y) % 4; }

// The palette image's pixels as BGRA, with `alpha` for each index.
cv::Mat PaletteImage(const unsigned char (&alpha)[4]) {
    cv::Mat m(kHeight, kWidth, CV_8UC4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int i = IndexAt(x, y);
            m.at<cv::Vec4b>(y, x) = {kPalette[i][2], kPalette[i][1], kPalette[i][0], alpha[i]};
        }
    return m;
}

// giflib: a graphic control block naming index 3 transparent before the one image.
cv::Mat WriteGif(const std::string& path) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    EXPECT_NE(gif, nullptr);
    GifColorType colours[4];
    for (int i = 0; i < 4; ++i) colours[i] = {kPalette[i][0], kPalette[i][1], kPalette[i][2]};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, kWidth, kHeight, 2, 0, map);
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.TransparentColor = 3;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension);
    EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
    for (int y = 0; y < kHeight; ++y) {
        GifPixelType row[kWidth];
        for (int x = 0; x < kWidth; ++x) row[x] = GifPixelType(IndexAt(x, y));
        EGifPutLine(gif, row, kWidth);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return PaletteImage({255, 255, 255, 0});
}

// libpng: RGBA, or a palette whose tRNS entries make index 2 clear and index 3 half.
cv::Mat WritePng(const std::string& path, bool palette) {
    const cv::Mat source = palette ? PaletteImage({255, 255, 0, 128}) : Source();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng refused to write";
    } else {
        png_init_io(png, f);
        png_set_IHDR(png, info, kWidth, kHeight, 8,
                     palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (palette) {
            png_color colours[4];
            for (int i = 0; i < 4; ++i)
                colours[i] = {kPalette[i][0], kPalette[i][1], kPalette[i][2]};
            png_set_PLTE(png, info, colours, 4);
            png_byte trns[4] = {255, 255, 0, 128};
            png_set_tRNS(png, info, trns, 4, nullptr);
        }
        png_write_info(png, info);
        std::vector<png_byte> row(kWidth * 4);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const cv::Vec4b p = source.at<cv::Vec4b>(y, x);
                if (palette) {
                    row[x] = png_byte(IndexAt(x, y));
                } else {
                    const png_byte rgba[4] = {p[2], p[1], p[0], p[3]};
                    std::memcpy(&row[x * 4], rgba, 4);
                }
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return source;
}

// libtiff: RGB with one extra sample of unassociated alpha.
cv::Mat WriteTiff(const std::string& path) {
    const cv::Mat source = Source();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        unsigned char row[kWidth * 4];
        for (int x = 0; x < kWidth; ++x) {
            const cv::Vec4b p = source.at<cv::Vec4b>(y, x);
            const unsigned char rgba[4] = {p[2], p[1], p[0], p[3]};
            std::memcpy(row + x * 4, rgba, 4);
        }
        TIFFWriteScanline(tif, row, y, 0);
    }
    TIFFClose(tif);
    return source;
}

// A 32-bit BMP with a 124-byte header and an alpha mask, as image editors write it.
cv::Mat WriteBmp(const std::string& path) {
    const cv::Mat source = Source();
    std::vector<unsigned char> b(14 + 124 + kWidth * kHeight * 4, 0);
    auto put = [&b](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, std::uint32_t(b.size()), 4);
    put(10, 14 + 124, 4);
    put(14, 124, 4);
    put(18, kWidth, 4);
    put(22, kHeight, 4);
    put(26, 1, 2);
    put(28, 32, 2);
    put(30, 3, 4);  // bit fields
    put(54, 0x00FF0000, 4);
    put(58, 0x0000FF00, 4);
    put(62, 0x000000FF, 4);
    put(66, 0xFF000000, 4);
    for (int y = 0; y < kHeight; ++y)  // bottom-up
        std::memcpy(&b[138 + std::size_t(kHeight - 1 - y) * kWidth * 4], source.ptr(y), kWidth * 4);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return source;
}

// libwebp: lossless, so the alpha comes back exactly.
cv::Mat WriteWebp(const std::string& path) {
    const cv::Mat source = Source();
    uint8_t* out = nullptr;
    const std::size_t size =
        WebPEncodeLosslessBGRA(source.data, kWidth, kHeight, int(source.step[0]), &out);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out), std::streamsize(size));
    WebPFree(out);
    return source;
}

// libheif through imageio's own AVIF writer: an alpha plane, coded lossily.
cv::Mat WriteAvif(const std::string& path) {
    const cv::Mat source = Source();
    Failure why;
    EXPECT_TRUE(SaveImageFile(ImageMetadata{}, source, path, 100, &why)) << why.text;
    return source;
}

struct Input {
    const char* name;
    const char* file;
    cv::Mat (*make)(const std::string&);
    int tolerance;  // of the alpha read back against the one written
};

const Input kInputs[] = {
    {"GifTransparentIndex", "in.gif", WriteGif, 0},
    {"PngRgba", "in.png", [](const std::string& p) { return WritePng(p, false); }, 0},
    {"PngPaletteTrns", "in.png", [](const std::string& p) { return WritePng(p, true); }, 0},
    {"TiffExtraAlpha", "in.tif", WriteTiff, 0},
    {"Bmp32Alpha", "in.bmp", WriteBmp, 0},
    {"WebpAlpha", "in.webp", WriteWebp, 0},
    {"AvifAlpha", "in.avif", WriteAvif, 6},
};

struct Output {
    const char* ext;
    bool holdsAlpha;
    const char* name;  // in the notice
    int tolerance;
};

const Output kOutputs[] = {
    {"png", true, "PNG", 0},   {"tif", true, "TIFF", 0},  {"webp", true, "WebP", 0},
    {"avif", true, "AVIF", 6}, {"jpg", false, "JPEG", 0}, {"bmp", false, "BMP", 0},
    {"gif", false, "GIF", 0},
};

class Transparency : public testing::TestWithParam<std::tuple<Input, Output>> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "veltane-alpha-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

double AlphaDifference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat alphaA, alphaB;
    cv::extractChannel(a, alphaA, 3);
    cv::extractChannel(b, alphaB, 3);
    return cv::norm(alphaA, alphaB, cv::NORM_INF);
}

TEST_P(Transparency, ReachesTheOutputOrIsNamed) {
    const auto& [input, output] = GetParam();
    const std::string in = Path(input.file);
    const cv::Mat written = input.make(in);

    ImageMetadata metadata;
    cv::Mat loaded;
    Failure why;
    std::vector<std::string> notices;
    ASSERT_TRUE(LoadDeepImageFile(metadata, loaded, in, &why, &notices)) << why.text;
    ASSERT_EQ(loaded.type(), CV_8UC4);
    EXPECT_LE(AlphaDifference(loaded, written), input.tolerance);

    const std::string out = Path(std::string("out.") + output.ext);
    std::vector<std::string> warnings;
    ASSERT_TRUE(SaveImageFile(metadata, loaded, out, 100, &why, &warnings)) << why.text;
    const std::string leftOut =
        std::string("transparency left out: ") + output.name + " files cannot hold it";
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), leftOut), output.holdsAlpha ? 0 : 1);

    cv::Mat saved;
    ASSERT_TRUE(LoadDeepImageFile(metadata, saved, out, &why)) << why.text;
    if (!output.holdsAlpha) {
        EXPECT_EQ(saved.channels(), 3);
        return;
    }
    ASSERT_EQ(saved.type(), CV_8UC4);
    EXPECT_LE(AlphaDifference(saved, loaded), output.tolerance);
}

INSTANTIATE_TEST_SUITE_P(InputsToOutputs, Transparency,
                         testing::Combine(testing::ValuesIn(kInputs), testing::ValuesIn(kOutputs)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + "_to_" +
                                    std::get<1>(p.param).ext;
                         });

// The program works on the colour only: a GIF's transparency is named as left out there too.
TEST_F(Transparency, GifTransparencyIsNamedWhenLoadedAsColour) {
    const std::string in = Path("in.gif");
    WriteGif(in);
    ImageMetadata metadata;
    cv::Mat loaded;
    Failure why;
    std::vector<std::string> notices;
    ASSERT_TRUE(LoadImageFile(metadata, loaded, in, &why, &notices)) << why.text;
    EXPECT_EQ(loaded.type(), CV_8UC3);
    EXPECT_EQ(std::count(notices.begin(), notices.end(),
                         "transparency left out: this program works on the colour only"),
              1);
}

}  // namespace
}  // namespace veltane
