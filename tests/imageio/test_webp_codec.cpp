// SPDX-License-Identifier: GPL-3.0-or-later
// The WebP codec against files libwebp itself writes, with OpenCV's decoder as the reference.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <webp/encode.h>
#include <webp/mux.h>

#include "imageio/codecs.h"
#include "tests/imageio/codec_test_support.h"
#include "tests/test_data.h"

namespace veltane {
namespace {

using test::Photo;

// `image` as libwebp's own encoder writes it; lossless keeps the colour under transparency.
std::vector<unsigned char> LibwebpFile(const cv::Mat& image, bool lossless) {
    WebPConfig config;
    WebPPicture picture;
    EXPECT_TRUE(WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 80));
    EXPECT_TRUE(WebPPictureInit(&picture));
    config.lossless = lossless;
    config.exact = lossless;
    picture.use_argb = lossless;
    picture.width = image.cols;
    picture.height = image.rows;
    const int stride = static_cast<int>(image.step[0]);
    EXPECT_TRUE(image.channels() == 4 ? WebPPictureImportBGRA(&picture, image.data, stride)
                                      : WebPPictureImportBGR(&picture, image.data, stride));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    EXPECT_TRUE(WebPEncode(&config, &picture));
    std::vector<unsigned char> file(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return file;
}

struct Frame {
    cv::Mat pixels;
    int x = 0, y = 0;
};

// An animation assembled chunk by chunk, so frames can sit anywhere on the canvas.
std::vector<unsigned char> Animation(int width, int height, const std::vector<Frame>& frames) {
    WebPMux* mux = WebPMuxNew();
    EXPECT_EQ(WebPMuxSetCanvasSize(mux, width, height), WEBP_MUX_OK);
    std::vector<std::vector<unsigned char>> bitstreams;
    for (const Frame& f : frames) {
        bitstreams.push_back(LibwebpFile(f.pixels, true));
        WebPMuxFrameInfo info{};
        info.bitstream = {bitstreams.back().data(), bitstreams.back().size()};
        info.x_offset = f.x;
        info.y_offset = f.y;
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = WEBP_MUX_BLEND;
        EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
    }
    WebPMuxAnimParams params{0xFFFFFFFF, 0};
    EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    WebPData assembled;
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    std::vector<unsigned char> file(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return file;
}

bool Decode(const std::vector<unsigned char>& file, DecodedImage& image, Failure& why) {
    return DecodeWebp(file.data(), file.size(), DecodeOptions{}, image, why);
}

bool Equal(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

struct StillCase {
    const char* name;
    bool alpha;
    bool lossless;
};

class WebpStill : public testing::TestWithParam<StillCase> {};

// OpenCV decoded every still WebP through libwebp: our colour must match it to the bit.
TEST_P(WebpStill, DecodesAsOpenCvDoesAndLosslessIsExact) {
    const StillCase& c = GetParam();
    const cv::Mat source = Photo(97, 61, c.alpha);  // odd sizes exercise chroma edges
    const std::vector<unsigned char> file = LibwebpFile(source, c.lossless);
    DecodedImage image;
    Failure why;
    ASSERT_TRUE(Decode(file, image, why)) << why.text;
    EXPECT_EQ(image.imagesInFile, 1);
    ASSERT_EQ(image.pixels.type(), c.alpha ? CV_8UC4 : CV_8UC3);

    const cv::Mat reference = cv::imdecode(file, cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(Equal(image.pixels, reference));
    cv::Mat bgr = image.pixels;
    if (c.alpha) {
        cv::cvtColor(image.pixels, bgr, cv::COLOR_BGRA2BGR);
    }
    EXPECT_TRUE(Equal(bgr, cv::imdecode(file, cv::IMREAD_COLOR)));
    if (c.lossless) {
        EXPECT_TRUE(Equal(image.pixels, source));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WebpStill,
                         testing::Values(StillCase{"Lossy", false, false},
                                         StillCase{"LossyAlpha", true, false},
                                         StillCase{"Lossless", false, true},
                                         StillCase{"LosslessAlpha", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(WebpAnimation, FirstFrameOnTransparentCanvasAndFrameCount) {
    const cv::Mat first = Photo(20, 14, false);
    const cv::Mat second = Photo(40, 30, false, 300, 200);
    const std::vector<unsigned char> file = Animation(40, 30, {{first, 10, 6}, {second, 0, 0}});
    DecodedImage image;
    Failure why;
    ASSERT_TRUE(Decode(file, image, why)) << why.text;
    EXPECT_EQ(image.imagesInFile, 2);
    ASSERT_EQ(image.pixels.type(), CV_8UC4);
    cv::Mat expected(30, 40, CV_8UC4, cv::Scalar::all(0));
    cv::cvtColor(first, expected(cv::Rect(10, 6, 20, 14)), cv::COLOR_BGR2BGRA);
    EXPECT_TRUE(Equal(image.pixels, expected));
}

TEST(WebpAnimation, OpaqueFullFirstFrameStaysBgr) {
    const cv::Mat first = Photo(24, 16, false);
    const std::vector<unsigned char> file =
        Animation(24, 16, {{first, 0, 0}, {Photo(24, 16, false, 10, 10), 0, 0}, {first, 0, 0}});
    DecodedImage image;
    Failure why;
    ASSERT_TRUE(Decode(file, image, why)) << why.text;
    EXPECT_EQ(image.imagesInFile, 3);
    EXPECT_TRUE(Equal(image.pixels, first));
}

// Only an animation's canvas can announce more than 16383 pixels a side: a forged one must be
// refused before anything is allocated.
TEST(WebpDecode, ForgedCanvasSizeIsRefusedBeforeAllocation) {
    const cv::Mat frame = Photo(16, 16, false);
    std::vector<unsigned char> file = Animation(16, 16, {{frame, 0, 0}, {frame, 0, 0}});
    ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8X");
    // 40000 x 40000 (each stored less one): under libwebp's own 4-gigapixel bound, over ours.
    const unsigned char side[3] = {0x3F, 0x9C, 0x00};
    std::copy(side, side + 3, file.begin() + 24);
    std::copy(side, side + 3, file.begin() + 27);
    DecodedImage image;
    Failure why;
    EXPECT_FALSE(Decode(file, image, why));
    EXPECT_EQ(why.text, "image too large (40000 x 40000 pixels)");
}

TEST(WebpDecode, DamagedFilesFailCleanly) {
    const std::vector<std::vector<unsigned char>> files = {
        LibwebpFile(Photo(33, 21, false), false), LibwebpFile(Photo(33, 21, true), false),
        LibwebpFile(Photo(33, 21, true), true),
        Animation(32, 20, {{Photo(16, 10, true), 2, 4}, {Photo(32, 20, false), 0, 0}})};
    testing::internal::CaptureStderr();
    for (const auto& whole : files) {
        for (std::size_t cut : {std::size_t{0}, std::size_t{11}, std::size_t{20}, std::size_t{40},
                                whole.size() / 2, whole.size() - 1}) {
            const std::vector<unsigned char> truncated(whole.begin(), whole.begin() + cut);
            DecodedImage image;
            Failure why;
            EXPECT_FALSE(Decode(truncated, image, why)) << "cut at " << cut;
            EXPECT_FALSE(why.text.empty());
            EXPECT_TRUE(image.pixels.empty());
        }
        // Flipped bytes may still decode; they must never crash or read out of bounds.
        for (std::size_t at = 12; at < whole.size(); at += 7) {
            std::vector<unsigned char> damaged = whole;
            damaged[at] ^= 0x5A;
            DecodedImage image;
            Failure why;
            if (!Decode(damaged, image, why)) {
                EXPECT_FALSE(why.text.empty());
            }
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(WebpEncode, RoundTripKeepsColourAndAlphaAndFollowsQuality) {
    for (bool alpha : {false, true}) {
        const cv::Mat source = Photo(160, 120, alpha);
        std::vector<unsigned char> fine, coarse;
        Failure why;
        ASSERT_TRUE(EncodeWebp(source, EncodeOptions{.quality = 95}, fine, why)) << why.text;
        ASSERT_TRUE(EncodeWebp(source, EncodeOptions{.quality = 20}, coarse, why)) << why.text;
        EXPECT_LT(coarse.size() * 2, fine.size());

        const cv::Mat decoded = cv::imdecode(fine, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.type(), source.type());
        std::vector<cv::Mat> got, want;
        cv::split(decoded, got);
        cv::split(source, want);
        // The sample's noise is what 4:2:0 chroma loses, hence a modest figure; swapped channels
        // or an ignored quality fall far below it.
        for (int ch = 0; ch < 3; ++ch) EXPECT_GT(cv::PSNR(got[ch], want[ch]), 28.0) << ch;
        if (alpha) {
            EXPECT_TRUE(Equal(got[3], want[3]));  // alpha plane is coded losslessly
        }
    }
}

TEST(WebpEncode, AcceptsViewsAndTheLargestSide) {
    // A view into a wider image: rows are not contiguous.
    const cv::Mat wide = Photo(300, 40, false);
    const cv::Mat view = wide(cv::Rect(50, 5, 100, 30));
    std::vector<unsigned char> file;
    Failure why;
    ASSERT_TRUE(EncodeWebp(view, EncodeOptions{.quality = 100}, file, why)) << why.text;
    EXPECT_GT(cv::PSNR(cv::imdecode(file, cv::IMREAD_COLOR), view), 28.0);

    const cv::Mat longest(2, 16383, CV_8UC3, cv::Scalar(10, 200, 30));
    ASSERT_TRUE(EncodeWebp(longest, EncodeOptions{}, file, why)) << why.text;
    EXPECT_EQ(cv::imdecode(file, cv::IMREAD_COLOR).size(), longest.size());
}

TEST(WebpEncode, RefusesWhatWebpCannotHold) {
    struct Case {
        cv::Mat image;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {cv::Mat(4, 16384, CV_8UC3, cv::Scalar::all(0)), "WebP holds at most 16383 pixels a side"},
        {cv::Mat(16384, 4, CV_8UC4, cv::Scalar::all(0)), "WebP holds at most 16383 pixels a side"},
        {cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(0)), "WebP takes 8-bit BGR or BGRA images"},
        {cv::Mat(4, 4, CV_8UC1, cv::Scalar::all(0)), "WebP takes 8-bit BGR or BGRA images"},
        {cv::Mat(0, 0, CV_8UC3), "image has zero width or height"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> file;
        Failure why;
        EXPECT_FALSE(EncodeWebp(c.image, EncodeOptions{}, file, why));
        EXPECT_EQ(why.text, c.reason);
    }
}

}  // namespace
}  // namespace veltane
