// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIF/AVIF codec against files libheif itself writes (HEVC through x265, AV1 through aom).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imageio/codecs.h"
#include "tests/imageio/codec_test_support.h"
#include "tests/test_data.h"

namespace veltane {
namespace {

using test::Photo;

heif_error Append(heif_context*, const void* data, size_t size, void* out) {
    auto* file = static_cast<std::vector<unsigned char>*>(out);
    file->insert(file->end(), static_cast<const unsigned char*>(data),
                 static_cast<const unsigned char*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

struct Picture {
    cv::Mat bgr;  // CV_8UC3/4, or CV_16UC3/4 holding `bits`-bit samples
    int bits = 8;
    heif_orientation orientation = heif_orientation_normal;
    bool premultiplied = false;  // colour already multiplied by alpha, and flagged so
};

// A file written by libheif directly, for layouts EncodeAvif does not produce: HEVC, more than
// 8 bits, stored rotations, several top-level images.
std::vector<unsigned char> LibheifFile(heif_compression_format format,
                                       const std::vector<Picture>& pictures) {
    static const bool initialised = heif_init(nullptr).code == heif_error_Ok;
    EXPECT_TRUE(initialised);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(context, format, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    for (const Picture& p : pictures) {
        const bool alpha = p.bgr.channels() == 4, wide = p.bits > 8;
        const heif_chroma chroma =
            wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        heif_image* image = nullptr;
        heif_image_create(p.bgr.cols, p.bgr.rows, heif_colorspace_RGB, chroma, &image);
        heif_image_add_plane(image, heif_channel_interleaved, p.bgr.cols, p.bgr.rows, p.bits);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        cv::Mat rgb;
        cv::cvtColor(p.bgr, rgb, alpha ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGR2RGB);
        for (int y = 0; y < rgb.rows; ++y)  // little-endian host: words copy as they are
            std::memcpy(plane + y * stride, rgb.ptr(y), rgb.cols * rgb.elemSize());
        heif_image_set_premultiplied_alpha(image, p.premultiplied);
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->image_orientation = p.orientation;
        EXPECT_EQ(heif_context_encode_image(context, image, encoder, options, nullptr).code,
                  heif_error_Ok);
        heif_encoding_options_free(options);
        heif_image_release(image);
    }
    heif_encoder_release(encoder);
    std::vector<unsigned char> file;
    heif_writer writer{1, Append};
    EXPECT_EQ(heif_context_write(context, &writer, &file).code, heif_error_Ok);
    heif_context_free(context);
    return file;
}

std::vector<unsigned char> Avif(const cv::Mat& image, const RawMetadata* metadata = nullptr,
                                int quality = 90) {
    std::vector<unsigned char> file;
    Failure why;
    EXPECT_TRUE(
        EncodeAvif(image, EncodeOptions{.quality = quality, .metadata = metadata}, file, why))
        << why.text;
    return file;
}

bool Decode(const std::vector<unsigned char>& file, DecodedImage& image, Failure& why,
            bool deep = false) {
    return DecodeHeif(file.data(), file.size(), DecodeOptions{.deep = deep}, image, why);
}

// PSNR of the colour channels alone.
double ColourPsnr(const cv::Mat& a, const cv::Mat& b, double peak = 255) {
    std::vector<cv::Mat> x, y;
    cv::split(a, x);
    cv::split(b, y);
    x.resize(3);
    y.resize(3);
    cv::Mat ca, cb;
    cv::merge(x, ca);
    cv::merge(y, cb);
    return cv::PSNR(ca, cb, peak);
}

TEST(AvifEncode, RoundTripKeepsColourAndExactAlpha) {
    for (bool alpha : {false, true}) {
        const cv::Mat source = Photo(161, 97, alpha);  // odd sizes exercise chroma edges
        const std::vector<unsigned char> file = Avif(source);
        DecodedImage image;
        Failure why;
        ASSERT_TRUE(Decode(file, image, why)) << why.text;
        ASSERT_EQ(image.pixels.type(), source.type());
        EXPECT_EQ(image.imagesInFile, 1);
        EXPECT_GT(ColourPsnr(image.pixels, source), 35.0);
        if (alpha) {
            cv::Mat got, want;
            cv::extractChannel(image.pixels, got, 3);
            cv::extractChannel(source, want, 3);
            EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
        }
    }
}

TEST(AvifEncode, QualitySetsTheTradeOff) {
    const cv::Mat source = Photo(128, 96, false);
    const std::vector<unsigned char> fine = Avif(source, nullptr, 95);
    const std::vector<unsigned char> coarse = Avif(source, nullptr, 20);
    EXPECT_LT(coarse.size() * 2, fine.size());
}

TEST(AvifEncode, RefusesOtherLayouts) {
    const std::vector<std::pair<cv::Mat, std::string>> cases = {
        {cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(0)), "AVIF takes 8-bit BGR or BGRA images"},
        {cv::Mat(4, 4, CV_8UC1, cv::Scalar::all(0)), "AVIF takes 8-bit BGR or BGRA images"},
        {cv::Mat(0, 0, CV_8UC3), "image has zero width or height"},
    };
    for (const auto& [image, expected] : cases) {
        std::vector<unsigned char> file;
        Failure why;
        EXPECT_FALSE(EncodeAvif(image, EncodeOptions{}, file, why));
        EXPECT_EQ(why.text, expected);
    }
}

// A small little-endian TIFF structure holding one Orientation entry.
std::vector<unsigned char> Tiff() {
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
            0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
}

// Bytes shaped like an ICC profile header; libheif stores the profile as it is given.
std::vector<unsigned char> Icc() {
    std::vector<unsigned char> icc(200);
    for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<unsigned char>(i * 37);
    icc[0] = 0, icc[1] = 0, icc[2] = 0, icc[3] = 200;
    std::memcpy(&icc[36], "acsp", 4);
    return icc;
}

TEST(HeifMetadata, RoundTripsThroughEncodeAvif) {
    RawMetadata written;
    written.exif = Tiff();
    written.xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
    written.icc = Icc();
    const cv::Mat source = Photo(64, 48, false);
    const std::vector<unsigned char> file = Avif(source, &written);

    RawMetadata read;
    Failure why;
    ASSERT_TRUE(ReadHeifMetadata(file.data(), file.size(), read, why.text)) << why.text;
    EXPECT_EQ(read.exif, written.exif);
    EXPECT_EQ(read.xmp, written.xmp);
    EXPECT_EQ(read.icc, written.icc);

    // With an ICC profile the colour must still decode as without one.
    DecodedImage image;
    ASSERT_TRUE(Decode(file, image, why)) << why.text;
    EXPECT_GT(ColourPsnr(image.pixels, source), 35.0);
}

TEST(HeifMetadata, ExifAfterAnOffsetAndAbsentBlocks) {
    // Exif handed over with its JPEG-style preamble: libheif records where the TIFF header is.
    RawMetadata written;
    written.exif = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<unsigned char> tiff = Tiff();
    written.exif.insert(written.exif.end(), tiff.begin(), tiff.end());
    std::vector<unsigned char> file = Avif(Photo(32, 32, false), &written);
    RawMetadata read;
    Failure why;
    ASSERT_TRUE(ReadHeifMetadata(file.data(), file.size(), read, why.text)) << why.text;
    EXPECT_EQ(read.exif, tiff);

    file = Avif(Photo(32, 32, false));
    read.xmp = "stale";
    ASSERT_TRUE(ReadHeifMetadata(file.data(), file.size(), read, why.text)) << why.text;
    EXPECT_TRUE(read.exif.empty() && read.xmp.empty() && read.icc.empty());
}

TEST(HeifDecode, HeicEightBitAndTopLevelImageCount) {
    const cv::Mat first = Photo(96, 64, false), second = Photo(48, 32, false, 20, 20);
    const std::vector<unsigned char> file = LibheifFile(heif_compression_HEVC, {{first}, {second}});
    DecodedImage image;
    Failure why;
    ASSERT_TRUE(Decode(file, image, why, /*deep=*/true)) << why.text;
    ASSERT_EQ(image.pixels.type(), CV_8UC3);  // 8-bit files stay 8-bit when deep
    EXPECT_EQ(image.imagesInFile, 2);
    EXPECT_GT(ColourPsnr(image.pixels, first), 30.0);
}

// 10-bit samples: deep keeps them widened so that 1023 becomes 65535, and the 8-bit result is
// exactly the high byte of the deep one.
TEST(HeifDecode, TenBitWidensForDeepAndCutsToHighByteOtherwise) {
    for (bool alpha : {false, true}) {
        cv::Mat source(32, 64, alpha ? CV_16UC4 : CV_16UC3, cv::Scalar::all(1023));
        cv::Mat photo;
        Photo(32, 32, alpha).convertTo(photo, source.type(), 4.0);
        photo.copyTo(source(cv::Rect(32, 0, 32, 32)));  // left half white, right half a photo
        const std::vector<unsigned char> file = LibheifFile(heif_compression_HEVC, {{source, 10}});

        DecodedImage deep, shallow;
        Failure why;
        ASSERT_TRUE(Decode(file, deep, why, true)) << why.text;
        ASSERT_TRUE(Decode(file, shallow, why, false)) << why.text;
        ASSERT_EQ(deep.pixels.type(), alpha ? CV_16UC4 : CV_16UC3);
        ASSERT_EQ(shallow.pixels.type(), alpha ? CV_8UC4 : CV_8UC3);

        cv::Mat white = deep.pixels(cv::Rect(4, 4, 24, 24));
        EXPECT_EQ(cv::norm(white, cv::Mat(white.size(), white.type(), cv::Scalar::all(65535)),
                           cv::NORM_INF),
                  0);
        cv::Mat cut(deep.pixels.size(), shallow.pixels.type());
        for (int y = 0; y < cut.rows; ++y)
            for (int x = 0; x < cut.cols * cut.channels(); ++x)
                cut.ptr<uchar>(y)[x] = static_cast<uchar>(deep.pixels.ptr<uint16_t>(y)[x] >> 8);
        EXPECT_EQ(cv::norm(cut, shallow.pixels, cv::NORM_INF), 0);
        cv::Mat expected;
        source.convertTo(expected, CV_16U, 64.0);
        EXPECT_GT(ColourPsnr(deep.pixels(cv::Rect(32, 0, 32, 32)),
                             expected(cv::Rect(32, 0, 32, 32)), 65535),
                  30.0);
    }
}

TEST(HeifDecode, StoredRotationIsApplied) {
    cv::Mat source(24, 40, CV_8UC3, cv::Scalar(0, 0, 0));
    source(cv::Rect(0, 0, 20, 12)).setTo(cv::Scalar(255, 255, 255));  // white top-left quarter
    const std::vector<unsigned char> file =
        LibheifFile(heif_compression_AV1, {{source, 8, heif_orientation_rotate_90_cw}});
    DecodedImage image;
    Failure why;
    ASSERT_TRUE(Decode(file, image, why)) << why.text;
    ASSERT_EQ(image.pixels.size(), cv::Size(24, 40));
    cv::Mat upright;
    cv::rotate(source, upright, cv::ROTATE_90_CLOCKWISE);  // white lands top-right
    EXPECT_GT(cv::PSNR(image.pixels, upright), 30.0);
}

TEST(HeifDecode, PremultipliedAlphaComesOutStraight) {
    const cv::Scalar straight(40, 120, 200, 128);
    const cv::Mat stored(16, 16, CV_8UC4, cv::Scalar(20, 60, 100, 128));
    const std::vector<unsigned char> file =
        LibheifFile(heif_compression_AV1, {{stored, 8, heif_orientation_normal, true}});
    DecodedImage image;
    Failure why;
    ASSERT_TRUE(Decode(file, image, why)) << why.text;
    ASSERT_EQ(image.pixels.type(), CV_8UC4);
    const cv::Vec4b centre = image.pixels.at<cv::Vec4b>(8, 8);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(centre[c], straight[c], 3) << c;
}

// Offsets of the 'ispe' box's width and height fields.
std::size_t IspeAt(const std::vector<unsigned char>& file) {
    const char tag[] = "ispe";
    const auto it = std::search(file.begin(), file.end(), tag, tag + 4);
    return it == file.end() ? 0 : static_cast<std::size_t>(it - file.begin()) + 8;
}

TEST(HeifDecode, ForgedSizeIsRefusedBeforeDecoding) {
    std::vector<unsigned char> file = Avif(Photo(32, 32, false));
    const std::size_t at = IspeAt(file);
    ASSERT_NE(at, 0u);
    const unsigned char side[4] = {0, 0, 0x9C, 0x40};  // 40000, big-endian
    std::copy(side, side + 4, file.begin() + at);
    std::copy(side, side + 4, file.begin() + at + 4);
    DecodedImage image;
    Failure why;
    EXPECT_FALSE(Decode(file, image, why));
    EXPECT_EQ(why.text, "image too large (40000 x 40000 pixels)");
}

TEST(HeifDecode, DamagedFilesFailCleanly) {
    const std::vector<std::vector<unsigned char>> files = {
        Avif(Photo(40, 24, true)), LibheifFile(heif_compression_HEVC, {{Photo(40, 24, false)}})};
    testing::internal::CaptureStderr();
    for (const auto& whole : files) {
        for (std::size_t cut : {std::size_t{0}, std::size_t{8}, std::size_t{30}, whole.size() / 3,
                                whole.size() / 2, whole.size() - 1}) {
            const std::vector<unsigned char> truncated(whole.begin(), whole.begin() + cut);
            DecodedImage image;
            RawMetadata metadata;
            Failure why;
            EXPECT_FALSE(Decode(truncated, image, why)) << "cut at " << cut;
            EXPECT_FALSE(why.text.empty());
            EXPECT_TRUE(image.pixels.empty());
            ReadHeifMetadata(truncated.data(), truncated.size(), metadata, why.text);
        }
        // Flipped bytes may still decode; they must never crash or read out of bounds.
        for (std::size_t at = 0; at < whole.size(); at += 5) {
            std::vector<unsigned char> damaged = whole;
            damaged[at] ^= 0x5A;
            DecodedImage image;
            RawMetadata metadata;
            Failure why;
            if (!Decode(damaged, image, why)) {
                EXPECT_FALSE(why.text.empty());
            }
            ReadHeifMetadata(damaged.data(), damaged.size(), metadata, why.text);
        }
    }
    std::vector<unsigned char> png;
    cv::imencode(".png", Photo(8, 8, false), png);
    DecodedImage image;
    Failure why;
    EXPECT_FALSE(Decode(png, image, why));
    EXPECT_NE(why.text.find("corrupt HEIF"), std::string::npos) << why.text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace veltane
