// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG codec against OpenCV's decoder and encoder, on files libjpeg writes in many layouts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "imageio/codecs.h"
#include "tests/test_data.h"

namespace veltane {
namespace {

using Bytes = std::vector<unsigned char>;

// Smooth gradients with noise on top: both the DC and the AC paths of the codec carry weight.
cv::Mat TestImage(int rows, int cols, int channels = 3, int noise = 30) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    cv::RNG rng(rows * 1000 + cols);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < channels; ++c)
                image.ptr(y)[x * channels + c] = cv::saturate_cast<unsigned char>(
                    (x * (c + 1) * 255) / cols / 2 + (y * 200) / rows / (c + 1) +
                    rng.uniform(-noise, noise + 1));
    return image;
}

// Writes a file through libjpeg directly, for the layouts OpenCV's encoder never writes.
Bytes WriteJpeg(const cv::Mat& image, const std::function<void(jpeg_compress_struct&)>& setup) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.cols);
    cinfo.image_height = static_cast<JDIMENSION>(image.rows);
    cinfo.input_components = image.channels();
    cinfo.in_color_space = image.channels() == 3   ? JCS_EXT_BGR
                           : image.channels() == 4 ? JCS_CMYK
                           : image.channels() == 1 ? JCS_GRAYSCALE
                                                   : JCS_UNKNOWN;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    setup(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.ptr(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

void Sampling(jpeg_compress_struct& cinfo, int h, int v) {
    cinfo.comp_info[0].h_samp_factor = h;
    cinfo.comp_info[0].v_samp_factor = v;
}

// A legal progressive script of `scans` scans for a one-component file: the DC scan, then
// single-coefficient bands refined bit by bit.
std::vector<jpeg_scan_info> ManyScans(int scans) {
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0}, 0, 0, 0, 0});
    for (int band = 1; band < 64 && static_cast<int>(script.size()) < scans; ++band) {
        const int refinements = std::min(11, scans - static_cast<int>(script.size()));
        for (int al = refinements - 1; al >= 0; --al)
            script.push_back({1, {0}, band, band, al == refinements - 1 ? 0 : al + 1, al});
    }
    return script;
}

Bytes WithScript(const cv::Mat& grey, std::vector<jpeg_scan_info>& script) {
    return WriteJpeg(grey, [&](jpeg_compress_struct& c) {
        c.scan_info = script.data();
        c.num_scans = static_cast<int>(script.size());
    });
}

std::size_t FindMarker(const Bytes& file, unsigned char marker) {
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == marker) return i;
    ADD_FAILURE() << "marker " << int(marker) << " not found";
    return 0;
}

// An Exif block saying "rotate 90 degrees", right after the start-of-image marker.
Bytes WithOrientation6(Bytes file) {
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                  0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), std::begin(tiff), std::end(tiff));
    app1[3] = static_cast<unsigned char>(app1.size() - 2);
    file.insert(file.begin() + 2, app1.begin(), app1.end());
    return file;
}

cv::Mat Reference(const Bytes& file) {
    return cv::imdecode(file, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void ExpectSamePixels(const cv::Mat& actual, const cv::Mat& expected) {
    ASSERT_EQ(actual.type(), expected.type());
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0);
}

struct Layout {
    const char* name;
    std::function<Bytes()> file;
};

TEST(DecodeJpeg, GivesOpenCvsPixelsForEveryLayout) {
    const cv::Mat colour = TestImage(37, 53);
    const cv::Mat cmyk = TestImage(29, 31, 4);
    const auto with = [](const cv::Mat& image, std::function<void(jpeg_compress_struct&)> f) {
        return [image, f] { return WriteJpeg(image, f); };
    };
    const Layout layouts[] = {
        {"camera sample", [] { return ReadFile(test::DataPath("samples/coffee_noisy.jpg")); }},
        {"OpenCV 4:2:0",
         [&] {
             Bytes file;
             cv::imencode(".jpg", colour, file, {cv::IMWRITE_JPEG_QUALITY, 90});
             return file;
         }},
        {"4:4:4", with(colour, [](auto& c) { Sampling(c, 1, 1); })},
        {"4:2:2", with(colour, [](auto& c) { Sampling(c, 2, 1); })},
        {"4:1:1 tall", with(colour, [](auto& c) { Sampling(c, 1, 4); })},
        {"progressive", with(colour, [](auto& c) { jpeg_simple_progression(&c); })},
        {"progressive 4:4:4", with(colour,
                                   [](auto& c) {
                                       Sampling(c, 1, 1);
                                       jpeg_simple_progression(&c);
                                   })},
        {"arithmetic", with(colour, [](auto& c) { c.arith_code = TRUE; })},
        {"restart intervals", with(colour, [](auto& c) { c.restart_interval = 3; })},
        {"grey", with(colour, [](auto& c) { jpeg_set_colorspace(&c, JCS_GRAYSCALE); })},
        {"grey progressive",
         with(TestImage(19, 23, 1), [](auto& c) { jpeg_simple_progression(&c); })},
        {"RGB", with(colour, [](auto& c) { jpeg_set_colorspace(&c, JCS_RGB); })},
        {"CMYK", with(cmyk, [](auto&) {})},
        {"YCCK", with(cmyk, [](auto& c) { jpeg_set_colorspace(&c, JCS_YCCK); })},
        {"YCCK progressive", with(cmyk,
                                  [](auto& c) {
                                      jpeg_set_colorspace(&c, JCS_YCCK);
                                      jpeg_simple_progression(&c);
                                  })},
        {"Exif orientation (not applied)",
         [&] { return WithOrientation6(WriteJpeg(colour, [](auto&) {})); }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const Bytes file = layout.file();
        DecodedImage image;
        Failure why;
        ASSERT_TRUE(DecodeJpeg(file.data(), file.size(), {}, image, why)) << why.text;
        ExpectSamePixels(image.pixels, Reference(file));
        EXPECT_EQ(image.imagesInFile, 1);
    }
}

// Multi-scan files keep every coefficient of the image in memory (here 36 MB, twice the
// fixed allowance): the memory budget must make room for all of them.
TEST(DecodeJpeg, LargeProgressiveFileFitsItsWorkingMemory) {
    const cv::Mat image = TestImage(2000, 3000, 3, 2);
    const Bytes file = WriteJpeg(image, [](auto& c) {
        Sampling(c, 1, 1);
        jpeg_simple_progression(&c);
    });
    DecodedImage decoded;
    Failure why;
    ASSERT_TRUE(DecodeJpeg(file.data(), file.size(), {}, decoded, why)) << why.text;
    ExpectSamePixels(decoded.pixels, Reference(file));
}

// A photograph's pages are faulted in beside the decoder: a file that ends early still fails
// with its reason wherever the decoder stops, and leaves no image behind.
TEST(DecodeJpeg, LargeFileCutInItsScanFailsCleanly) {
    const cv::Mat image = TestImage(2000, 3000, 3, 2);
    const Bytes file = WriteJpeg(image, [](auto&) {});
    for (const std::size_t size : {file.size() / 8, file.size() / 2, file.size() - 40}) {
        SCOPED_TRACE(size);
        DecodedImage decoded;
        Failure why;
        EXPECT_FALSE(DecodeJpeg(file.data(), size, {}, decoded, why));
        EXPECT_EQ(why.kind, FailureKind::BadInput);
        EXPECT_EQ(why.text, "truncated or corrupt JPEG file");
        EXPECT_TRUE(decoded.pixels.empty());
    }
}

TEST(DecodeJpeg, ScansBeyondFiveHundredAreRefused) {
    const cv::Mat grey = TestImage(8, 8, 1);
    struct Case {
        int scans;
        const char* reason;  // empty: decodes
    };
    for (const Case& c :
         {Case{500, ""}, Case{501, "JPEG of 501 scans refused: at most 500 expected"},
          Case{690, "JPEG of 690 scans refused: at most 500 expected"}}) {
        SCOPED_TRACE(c.scans);
        std::vector<jpeg_scan_info> script = ManyScans(c.scans);
        ASSERT_EQ(static_cast<int>(script.size()), c.scans);
        const Bytes file = WithScript(grey, script);
        DecodedImage image;
        Failure why;
        const bool ok = DecodeJpeg(file.data(), file.size(), {}, image, why);
        EXPECT_EQ(ok, *c.reason == '\0');
        EXPECT_EQ(why.text, c.reason);
        if (ok) ExpectSamePixels(image.pixels, Reference(file));
    }
}

// Every cut of a file, and data damaged in its middle, fail with a reason and print nothing.
TEST(DecodeJpeg, DamagedFilesFailSilently) {
    const cv::Mat colour = TestImage(16, 24);
    const Bytes baseline = WriteJpeg(colour, [](auto&) {});
    const Bytes progressive = WriteJpeg(colour, [](auto& c) { jpeg_simple_progression(&c); });
    testing::internal::CaptureStderr();
    for (const Bytes* file : {&baseline, &progressive}) {
        for (std::size_t size = 0; size < file->size(); ++size) {
            DecodedImage image;
            Failure why;
            EXPECT_FALSE(DecodeJpeg(file->data(), size, {}, image, why)) << size;
            EXPECT_FALSE(why.text.empty());
            EXPECT_TRUE(image.pixels.empty());
        }
    }
    // libjpeg pads a file cut inside its scan with grey: refused, not decoded.
    Failure why;
    DecodedImage image;
    EXPECT_FALSE(DecodeJpeg(baseline.data(), baseline.size() - 40, {}, image, why));
    EXPECT_EQ(why.text, "truncated or corrupt JPEG file");

    // A stray marker inside the scan loses data: refused.
    const std::size_t scan = FindMarker(baseline, 0xDA);
    Bytes strayMarker = baseline;
    strayMarker[scan + 40] = 0xFF;
    strayMarker[scan + 41] = 0xD5;
    why = {};
    EXPECT_FALSE(DecodeJpeg(strayMarker.data(), strayMarker.size(), {}, image, why));
    EXPECT_EQ(why.text, "truncated or corrupt JPEG file");
    // Bytes between two markers, which some cameras write, touch no pixel: the file decodes as
    // it did before, exactly as without them.
    Bytes junkBeforeScan = baseline;
    junkBeforeScan.insert(junkBeforeScan.begin() + static_cast<long>(scan), {0x12, 0x34});
    DecodedImage clean;
    ASSERT_TRUE(DecodeJpeg(baseline.data(), baseline.size(), {}, clean, why)) << why.text;
    ASSERT_TRUE(DecodeJpeg(junkBeforeScan.data(), junkBeforeScan.size(), {}, image, why))
        << why.text;
    ExpectSamePixels(image.pixels, clean.pixels);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DecodeJpeg, RefusesLayoutsAndSizesItCannotDecode) {
    const Bytes baseline = WriteJpeg(TestImage(16, 24), [](auto&) {});
    const std::size_t sof = FindMarker(baseline, 0xC0);
    const auto patched = [&](std::size_t at, std::vector<unsigned char> bytes) {
        Bytes file = baseline;
        std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at));
        return file;
    };
    struct Case {
        const char* name;
        Bytes file;
        FailureKind kind;
        const char* reason;
    };
    const Case cases[] = {
        {"12-bit", patched(sof + 4, {12}), FailureKind::Unsupported,
         "cannot decode JPEG: Unsupported JPEG data precision 12"},
        {"lossless", patched(sof + 1, {0xC3}), FailureKind::Unsupported,
         "cannot decode JPEG: Unsupported JPEG process: SOF type 0xc3"},
        {"zero width", patched(sof + 7, {0, 0}), FailureKind::BadInput,
         "cannot decode JPEG: Empty JPEG image (DNL not supported)"},
        {"too large", patched(sof + 5, {0x9C, 0x40, 0x9C, 0x40}), FailureKind::BadInput,
         "image too large (40000 x 40000 pixels)"},
        {"two components", WriteJpeg(TestImage(8, 8, 2), [](auto&) {}), FailureKind::Unsupported,
         "JPEG of 2 colour components not supported"},
        {"not a JPEG", Bytes{'B', 'M', 0, 0, 0, 0}, FailureKind::BadInput,
         "cannot decode JPEG: Not a JPEG file: starts with 0x42 0x4d"},
        {"empty", Bytes{}, FailureKind::BadInput, "cannot decode JPEG: Empty input file"},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage image;
        Failure why;
        EXPECT_FALSE(DecodeJpeg(c.file.data(), c.file.size(), {}, image, why));
        EXPECT_EQ(why.text, c.reason);
        EXPECT_EQ(static_cast<int>(why.kind), static_cast<int>(c.kind)) << why.text;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(EncodeJpeg, WritesOpenCvsBytes) {
    cv::Mat noise(61, 67, CV_8UC3);
    cv::randu(noise, 0, 256);
    const cv::Mat smooth = TestImage(45, 70);
    const cv::Mat roi = TestImage(40, 90)(cv::Rect(7, 3, 33, 30));  // rows not contiguous
    struct Case {
        const cv::Mat* image;
        int quality;
        int openCvQuality;
    };
    const Case cases[] = {
        {&smooth, 95, 95},  {&smooth, 75, 75},   {&smooth, 1, 1},     {&smooth, 0, 0},
        {&smooth, -20, 0},  {&smooth, 100, 100}, {&smooth, 150, 100}, {&roi, 90, 90},
        {&noise, 100, 100},  // larger than the first buffer: grows it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image->size() << " quality " << c.quality);
        Bytes expected;
        ASSERT_TRUE(
            cv::imencode(".jpg", *c.image, expected, {cv::IMWRITE_JPEG_QUALITY, c.openCvQuality}));
        EncodeOptions options;
        options.quality = c.quality;
        Bytes file;
        Failure why;
        ASSERT_TRUE(EncodeJpeg(*c.image, options, file, why)) << why.text;
        EXPECT_EQ(file, expected);
    }
    Bytes zero, one;
    Failure why;
    EncodeOptions options;
    options.quality = 0;
    ASSERT_TRUE(EncodeJpeg(smooth, options, zero, why));
    options.quality = 1;
    ASSERT_TRUE(EncodeJpeg(smooth, options, one, why));
    EXPECT_EQ(zero, one);
}

TEST(EncodeJpeg, RefusesAllButEightBitBgr) {
    for (const cv::Mat& image :
         {cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(9)), cv::Mat(4, 4, CV_8UC1, cv::Scalar::all(9)),
          cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(9)), cv::Mat()}) {
        Bytes file;
        Failure why;
        EXPECT_FALSE(EncodeJpeg(image, {}, file, why));
        EXPECT_FALSE(why.text.empty());
        EXPECT_TRUE(file.empty());
    }
}

}  // namespace
}  // namespace veltane
