// SPDX-License-Identifier: GPL-3.0-or-later
// Files that declare far more pixels than they hold, made with the formats' own libraries: each
// is refused from what it declares, before the decoder allocates for it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "imageio/image_file.h"
#include "tests/temp_dir.h"
#include "tests/address_space.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

[[maybe_unused]] Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 1 x 1 lossless WebP bitstream, as libwebp writes it.
Bytes OnePixelWebp() {
    const unsigned char bgra[4] = {10, 20, 30, 255};
    uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessBGRA(bgra, 1, 1, 4, &out);
    Bytes file(out, out + size);
    WebPFree(out);
    return file;
}

Bytes Assembled(WebPMux* mux) {
    WebPData assembled{};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    Bytes file(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return file;
}

// An animation on a 16383 x 16383 canvas whose one frame is a single pixel.
void AnimatedWebp(const std::string& path) {
    const Bytes frame = OnePixelWebp();
    WebPMux* mux = WebPMuxNew();
    EXPECT_EQ(WebPMuxSetCanvasSize(mux, 16383, 16383), WEBP_MUX_OK);
    WebPMuxFrameInfo info{};
    info.bitstream = {frame.data(), frame.size()};
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
    const WebPMuxAnimParams params{0, 0};
    EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    const Bytes file = Assembled(mux);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// A still picture of one pixel in an extended file whose canvas says 16383 x 16383 (libwebpmux
// writes the canvas from the picture, so the two size fields are set afterwards).
void StillWebpCanvas(const std::string& path) {
    const Bytes picture = OnePixelWebp();
    WebPMux* mux = WebPMuxNew();
    const WebPData image{picture.data(), picture.size()};
    EXPECT_EQ(WebPMuxSetImage(mux, &image, 1), WEBP_MUX_OK);
    const unsigned char xmp[] = "<x:xmpmeta/>";
    const WebPData chunk{xmp, sizeof xmp - 1};
    EXPECT_EQ(WebPMuxSetChunk(mux, "XMP ", &chunk, 1), WEBP_MUX_OK);
    Bytes file = Assembled(mux);
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8X");
    for (int at : {24, 27}) {
        file[at] = 0xFE;  // 16383, stored less one
        file[at + 1] = 0x3F;
        file[at + 2] = 0;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// A 65535 x 16384 logical screen around one pixel.
void GifScreen(const std::string& path) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifPutScreenDesc(gif, 65535, 16384, 1, 0, map);
    EGifPutImageDesc(gif, 0, 0, 1, 1, false, nullptr);
    GifPixelType pixel = 1;
    EGifPutLine(gif, &pixel, 1);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

// libtiff's header for `width` x `height` RGB in one strip or in tiles of `tile` pixels a side,
// followed by ten bytes of data.
void SmallTiff(const std::string& path, std::uint32_t width, std::uint32_t height,
               std::uint16_t compression, std::uint32_t tile) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    unsigned char data[10] = {};
    if (tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        EXPECT_GT(TIFFWriteRawTile(tif, 0, data, sizeof data), 0);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
        EXPECT_GT(TIFFWriteRawStrip(tif, 0, data, sizeof data), 0);
    }
    TIFFClose(tif);
}

// libpng's IHDR for 30000 x 30000 RGB, then a few bytes of image data; with an acTL chunk
// announcing two frames, an animated PNG.
void HugePng(const std::string& path, bool animated) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng refused to write";
    } else {
        png_init_io(png, f);
        png_set_IHDR(png, info, 30000, 30000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        if (animated) {
            const png_byte actl[8] = {0, 0, 0, 2, 0, 0, 0, 0};
            png_write_chunk(png, reinterpret_cast<png_const_bytep>("acTL"), actl, sizeof actl);
        }
        const png_byte idat[] = {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat, sizeof idat);
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

struct Bomb {
    const char* name;
    const char* file;
    std::function<void(const std::string&)> make;
    const char* reason;  // the whole message
};

const Bomb kBombs[] = {
    {"AnimatedWebpCanvas", "canvas.webp", AnimatedWebp,
     "WebP canvas of 16383 x 16383 pixels is mostly empty: its first frame covers 1"},
    {"StillWebpCanvas", "still.webp", StillWebpCanvas,
     "corrupt WebP: a picture of 1 x 1 pixels declares a canvas of 16383 x 16383"},
    {"GifScreen", "screen.gif", GifScreen,
     "GIF screen of 65535 x 16384 pixels is mostly empty: its image covers 1"},
    {"TiffStrip", "strip.tif",
     [](const std::string& p) { SmallTiff(p, 30000, 30000, COMPRESSION_ADOBE_DEFLATE, 0); },
     "corrupt TIFF: too little image data for its 30000 x 30000 pixels"},
    {"TiffTile", "tile.tif",
     [](const std::string& p) { SmallTiff(p, 16, 16, COMPRESSION_NONE, 4096); },
     "corrupt TIFF tile: too little image data for its 4096 x 4096 pixels"},
    {"Png", "huge.png", [](const std::string& p) { HugePng(p, false); },
     "corrupt PNG: too little image data for its 30000 x 30000 pixels"},
    {"AnimatedPng", "huge.apng.png", [](const std::string& p) { HugePng(p, true); },
     "corrupt PNG: too little image data for its 30000 x 30000 pixels"},
};

class DecodeBounds : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "veltane-bombs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

class DecodeBomb : public DecodeBounds, public testing::WithParamInterface<Bomb> {};

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child under an address-space limit far below what any of these declares: prints the
// reason and exits 0 when the load refuses the size as bad input.
void LoadUnderLimit(const std::string& path) {
    test::LimitAddressSpaceAboveNow(48ull << 20);
    ImageMetadata metadata;
    cv::Mat image;
    Failure why;
    const bool loaded = LoadDeepImageFile(metadata, image, path, &why);
    std::fprintf(stderr, "[%s]\n", why.text.c_str());
    test::ExitRemoving(fs::path(path).parent_path(),
                       !loaded && why.kind == FailureKind::BadInput ? 0 : 1);
}

TEST_P(DecodeBomb, IsRefusedBeforeAllocatingWithTheDeclaredSize) {
    const Bomb& bomb = GetParam();
    const std::string path = (dir / bomb.file).string();
    bomb.make(path);
    ASSERT_LT(ReadBytes(path).size(), 1024u);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadUnderLimit(path), testing::ExitedWithCode(0),
                std::string("\\[") + bomb.reason + "\\]");
}
#endif

// Flat pictures compressed as far as their libraries go still fit what their data can describe.
TEST_F(DecodeBounds, FlatPicturesAtTheirBestCompressionLoad) {
    const cv::Mat flat(3000, 4000, CV_8UC3, cv::Scalar(40, 80, 120));
    const struct {
        const char* file;
        std::vector<int> params;
    } cases[] = {{"flat.png", {cv::IMWRITE_PNG_COMPRESSION, 9}},
                 {"flat.tif", {cv::IMWRITE_TIFF_COMPRESSION, COMPRESSION_ADOBE_DEFLATE}},
                 {"flat.webp", {cv::IMWRITE_WEBP_QUALITY, 101}}};
    for (const auto& c : cases) {
        const std::string path = (dir / c.file).string();
        ASSERT_TRUE(cv::imwrite(path, flat, c.params)) << c.file;
        ImageMetadata metadata;
        cv::Mat image;
        Failure why;
        EXPECT_TRUE(LoadDeepImageFile(metadata, image, path, &why)) << c.file << ": " << why.text;
        EXPECT_EQ(image.size(), flat.size()) << c.file;
    }
}

// Under a sanitizer the bombs are not run (its shadow memory does not fit under the limit).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
INSTANTIATE_TEST_SUITE_P(Formats, DecodeBomb, testing::ValuesIn(kBombs),
                         [](const auto& p) { return std::string(p.param.name); });
#endif

}  // namespace
}  // namespace veltane
