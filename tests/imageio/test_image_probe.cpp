// SPDX-License-Identifier: GPL-3.0-or-later
// Header probes read the size each encoder wrote, in each byte order.
#include "imageio/image_probe.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "imageio/gif_codec.h"

namespace veltane {
namespace {

struct ProbeCase {
    const char* ext;
    ImageKind kind;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.ext; }

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, ReadsTheEncodedSize) {
    const cv::Mat image(37, 123, CV_8UC3, cv::Scalar(10, 20, 30));
    std::vector<unsigned char> bytes;
    if (std::string(GetParam().ext) == ".gif") {
        Failure why;
        ASSERT_TRUE(EncodeGif(image, bytes, why)) << why.text;
    } else {
        if (!cv::haveImageWriter(GetParam().ext))
            GTEST_SKIP() << "OpenCV built without " << GetParam().ext;
        ASSERT_TRUE(cv::imencode(GetParam().ext, image, bytes));
    }
    const ImageHeader h = ProbeImageHeader(bytes.data(), bytes.size());
    EXPECT_EQ(h.kind, GetParam().kind);
    ASSERT_TRUE(h.sized);
    EXPECT_EQ(h.width, 123);
    EXPECT_EQ(h.height, 37);
    if (h.kind == ImageKind::Jpeg) {
        EXPECT_TRUE(h.jpegComplete);
        EXPECT_EQ(h.jpegScans, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Probe,
    testing::Values(ProbeCase{".png", ImageKind::Png}, ProbeCase{".jpg", ImageKind::Jpeg},
                    ProbeCase{".bmp", ImageKind::Bmp}, ProbeCase{".tif", ImageKind::Tiff},
                    ProbeCase{".gif", ImageKind::Gif}, ProbeCase{".webp", ImageKind::WebP},
                    ProbeCase{".ppm", ImageKind::Pnm}),
    [](const auto& p) { return std::string(p.param.ext + 1); });

// The depth decides whether a TIFF is worth a 16-bit decode.
TEST(ProbeTiff, ReadsTheBitsPerSample) {
    const struct {
        int type, bits;
    } cases[] = {{CV_8UC1, 8}, {CV_8UC3, 8}, {CV_16UC1, 16}, {CV_16UC3, 16}};
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(cv::imencode(".tif", cv::Mat(5, 7, c.type, cv::Scalar::all(1)), bytes));
        EXPECT_EQ(ProbeImageHeader(bytes.data(), bytes.size()).tiffBitsPerSample, c.bits)
            << "type " << c.type;
    }
}

TEST(ProbeEdges, ShortAndUnknownInputsReadNothingPastTheEnd) {
    const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a,
                                 '\n', 0,   0,   0,   13,   'I',  'H'};
    for (std::size_t n = 0; n <= sizeof png; ++n) EXPECT_FALSE(ProbeImageHeader(png, n).sized);
    const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0x01};
    for (std::size_t n = 0; n <= sizeof jpeg; ++n) EXPECT_FALSE(ProbeImageHeader(jpeg, n).sized);
    const unsigned char text[] = "hello";
    EXPECT_EQ(ProbeImageHeader(text, 5).kind, ImageKind::Unknown);
}

}  // namespace
}  // namespace veltane
