// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit image files: samples and alpha kept bit for bit, metadata carried, other files as 8-bit.
#include "imageio/image_file.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace veltane {
namespace {

namespace fs = std::filesystem;

// Every channel differs from its neighbours in the low byte, so a reduction to 8 bits shows.
cv::Mat DeepPattern(int width, int height, int channels) {
    cv::Mat m(height, width, CV_16UC(channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                m.ptr<std::uint16_t>(y)[x * channels + c] =
                    static_cast<std::uint16_t>(x * 2311 + y * 977 + c * 131);
    return m;
}

class DeepFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "veltane-deep-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

struct DeepCase {
    const char* ext;
    int channels;
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.ext << c.channels; }

class DeepRoundTrip : public DeepFileTest, public testing::WithParamInterface<DeepCase> {};

TEST_P(DeepRoundTrip, SamplesAndAlphaComeBackAndTheEightBitReaderIsUnchanged) {
    const DeepCase c = GetParam();
    const cv::Mat original = DeepPattern(17, 5, c.channels);
    const std::string path = Path(std::string("deep.") + c.ext);
    Failure why;
    ASSERT_TRUE(SaveDeepImageFile(ImageMetadata{}, original, path, &why)) << why.text;

    ImageMetadata metadata;
    cv::Mat loaded;
    ASSERT_TRUE(LoadDeepImageFile(metadata, loaded, path, &why)) << why.text;
    ASSERT_EQ(loaded.type(), original.type());
    EXPECT_EQ(cv::norm(loaded, original, cv::NORM_INF), 0);

    cv::Mat eightBit;
    ASSERT_TRUE(LoadImageFile(metadata, eightBit, path, &why)) << why.text;
    EXPECT_EQ(eightBit.type(), CV_8UC3);
}

INSTANTIATE_TEST_SUITE_P(Formats, DeepRoundTrip,
                         testing::Values(DeepCase{"png", 3}, DeepCase{"png", 4}, DeepCase{"tif", 3},
                                         DeepCase{"tiff", 4}));

TEST_F(DeepFileTest, GreyAndEightBitFilesLoadAsTheEightBitReaderLoadsThem) {
    cv::Mat grey(6, 7, CV_16UC1);
    for (int i = 0; i < static_cast<int>(grey.total()); ++i)
        grey.at<std::uint16_t>(i) = static_cast<std::uint16_t>(i * 1553);
    ASSERT_TRUE(cv::imwrite(Path("grey16.png"), grey));
    ASSERT_TRUE(cv::imwrite(Path("grey16.tif"), grey));
    cv::Mat colour8(6, 7, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    ASSERT_TRUE(cv::imwrite(Path("colour8.png"), colour8));
    ASSERT_TRUE(cv::imwrite(Path("colour8.tif"), colour8));
    for (const char* name : {"grey16.png", "grey16.tif", "colour8.png", "colour8.tif"}) {
        SCOPED_TRACE(name);
        ImageMetadata metadata;
        cv::Mat deep, eightBit;
        ASSERT_TRUE(LoadDeepImageFile(metadata, deep, Path(name)));
        ASSERT_TRUE(LoadImageFile(metadata, eightBit, Path(name)));
        // Alpha is kept by the reader that keeps what the file holds; the colour is the same.
        const bool alpha = std::string(name).find("colour8") == 0;
        ASSERT_EQ(deep.type(), alpha ? CV_8UC4 : CV_8UC3);
        if (alpha) {
            cv::Mat alphaPlane, colour;
            cv::extractChannel(deep, alphaPlane, 3);
            EXPECT_EQ(cv::countNonZero(alphaPlane != 40), 0);
            cv::cvtColor(deep, colour, cv::COLOR_BGRA2BGR);
            deep = colour;
        }
        EXPECT_EQ(cv::norm(deep, eightBit, cv::NORM_INF), 0);
    }
}

TEST_F(DeepFileTest, RefusesFormatsAndImagesThatCannotHoldSixteenBits) {
    const cv::Mat deep = DeepPattern(4, 4, 3);
    Failure why;
    for (const char* name : {"out.jpg", "out.bmp", "out.gif"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SaveDeepImageFile(ImageMetadata{}, deep, Path(name), &why));
        EXPECT_NE(why.text.find("16-bit"), std::string::npos) << why.text;
        EXPECT_FALSE(fs::exists(Path(name)));
    }
    EXPECT_FALSE(SaveDeepImageFile(ImageMetadata{}, cv::Mat(4, 4, CV_8UC3), Path("out.png"), &why));
    EXPECT_FALSE(
        SaveDeepImageFile(ImageMetadata{}, cv::Mat(4, 4, CV_16UC1), Path("out.png"), &why));
    EXPECT_FALSE(fs::exists(Path("out.png")));
}

TEST_F(DeepFileTest, MetadataOfASixteenBitTiffIsCarried) {
    const cv::Mat original = DeepPattern(24, 16, 3);
    const std::string source = Path("tagged16.tif");
    ASSERT_TRUE(SaveDeepImageFile(ImageMetadata{}, original, source));
    {
        auto image = Exiv2::ImageFactory::open(source);
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Image.Make"] = "Veltane Test";
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(6400);
        Exiv2::XmpData xmp;
        xmp["Xmp.dc.creator"] = "Tester";
        image->setExifData(exif);
        image->setXmpData(xmp);
        image->writeMetadata();
    }
    ImageMetadata metadata;
    cv::Mat loaded;
    Failure why;
    ASSERT_TRUE(LoadDeepImageFile(metadata, loaded, source, &why)) << why.text;
    ASSERT_EQ(cv::norm(loaded, original, cv::NORM_INF), 0);
    ASSERT_NE(metadata.items, nullptr);

    for (const char* name : {"out.tif", "out.png"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SaveDeepImageFile(metadata, loaded, Path(name), &why)) << why.text;
        auto written = Exiv2::ImageFactory::open(Path(name));
        written->readMetadata();
        const auto make = written->exifData().findKey(Exiv2::ExifKey("Exif.Image.Make"));
        const auto iso = written->exifData().findKey(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"));
        const auto creator = written->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.creator"));
        ASSERT_NE(make, written->exifData().end());
        ASSERT_NE(iso, written->exifData().end());
        ASSERT_NE(creator, written->xmpData().end());
        EXPECT_EQ(make->toString(), "Veltane Test");
        EXPECT_EQ(iso->toString(), "6400");
        EXPECT_EQ(creator->toString(), "Tester");

        ImageMetadata again;
        cv::Mat reloaded;
        ASSERT_TRUE(LoadDeepImageFile(again, reloaded, Path(name), &why)) << why.text;
        EXPECT_EQ(cv::norm(reloaded, original, cv::NORM_INF), 0);  // exiv2 left the samples alone
    }
}

}  // namespace
}  // namespace veltane
