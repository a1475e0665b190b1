// SPDX-License-Identifier: GPL-3.0-or-later
// Every load and save failure says its kind where it happens: the shells act on the kind (an
// OSError's errno, a memory error) and show the text.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "imageio/image_file.h"
#include "tests/temp_dir.h"
#include "tests/test_data.h"

namespace veltane {
namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* KindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::None:
            return "None";
        case FailureKind::NoMemory:
            return "NoMemory";
        case FailureKind::BadInput:
            return "BadInput";
        case FailureKind::Io:
            return "Io";
        case FailureKind::Unsupported:
            return "Unsupported";
        case FailureKind::Cancelled:
            return "Cancelled";
    }
    return "?";
}

struct LoadCase {
    const char* name;
    // Makes the file to load in `dir` and returns its path.
    std::function<std::string(const test::TempDir& dir)> make;
    FailureKind kind;
    int errnoValue;    // for Io: what the failed call said
    const char* says;  // part of the text
};

TEST(FailureKinds, EachLoadFailureHasTheKindOfWhereItHappened) {
    const std::string jpeg = Bytes(test::DataPath("samples/coffee_noisy.jpg"));
    ASSERT_GT(jpeg.size(), 1000u);
    const std::size_t frame = jpeg.find("\xFF\xC0");  // the baseline frame header
    ASSERT_NE(frame, std::string::npos);
    const LoadCase cases[] = {
        {"missing file", [](const auto& d) { return d.File("missing.png"); }, FailureKind::Io,
         ENOENT, "cannot open"},
        {"missing folder", [](const auto& d) { return d.File("none/photo.png"); }, FailureKind::Io,
         ENOENT, "cannot open"},
        {"folder",
         [](const auto& d) {
             std::filesystem::create_directory(d.File("photo.jpg"));
             return d.File("photo.jpg");
         },
         FailureKind::Io, EISDIR, "not a regular file (a folder)"},
        {"truncated JPEG",
         [&](const auto& d) {
             WriteBytes(d.File("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
             return d.File("cut.jpg");
         },
         FailureKind::BadInput, 0, "truncated or corrupt JPEG file"},
        {"JPEG of 12-bit samples",
         [&](const auto& d) {
             std::string deep = jpeg;
             deep[frame + 4] = 12;  // the frame's sample precision
             WriteBytes(d.File("deep.jpg"), deep);
             return d.File("deep.jpg");
         },
         FailureKind::Unsupported, 0, "Unsupported JPEG data precision 12"},
        {"random bytes",
         [](const auto& d) {
             std::string noise(4096, '\0');
             cv::RNG rng(7);
             for (char& c : noise) c = static_cast<char>(rng.uniform(0, 256));
             WriteBytes(d.File("noise.png"), noise);
             return d.File("noise.png");
         },
         FailureKind::BadInput, 0, "not an image file"},
        {"empty file",
         [](const auto& d) {
             WriteBytes(d.File("empty.png"), "");
             return d.File("empty.png");
         },
         FailureKind::BadInput, 0, "empty file"},
        {"format without a decoder",
         [](const auto& d) {
             WriteBytes(d.File("grey.pgm"), std::string("P5\n2 2\n255\n") + "abcd");
             return d.File("grey.pgm");
         },
         FailureKind::Unsupported, 0, "unsupported format: PNM"},
        {"a layout without a decoder",
         [](const auto& d) {
             std::vector<unsigned char> bmp;
             cv::imencode(".bmp", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(90)), bmp);
             bmp[30] = 4;  // compression: a JPEG inside
             WriteBytes(d.File("jpeg.bmp"), std::string(bmp.begin(), bmp.end()));
             return d.File("jpeg.bmp");
         },
         FailureKind::Unsupported, 0, "BMP holding a JPEG image not supported"},
    };
    for (const LoadCase& c : cases) {
        for (const bool deep : {false, true}) {
            const test::TempDir dir;
            const std::string path = c.make(dir);
            ImageMetadata metadata;
            cv::Mat image;
            Failure why;
            const bool loaded = deep ? LoadDeepImageFile(metadata, image, path, &why)
                                     : LoadImageFile(metadata, image, path, &why);
            EXPECT_FALSE(loaded) << c.name;
            EXPECT_TRUE(image.empty()) << c.name;
            EXPECT_STREQ(KindName(why.kind), KindName(c.kind)) << c.name << ": " << why.text;
            EXPECT_EQ(why.errnoValue, c.errnoValue) << c.name << ": " << why.text;
            EXPECT_NE(why.text.find(c.says), std::string::npos) << c.name << ": " << why.text;
        }
    }
}

struct SaveCase {
    const char* name;
    // Saves into `dir`, with the failure in `why`; false when it failed.
    std::function<bool(const test::TempDir& dir, Failure& why)> save;
    FailureKind kind;
    int errnoValue;
    const char* says;
};

TEST(FailureKinds, EachSaveFailureHasTheKindOfWhereItHappenedAndWritesNothing) {
    const cv::Mat colour(8, 8, CV_8UC3, cv::Scalar(40, 120, 200));
    const cv::Mat deep(8, 8, CV_16UC3, cv::Scalar(4000, 12000, 20000));
    std::vector<SaveCase> cases = {
        {"into a missing folder",
         [&](const auto& d, Failure& why) {
             return SaveImageFile({}, colour, d.File("none/out.png"), 90, &why);
         },
         FailureKind::Io, ENOENT, "cannot create a file in the output folder"},
        {"over a folder",
         [&](const auto& d, Failure& why) {
             std::filesystem::create_directory(d.File("out.png"));
             return SaveImageFile({}, colour, d.File("out.png"), 90, &why);
         },
         FailureKind::Io, EISDIR, "cannot write the file"},
        {"a format read but not written",
         [&](const auto& d, Failure& why) {
             return SaveImageFile({}, colour, d.File("out.heic"), 90, &why);
         },
         FailureKind::Unsupported, 0, "files cannot be written"},
        {"a batch name of no format",
         [&](const auto& d, Failure& why) {
             return WriteBatchImage(colour, d.File("out.xyz"), &why);
         },
         FailureKind::Unsupported, 0, "no encoder for \".xyz\""},
        {"16 bits into JPEG",
         [&](const auto& d, Failure& why) {
             return SaveDeepImageFile({}, deep, d.File("out.jpg"), &why);
         },
         FailureKind::Unsupported, 0, "cannot hold 16-bit samples"},
        {"floating-point pixels",
         [&](const auto& d, Failure& why) {
             return SaveImageFile({}, cv::Mat(8, 8, CV_32FC3), d.File("out.png"), 90, &why);
         },
         FailureKind::Unsupported, 0, "image is not 8-bit BGR"},
        {"no pixels",
         [&](const auto& d, Failure& why) {
             return SaveImageFile({}, cv::Mat(), d.File("out.png"), 90, &why);
         },
         FailureKind::BadInput, 0, "no image to save"},
    };
    // A full disk: a copy of /dev/full made here, where device nodes can be made.
    const test::TempDir devices;
    if (::mknod(devices.File("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0)
        cases.push_back({"onto a full disk",
                         [&](const auto&, Failure& why) {
                             return SaveImageFile({}, colour, devices.File("full"), 90, &why);
                         },
                         FailureKind::Io, ENOSPC, "cannot write the file"});
    for (const SaveCase& c : cases) {
        const test::TempDir dir;
        Failure why;
        EXPECT_FALSE(c.save(dir, why)) << c.name;
        EXPECT_STREQ(KindName(why.kind), KindName(c.kind)) << c.name << ": " << why.text;
        EXPECT_EQ(why.errnoValue, c.errnoValue) << c.name << ": " << why.text;
        EXPECT_NE(why.text.find(c.says), std::string::npos) << c.name << ": " << why.text;
        for (const std::string& name : dir.Names())
            EXPECT_FALSE(std::filesystem::is_regular_file(dir.File(name)))
                << c.name << ": " << name;
    }
}

}  // namespace
}  // namespace veltane
