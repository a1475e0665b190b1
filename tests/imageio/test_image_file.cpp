// SPDX-License-Identifier: GPL-3.0-or-later
// Image files: round trips per format, metadata carried through saves, refusal of bad files.
#include "imageio/image_file.h"
#include "imageio/image_metadata.h"
#include "imageio/gif_codec.h"
#include "imageio/image_probe.h"
#include "tests/address_space.h"
#include "tests/temp_dir.h"
#include "tests/test_data.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <zlib.h>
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

// Gives an empty vector when the file cannot be opened, so callers check the size before they look
// at the contents.
std::vector<unsigned char> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces a file of the same name, which lets loops reuse one path for successive variants.
void WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Deterministic colours that differ in every channel from pixel to pixel.
cv::Mat Pattern(int width, int height) {
    // The sums wrap at 256 by the casts. Pixel (0, 0) is (0, 0, 200) and its right neighbour (37,
    // 5, 197), so swapped channels or shifted rows cannot go unnoticed. Mat takes the height
    // first.
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 37 + y * 11), static_cast<uchar>(x * 5 + y * 53),
                          static_cast<uchar>(200 - x * 3 - y * 7));
    return m;
}

// Gentle gradients, the kind of content JPEG keeps closely.
cv::Mat Smooth(int width, int height) {
    // Steps of at most one level between neighbours. Blue reaches 60 + 639 / 4 = 219 at the widest
    // size used; it would wrap, and put a hard edge in the image, from x = 784 on.
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(60 + x / 4), static_cast<uchar>(120 + y / 3),
                          static_cast<uchar>(180 - (x + y) / 8));
    return m;
}

// Eight colours only, so a 256-colour palette holds them (nearly) exactly.
cv::Mat FewColours(int width, int height) {
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The three low bits of k each choose between two levels of one channel. At x = 7, y =
            // 5, k is 2 + 2 = 4 and the pixel is (16, 40, 248).
            const int k = (x / 3 + y / 2) % 8;
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b((k & 1) ? 240 : 16, (k & 2) ? 200 : 40, (k & 4) ? 248 : 0);
        }
    return m;
}

// A different size or type returns a value above any tolerance used here, so a layout mismatch
// fails as a difference instead of throwing inside norm.
double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return 1e9;
    return cv::norm(a, b, cv::NORM_INF);
}

// Gives each test its own new directory, so files of the same name in different tests cannot meet.
class ImageFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "veltane-imageio-XXXXXX").string();
        // mkdtemp writes the final name over the six X characters, so it needs the string's own
        // buffer, and dir may be set only after it succeeded.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // A test may have taken away the write permission; without it the entries could not be
        // removed.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

// ---- round trips ----

enum class Content { Pattern, Smooth, FewColours };

struct RoundTripCase {
    const char* ext;
    double maxDiff;  // 0: exact
    // Chosen to suit the format: a lossy or palette format can meet a small maxDiff only on
    // content it represents well.
    Content content;
};

// Found by GoogleTest through the argument's type; failures then show the extension instead of the
// bytes of the structure.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.ext; }

// The parameter is a pair of format case and size, so each format meets each size.
class RoundTrip : public ImageFileTest,
                  public testing::WithParamInterface<std::tuple<RoundTripCase, cv::Size>> {};

TEST_P(RoundTrip, PixelsComeBack) {
    const auto& [c, size] = GetParam();
    const cv::Mat original = c.content == Content::FewColours ? FewColours(size.width, size.height)
                             : c.content == Content::Smooth   ? Smooth(size.width, size.height)
                                                              : Pattern(size.width, size.height);
    const std::string path = Path(std::string("image.") + c.ext);
    Failure why;
    ASSERT_TRUE(SaveImageFile(ImageMetadata{}, original, path, 100, &why)) << why.text;

    ImageMetadata metadata;
    cv::Mat loaded;
    ASSERT_TRUE(LoadImageFile(metadata, loaded, path, &why)) << why.text;
    EXPECT_EQ(loaded.type(), CV_8UC3);
    EXPECT_LE(MaxDiff(loaded, original), c.maxDiff);
    EXPECT_EQ(metadata.sourcePath, path);
}

// PNG, TIFF and BMP must be exact. JPEG may be off by 4 levels on gradients, GIF by 8 on an image
// of eight colours.
constexpr RoundTripCase kRoundTrips[] = {
    {"png", 0, Content::Pattern}, {"tif", 0, Content::Pattern},    {"bmp", 0, Content::Pattern},
    {"jpg", 4, Content::Smooth},  {"gif", 8, Content::FewColours},
};
// Width before height: a single pixel, one column, one row, two odd sides, and a long strip three
// rows high.
const cv::Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {17, 13}, {640, 3}};

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         testing::Combine(testing::ValuesIn(kRoundTrips),
                                          testing::ValuesIn(kSizes)),
                         [](const auto& p) {
                             // Names such as png_17x13. GoogleTest requires them to be unique and
                             // made of letters, digits and underscores.
                             const cv::Size s = std::get<1>(p.param);
                             return std::string(std::get<0>(p.param).ext) + "_" +
                                    std::to_string(s.width) + "x" + std::to_string(s.height);
                         });

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child: an address-space limit `extraMb` above what the process maps now.
void LimitAddressSpace(int extraMb) {
    // Widened to 64 bits before the shift, so that 2048 MiB or more does not overflow an int.
    test::LimitAddressSpaceAboveNow(static_cast<unsigned long long>(extraMb) << 20);
}

// The load under a limit (`deep`: the 16-bit reader) exits 0 when it fails as NoMemory with
// `expected` as reason.
void LoadUnderLimit(const std::string& path, int extraMb, bool deep, const std::string& expected) {
    LimitAddressSpace(extraMb);
    ImageMetadata metadata;
    cv::Mat image;
    Failure why;
    const bool loaded = deep ? LoadDeepImageFile(metadata, image, path, &why)
                             : LoadImageFile(metadata, image, path, &why);
    test::ExitRemoving(
        fs::path(path).parent_path(),
        !loaded && why.kind == FailureKind::NoMemory && why.text == expected ? 0 : 1);
}

TEST_F(ImageFileTest, NoMemoryForTheFileFailsTheLoad) {
    const std::string path = Path("large.bmp");
    {
        std::ofstream out(path, std::ios::binary);
        const std::vector<char> block(1 << 20, 'x');
        // 64 blocks of 1 MiB against a headroom of 16 MiB. The bytes are no BMP, so the expected
        // reason also shows that the load stopped at memory and did not get as far as judging the
        // contents.
        for (int i = 0; i < 64; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // This style starts the test program anew for the child and runs the test again up to the
    // EXPECT_EXIT, so the limit is set on a fresh process and not on a copy with other threads'
    // locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadUnderLimit(path, 16, false, "not enough memory for this image"),
                testing::ExitedWithCode(0), "");
}
#endif

// A progressive JPEG of `side` x `side` with its last scan repeated `copies` more times.
std::vector<unsigned char> ProgressiveJpeg(int side, int copies) {
    // A flat colour keeps each scan to a few bytes, so many copies still make a small file.
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", cv::Mat(side, side, CV_8UC3, cv::Scalar(90, 120, 150)), jpeg,
                 {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    // Finds the last start-of-scan marker, FF DA. Coded data cannot imitate it, as an FF there is
    // followed by 00 or a restart marker.
    std::size_t last = 0;
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
    // From that marker up to the two-byte end marker, so header and data of the scan are repeated
    // together.
    const std::vector<unsigned char> scan(jpeg.begin() + last, jpeg.end() - 2);
    // The end marker has to go before the copies are added and come back after them, as a decoder
    // stops at the first one it meets.
    jpeg.resize(jpeg.size() - 2);
    for (int k = 0; k < copies; ++k) jpeg.insert(jpeg.end(), scan.begin(), scan.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// Every scan is a pass over the whole image: 2000 extra scans of 31 bytes made a 4000 x 4000
// JPEG of 156 kB take 19 s to read. Far more scans than any encoder writes are refused.
TEST_F(ImageFileTest, JpegOfThousandsOfScansIsRefused) {
    struct Case {
        int copies;
        bool loads;
    } cases[] = {{0, true}, {400, true}, {600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copies);
        const auto jpeg = ProgressiveJpeg(64, c.copies);
        EXPECT_EQ(ProbeImageHeader(jpeg.data(), jpeg.size()).jpegScans > 400, c.copies >= 400);
        WriteBytes(Path("scans.jpg"), jpeg);
        ImageMetadata metadata;
        cv::Mat image;
        Failure why;
        EXPECT_EQ(LoadImageFile(metadata, image, Path("scans.jpg"), &why), c.loads) << why.text;
        if (!c.loads) {
            EXPECT_NE(why.text.find("scans refused: at most 500"), std::string::npos) << why.text;
        }
    }
}

// A little-endian TIFF of 32-bit float RGB zeros in PackBits strips of 100 rows (`height` a
// multiple of 100, width * 1200 a multiple of 128): a small file for a large image.
std::vector<unsigned char> FloatTiffFile(std::uint32_t width, std::uint32_t height) {
    // The order is header, directory, bits per sample, sample formats, strip offsets, strip byte
    // counts, pixels. Each offset below is computed from the one before, so a new block or entry
    // must be added to this chain too.
    std::vector<unsigned char> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Writes the low bytes first, as the II byte order demands.
    auto put = [&t](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) t.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // Each two-byte run unpacks to 128 zeros. For 3000 x 3000 there are 30 strips of 3600000 / 128
    // * 2 = 56250 bytes, so about 1.7 MB stand for 108 MB of samples.
    const std::uint32_t strips = height / 100, stripBytes = width * 100 * 12 / 128 * 2;
    // Eleven entries of 12 bytes, after the 8-byte header and 2-byte count and before a 4-byte
    // link, put the bits at offset 146 and the formats at 152.
    const std::uint32_t entries = 11, bits = 8 + 2 + 12 * entries + 4, format = bits + 6;
    const std::uint32_t offsets = format + 6, counts = offsets + 4 * strips;
    const std::uint32_t pixels = counts + 4 * strips;
    struct Entry {
        std::uint32_t tag, type, count, value;
    };
    // Sorted by tag, as TIFF requires. Type 3 is a 16-bit and type 4 a 32-bit number; three 16-bit
    // values do not fit the four-byte value field, so 258 and 339 hold an offset.
    const Entry table[entries] = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, bits},
        {259, 3, 1, 32773}, {262, 3, 1, 2},      {273, 4, strips, offsets},
        {277, 3, 1, 3},     {278, 4, 1, 100},    {279, 4, strips, counts},
        {284, 3, 1, 1},     {339, 3, 3, format}};
    put(entries, 2);
    for (const Entry& e : table) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        // A single 16-bit value sits in the first half of the field and the next line fills up the
        // rest, which keeps each entry at 12 bytes.
        put(e.value, e.type == 3 && e.count == 1 ? 2 : 4);
        if (e.type == 3 && e.count == 1) put(0, 2);
    }
    // No further directory follows.
    put(0, 4);
    for (int i = 0; i < 3; ++i) put(32, 2);  // bits per sample
    for (int i = 0; i < 3; ++i) put(3, 2);   // sample format: IEEE float
    // At 3000 x 3000 the pixels start at 398, so the second strip is at 56648.
    for (std::uint32_t i = 0; i < strips; ++i) put(pixels + i * stripBytes, 4);
    for (std::uint32_t i = 0; i < strips; ++i) put(stripBytes, 4);
    // Low byte first, this writes 81 00: PackBits reads 0x81 as -127 and repeats the next byte 128
    // times.
    for (std::uint32_t i = 0; i < strips * stripBytes / 2; ++i) put(0x0081, 2);  // 128 zeros
    return t;
}

// The process's peak resident memory in MiB (VmHWM).
long PeakMb() {
    // The line gives the figure in kB after the label; stol skips the blanks and stops at the
    // unit. Without such a line the result is -1, which callers must tell from a size.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

// In a child: exits 0 when the 16-bit reading of `path` fails with `expected` and its peak memory
// grows by less than `mb` MiB.
void DeepLoadWithin(const std::string& path, long mb, const std::string& expected) {
    const long before = PeakMb();
    ImageMetadata metadata;
    cv::Mat image;
    Failure why;
    const bool loaded = LoadDeepImageFile(metadata, image, path, &why);
    test::ExitRemoving(
        fs::path(path).parent_path(),
        !loaded && why.text == expected && before >= 0 && PeakMb() - before < mb ? 0 : 1);
}

// A TIFF of 32-bit floats is no 16-bit image: it is not decoded whole as one first (12 bytes a
// pixel, 108 MB here) only to be thrown away before the 8-bit reading refuses it.
TEST_F(ImageFileTest, FloatTiffIsNotDecodedAsADeepImage) {
    const std::string path = Path("float.tif");
    // 3000 * 3000 * 12 bytes is 108 MB, well above the allowed growth of 64 MiB, while the file
    // itself takes under 2 MB.
    const std::uint32_t side = 3000;
    const auto file = FloatTiffFile(side, side);
    // Makes sure the probe reads the hand-made file as intended; otherwise a refusal below could
    // have another cause.
    ASSERT_EQ(ProbeImageHeader(file.data(), file.size()).tiffBitsPerSample, 32);
    WriteBytes(path, file);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DeepLoadWithin(path, 64, "32-bit floating-point TIFF not supported"),
                testing::ExitedWithCode(0), "");
}

// Checks that the quality argument reaches the encoder: 10 must give both a larger error and a
// smaller file than 100.
TEST_F(ImageFileTest, JpegQualityHundredIsClose) {
    const cv::Mat original = Smooth(64, 48);
    ASSERT_TRUE(SaveImageFile({}, original, Path("q.jpg"), 100));
    ASSERT_TRUE(SaveImageFile({}, original, Path("q10.jpg"), 10));
    ImageMetadata m;
    cv::Mat best, worst;
    ASSERT_TRUE(LoadImageFile(m, best, Path("q.jpg")));
    ASSERT_TRUE(LoadImageFile(m, worst, Path("q10.jpg")));
    EXPECT_LE(MaxDiff(best, original), 4);
    EXPECT_GT(MaxDiff(worst, original), MaxDiff(best, original));
    EXPECT_GT(fs::file_size(Path("q.jpg")), fs::file_size(Path("q10.jpg")));
}

// ---- encoder choice (the rules themselves: test_image_formats.cpp) ----

struct MagicCase {
    const char* name;
    // Only the leading bytes that identify the format; the rest of the file is not looked at.
    std::vector<unsigned char> magic;
};

TEST_F(ImageFileTest, WrittenFileHasTheChosenFormat) {
    // Mixed case shows that the extension is matched without regard to it, and an unknown
    // extension falls back to JPEG. The three zeros for AVIF are the high bytes of the first box's
    // length.
    const MagicCase cases[] = {
        {"x.PNG", {0x89, 'P', 'N', 'G'}},
        {"x.jpeg", {0xFF, 0xD8, 0xFF}},
        {"x.webp", {'R', 'I', 'F', 'F'}},
        {"x.avif", {0, 0, 0}},
        {"x.unknown", {0xFF, 0xD8, 0xFF}},
        {"x.tiff", {'I', 'I', 42, 0}},
        {"x.Bmp", {'B', 'M'}},
        {"x.gif", {'G', 'I', 'F', '8'}},
    };
    const cv::Mat image = Pattern(40, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SaveImageFile({}, image, Path(c.name), 90));
        const auto bytes = ReadBytes(Path(c.name));
        // Must stop the test when it fails, as the comparison below would read past the end of a
        // shorter file.
        ASSERT_GE(bytes.size(), c.magic.size());
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin()));
    }
    // Uncompressed TIFF: every pixel's three bytes are in the file.
    EXPECT_GE(fs::file_size(Path("x.tiff")), 40u * 30u * 3u);
}

// ---- pixel layouts on load ----

TEST_F(ImageFileTest, PngWithAlphaLoadsAsItsColour) {
    cv::Mat bgra(5, 7, CV_8UC4);
    // Alpha runs from 0 in the first column to 144, so colour under transparent pixels is tested
    // too: it must come back as stored, not blended or blackened.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            bgra.at<cv::Vec4b>(y, x) = cv::Vec4b(x * 30, y * 50, 255 - x * 20, x * y * 6);
    ASSERT_TRUE(cv::imwrite(Path("alpha.png"), bgra));
    ImageMetadata m;
    cv::Mat loaded;
    ASSERT_TRUE(LoadImageFile(m, loaded, Path("alpha.png")));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(MaxDiff(loaded, bgr), 0);
}

TEST_F(ImageFileTest, GreyAndSixteenBitLoadAsEightBitBgr) {
    cv::Mat grey(4, 6, CV_8UC1);
    cv::randu(grey, 0, 255);
    // Each sample has a different high byte, and the 8-bit load must give just that byte: 0x1234
    // becomes 0x12.
    cv::Mat deep(4, 6, CV_16UC3, cv::Scalar(0x1234, 0xABCD, 0xFF00));
    ASSERT_TRUE(cv::imwrite(Path("grey.png"), grey));
    ASSERT_TRUE(cv::imwrite(Path("deep.png"), deep));
    ImageMetadata m;
    cv::Mat loaded;
    ASSERT_TRUE(LoadImageFile(m, loaded, Path("grey.png")));
    cv::Mat expected;
    cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(MaxDiff(loaded, expected), 0);
    ASSERT_TRUE(LoadImageFile(m, loaded, Path("deep.png")));
    EXPECT_EQ(loaded.at<cv::Vec3b>(0, 0), cv::Vec3b(0x12, 0xAB, 0xFF));
}

TEST_F(ImageFileTest, BottomUpAndTopDownBmpLoadIdentically) {
    // Width 5 makes the row padding matter; with a multiple of 4 a wrong stride would pass.
    const cv::Mat original = Pattern(5, 4);  // 15 bytes per row, padded to 16
    ASSERT_TRUE(cv::imwrite(Path("bottomup.bmp"), original));
    auto bytes = ReadBytes(Path("bottomup.bmp"));
    // Bytes 10 to 13 hold the offset of the pixels and 22 to 25 the height, both little-endian.
    const std::uint32_t offset = bytes[10] | bytes[11] << 8 | bytes[12] << 16 | bytes[13] << 24;
    const std::int32_t height = bytes[22] | bytes[23] << 8 | bytes[24] << 16 | bytes[25] << 24;
    // The positive height confirms that the written file is bottom-up, which the conversion below
    // takes for granted.
    ASSERT_EQ(height, 4);
    // A negative height declares the rows to run from the top down.
    const std::int32_t negative = -height;
    std::memcpy(&bytes[22], &negative, 4);
    const int stride = 16;
    // Exchanges rows 0 and 3, then 1 and 2. With the sign changed as well, the second file
    // describes the same picture, so both loads must equal the original.
    for (int r = 0; r < 2; ++r)
        std::swap_ranges(bytes.begin() + offset + r * stride,
                         bytes.begin() + offset + (r + 1) * stride,
                         bytes.begin() + offset + (3 - r) * stride);
    WriteBytes(Path("topdown.bmp"), bytes);

    ImageMetadata m;
    cv::Mat up, down;
    ASSERT_TRUE(LoadImageFile(m, up, Path("bottomup.bmp")));
    ASSERT_TRUE(LoadImageFile(m, down, Path("topdown.bmp")));
    EXPECT_EQ(MaxDiff(up, original), 0);
    EXPECT_EQ(MaxDiff(down, original), 0);
}

TEST_F(ImageFileTest, OrientationTagIsNotApplied) {
    const std::string path = Path("turned.jpg");
    ASSERT_TRUE(cv::imwrite(path, Pattern(60, 40)));
    {
        auto image = Exiv2::ImageFactory::open(path);
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = uint16_t(6);
        image->setExifData(exif);
        image->writeMetadata();
    }
    ImageMetadata m;
    cv::Mat loaded;
    Failure why;
    ASSERT_TRUE(LoadImageFile(m, loaded, path, &why)) << why.text;
    EXPECT_EQ(loaded.size(), cv::Size(60, 40));  // the file says "rotate 90°": not done here
    EXPECT_EQ(ImageOrientation(m), 6);
}

// Two frames on a 4 x 3 screen: red then blue. The first frame is the image.
TEST_F(ImageFileTest, GifLoadsItsFirstFrame) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(Path("two.gif").c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifPutScreenDesc(gif, 4, 3, 1, 0, map);
    for (GifPixelType index : {GifPixelType{0}, GifPixelType{1}}) {
        EGifPutImageDesc(gif, 0, 0, 4, 3, false, nullptr);
        GifPixelType row[4] = {index, index, index, index};
        for (int y = 0; y < 3; ++y) EGifPutLine(gif, row, 4);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);

    ImageMetadata m;
    cv::Mat loaded;
    Failure why;
    ASSERT_TRUE(LoadImageFile(m, loaded, Path("two.gif"), &why)) << why.text;
    EXPECT_EQ(loaded.size(), cv::Size(4, 3));
    EXPECT_EQ(MaxDiff(loaded, cv::Mat(3, 4, CV_8UC3, cv::Scalar(0, 0, 255))), 0);
}

// One interlaced 3 x 9 frame at (2, 1) on a 6 x 11 screen, each row its own palette colour.
TEST_F(ImageFileTest, GifInterlacedFrameIsPlacedOnItsScreen) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(Path("interlaced.gif").c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    GifColorType colours[16] = {};
    for (int i = 0; i < 16; ++i)
        colours[i] = {static_cast<GifByteType>(i * 16), static_cast<GifByteType>(255 - i * 8), 7};
    ColorMapObject* map = GifMakeMapObject(16, colours);
    EGifPutScreenDesc(gif, 6, 11, 4, 15, map);  // background: colour 15
    EGifPutImageDesc(gif, 2, 1, 3, 9, true, nullptr);
    for (int y : {0, 8, 4, 2, 6, 1, 3, 5, 7}) {  // the four interlace passes
        GifPixelType row[3] = {GifPixelType(y), GifPixelType(y), GifPixelType(y)};
        EGifPutLine(gif, row, 3);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);

    ImageMetadata m;
    cv::Mat loaded;
    Failure why;
    ASSERT_TRUE(LoadImageFile(m, loaded, Path("interlaced.gif"), &why)) << why.text;
    ASSERT_EQ(loaded.size(), cv::Size(6, 11));
    auto bgr = [&](int i) {
        return cv::Vec3b(7, static_cast<uchar>(255 - i * 8), static_cast<uchar>(i * 16));
    };
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inFrame = x >= 2 && x < 5 && y >= 1 && y < 10;
            EXPECT_EQ(loaded.at<cv::Vec3b>(y, x), inFrame ? bgr(y - 1) : bgr(15)) << x << "," << y;
        }
}

// ---- metadata ----

// A minimal display profile that libpng accepts: header, one tag (the white point).
std::vector<unsigned char> TinyIccProfile() {
    // 128 bytes of header, 4 of tag count, one 12-byte tag entry and 20 bytes of tag data make
    // 164; the offsets below depend on this layout.
    std::vector<unsigned char> icc(164, 0);
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) icc[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    be32(0, 164);
    icc[8] = 2;  // version 2.0
    // Three four-character fields in a row: device class at 12, colour space at 16, connection
    // space at 20. ProfileForAnotherColourSpaceIsLeftOut overwrites the middle one.
    std::memcpy(&icc[12], "mntrRGB XYZ ", 12);
    std::memcpy(&icc[36], "acsp", 4);
    // The D50 white point in 16.16 fixed point: 63190 / 65536 is 0.9642 and 54061 / 65536 is
    // 0.8249. It is used for the header's illuminant and again as the white point tag.
    const std::uint32_t d50[] = {63190, 65536, 54061};
    for (int i = 0; i < 3; ++i) be32(68 + 4 * i, d50[i]);
    be32(128, 1);
    std::memcpy(&icc[132], "wtpt", 4);
    // The tag's data start at 144, right after the table, and are 20 bytes long: a type, four zero
    // bytes and three numbers.
    be32(136, 144);
    be32(140, 20);
    std::memcpy(&icc[144], "XYZ ", 4);
    for (int i = 0; i < 3; ++i) be32(152 + 4 * i, d50[i]);
    return icc;
}

class MetadataTest : public ImageFileTest {
protected:
    void SetUp() override {
        ImageFileTest::SetUp();
        source = Path("tagged.jpg");
        ASSERT_TRUE(cv::imwrite(source, Pattern(32, 24)));
        auto image = Exiv2::ImageFactory::open(source);
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Veltane Test";
        exif["Exif.Image.Orientation"] = uint16_t(6);
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(3200);
        Exiv2::IptcData iptc;
        iptc["Iptc.Application2.Caption"] = "a cup of coffee";
        iptc["Iptc.Application2.Keywords"] = "coffee";
        Exiv2::XmpData xmp;
        xmp["Xmp.dc.title"] = "lang=\"x-default\" Coffee";
        xmp["Xmp.dc.creator"] = "Tester";
        image->setExifData(exif);
        image->setIptcData(iptc);
        image->setXmpData(xmp);
        exiv::SetIcc(*image, TinyIccProfile());
        image->writeMetadata();
    }

    // The prefix of the key chooses the container. An absent item gives a marker text, so a
    // comparison fails readably instead of dereferencing the end iterator.
    static std::string Tag(Exiv2::Image& image, const std::string& key) {
        if (key.rfind("Exif.", 0) == 0) {
            auto it = image.exifData().findKey(Exiv2::ExifKey(key));
            return it == image.exifData().end() ? "<none>" : it->toString();
        }
        if (key.rfind("Iptc.", 0) == 0) {
            auto it = image.iptcData().findKey(Exiv2::IptcKey(key));
            return it == image.iptcData().end() ? "<none>" : it->toString();
        }
        auto it = image.xmpData().findKey(Exiv2::XmpKey(key));
        return it == image.xmpData().end() ? "<none>" : it->toString();
    }

    // Path of the tagged JPEG, 32 x 24 pixels. Tests that need damaged or altered variants write
    // them under other names.
    std::string source;
};

class MetadataCarried : public MetadataTest, public testing::WithParamInterface<const char*> {};

TEST_P(MetadataCarried, EveryItemReadsBackUnchanged) {
    ImageMetadata metadata;
    cv::Mat image;
    Failure why;
    ASSERT_TRUE(LoadImageFile(metadata, image, source, &why)) << why.text;
    EXPECT_GE(metadata.itemCount, 8u);
    EXPECT_GT(metadata.bufferSize, 132u);
    cv::flip(image, image, 1);  // items describe the file as loaded, whatever happened since

    const std::string out = Path(std::string("out.") + GetParam());
    ASSERT_TRUE(SaveImageFile(metadata, image, out, 95, &why)) << why.text;
    auto written = Exiv2::ImageFactory::open(out);
    written->readMetadata();
    const char* keys[] = {"Exif.Image.Make",
                          "Exif.Image.Orientation",
                          "Exif.Photo.ISOSpeedRatings",
                          "Iptc.Application2.Caption",
                          "Iptc.Application2.Keywords",
                          "Xmp.dc.title",
                          "Xmp.dc.creator"};
    const char* values[] = {"Veltane Test",    "6",      "3200",
                            "a cup of coffee", "coffee", "lang=\"x-default\" Coffee",
                            "Tester"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Tag(*written, keys[i]), values[i]) << keys[i];
    ASSERT_TRUE(written->iccProfileDefined());
    EXPECT_EQ(exiv::IccOf(*written), TinyIccProfile());
    if (std::string(GetParam()) == "png") {
        // libpng drops a profile whose chunk has no name.
        const auto bytes = ReadBytes(out);
        const auto chunk = std::search(bytes.begin(), bytes.end(), "iCCP", "iCCP" + 4);
        ASSERT_NE(chunk, bytes.end());
        EXPECT_NE(chunk[4], 0);
    }

    // And the pixels are still the image that was saved.
    ImageMetadata again;
    cv::Mat reloaded;
    ASSERT_TRUE(LoadImageFile(again, reloaded, out, &why)) << why.text;
    EXPECT_EQ(reloaded.size(), image.size());
}

INSTANTIATE_TEST_SUITE_P(JpegTo, MetadataCarried, testing::Values("jpg", "png", "tif"));

TEST_F(MetadataTest, BmpAndGifSaveWithoutMetadataAndSaySo) {
    ImageMetadata metadata;
    cv::Mat image;
    ASSERT_TRUE(LoadImageFile(metadata, image, source));
    for (const char* name : {"out.bmp", "out.gif"}) {
        Failure why;
        std::vector<std::string> warnings;
        EXPECT_TRUE(SaveImageFile(metadata, image, Path(name), 100, &why, &warnings))
            << name << ": " << why.text;
        ASSERT_EQ(warnings.size(), 1u) << name;
        for (const char* kind : {"Exif", "IPTC", "XMP", "ICC profile"})
            EXPECT_NE(warnings[0].find(kind), std::string::npos) << warnings[0];
    }
    // Nothing to leave out, nothing to say.
    ASSERT_TRUE(cv::imwrite(Path("plain.png"), Pattern(3, 3)));
    ASSERT_TRUE(LoadImageFile(metadata, image, Path("plain.png")));
    std::vector<std::string> warnings{"stale"};
    ASSERT_TRUE(SaveImageFile(metadata, image, Path("plain.bmp"), 100, nullptr, &warnings));
    EXPECT_TRUE(warnings.empty());
}

// XMP larger than one JPEG segment cannot go into a JPEG: it is named, the rest is written.
TEST_F(MetadataTest, OversizedXmpIsNamedWhenLeftOutOfAJpeg) {
    ASSERT_TRUE(cv::imwrite(Path("big_xmp.png"), Pattern(16, 16)));
    {
        auto image = Exiv2::ImageFactory::open(Path("big_xmp.png"));
        Exiv2::XmpData xmp;
        xmp["Xmp.dc.description"] = std::string(1 << 20, 'x');
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Veltane Test";
        image->setXmpData(xmp);
        image->setExifData(exif);
        image->writeMetadata();
    }
    ImageMetadata metadata;
    cv::Mat image;
    Failure why;
    ASSERT_TRUE(LoadImageFile(metadata, image, Path("big_xmp.png"), &why)) << why.text;
    std::vector<std::string> warnings;
    ASSERT_TRUE(SaveImageFile(metadata, image, Path("out.jpg"), 90, &why, &warnings)) << why.text;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("XMP left out", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("JPEG segment"), std::string::npos) << warnings[0];
    auto written = Exiv2::ImageFactory::open(Path("out.jpg"));
    written->readMetadata();
    EXPECT_EQ(Tag(*written, "Exif.Image.Make"), "Veltane Test");
    EXPECT_TRUE(written->xmpData().empty());
    // A PNG holds it: nothing to say.
    ASSERT_TRUE(SaveImageFile(metadata, image, Path("out.png"), 90, &why, &warnings)) << why.text;
    EXPECT_TRUE(warnings.empty());
}

// WebP and AVIF carry Exif, XMP and the profile; IPTC, which they cannot hold, is named. An AVIF
// reader ignores Exif orientation, so the AVIF gets the pixels turned upright and says so.
TEST_F(MetadataTest, WebpAndAvifCarryWhatTheyHold) {
    ImageMetadata metadata;
    cv::Mat image;
    Failure why;
    ASSERT_TRUE(LoadImageFile(metadata, image, source, &why)) << why.text;
    for (const char* name : {"out.webp", "out.avif"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> warnings;
        ASSERT_TRUE(SaveImageFile(metadata, image, Path(name), 95, &why, &warnings)) << why.text;
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("IPTC left out", 0), 0u) << warnings[0];
        ImageMetadata again;
        cv::Mat reloaded;
        std::vector<std::string> notices;
        ASSERT_TRUE(LoadImageFile(again, reloaded, Path(name), &why, &notices)) << why.text;
        EXPECT_TRUE(notices.empty()) << notices.front();
        ASSERT_TRUE(again.items);
        const bool avif = std::string(name) == "out.avif";
        const ImageMetadata::Items& items = *again.items;
        auto exif = [&](const char* key) {
            const auto it = items.exif.findKey(Exiv2::ExifKey(key));
            return it == items.exif.end() ? std::string("<none>") : it->toString();
        };
        EXPECT_EQ(exif("Exif.Image.Make"), "Veltane Test");
        EXPECT_EQ(exif("Exif.Image.Orientation"), avif ? "1" : "6");
        EXPECT_NE(items.xmp.findKey(Exiv2::XmpKey("Xmp.dc.creator")), items.xmp.end());
        EXPECT_EQ(items.icc, TinyIccProfile());
        EXPECT_TRUE(items.iptc.empty());
        EXPECT_EQ(reloaded.size(), avif ? cv::Size(image.rows, image.cols) : image.size());
    }
}

// A chunk of `type` with `data`, CRC and all, put before the PNG's IEND chunk.
void InsertPngChunk(std::vector<unsigned char>& png, const char* type,
                    const std::vector<unsigned char>& data) {
    // The type must have four characters. The big-endian length counts the data alone, without
    // type or checksum.
    std::vector<unsigned char> chunk(4, 0);
    for (int i = 0; i < 4; ++i) chunk[i] = static_cast<unsigned char>(data.size() >> (24 - 8 * i));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The checksum covers type and data but not the length, so it starts 4 bytes into the chunk
    // and runs 4 bytes longer than the data.
    const uLong crc =
        crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(data.size() + 4));
    for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<unsigned char>(crc >> (24 - 8 * i)));
    // IEND carries no data and so is exactly 12 bytes: length, type and checksum.
    png.insert(png.end() - 12, chunk.begin(), chunk.end());
}

// An XMP packet of a megabyte, as other programs write it (a compressed iTXt chunk), comes
// through a PNG or TIFF whole, and is named when a JPEG cannot take it.
TEST_F(MetadataTest, MegabyteXmpInACompressedPngChunkIsKept) {
    std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">";
    for (int i = 0; i < (1 << 20) / 16; ++i) packet += "caption words.. ";
    packet +=
        "</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"w\"?>";
    std::vector<unsigned char> compressed(compressBound(packet.size()));
    uLongf length = compressed.size();
    ASSERT_EQ(compress2(compressed.data(), &length, reinterpret_cast<const Bytef*>(packet.data()),
                        packet.size(), 9),
              Z_OK);
    compressed.resize(length);
    std::vector<unsigned char> itxt;
    const std::string keyword = "XML:com.adobe.xmp";
    itxt.insert(itxt.end(), keyword.begin(), keyword.end());
    itxt.insert(itxt.end(), {0, 1, 0, 0, 0});  // compressed, zlib, no language, no translation
    itxt.insert(itxt.end(), compressed.begin(), compressed.end());
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", Pattern(16, 16), png));
    InsertPngChunk(png, "iTXt", itxt);
    WriteBytes(Path("xmp.png"), png);

    ImageMetadata metadata;
    cv::Mat image;
    Failure why;
    std::vector<std::string> notices;
    ASSERT_TRUE(LoadImageFile(metadata, image, Path("xmp.png"), &why, &notices)) << why.text;
    EXPECT_TRUE(notices.empty()) << notices.front();
    for (const char* name : {"out.png", "out.tif"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> warnings;
        ASSERT_TRUE(SaveImageFile(metadata, image, Path(name), 90, &why, &warnings)) << why.text;
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        auto written = Exiv2::ImageFactory::open(Path(name));
        written->readMetadata();
        const std::string text = Tag(*written, "Xmp.dc.description");
        EXPECT_GT(text.size(), std::size_t(1) << 20);
    }
    std::vector<std::string> warnings;
    ASSERT_TRUE(SaveImageFile(metadata, image, Path("out.jpg"), 90, &why, &warnings)) << why.text;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("XMP left out", 0), 0u) << warnings[0];
}

// A profile whose header misstates its size costs only the profile: Exif, IPTC and XMP come
// through, and the profile is named as left out.
TEST_F(MetadataTest, MisstatedProfileCostsOnlyTheProfile) {
    auto bytes = ReadBytes(source);
    const char id[] = "ICC_PROFILE";
    const auto at = std::search(bytes.begin(), bytes.end(), id, id + sizeof id);
    ASSERT_NE(at, bytes.end());
    const std::size_t profile = static_cast<std::size_t>(at - bytes.begin()) + sizeof id + 2;
    for (std::uint32_t claimed : {7000u, 100u}) {
        SCOPED_TRACE(claimed);
        for (int i = 0; i < 4; ++i)
            bytes[profile + i] = static_cast<unsigned char>(claimed >> (24 - 8 * i));
        WriteBytes(Path("misstated.jpg"), bytes);
        ImageMetadata metadata;
        cv::Mat image;
        Failure why;
        std::vector<std::string> notices;
        ASSERT_TRUE(LoadImageFile(metadata, image, Path("misstated.jpg"), &why, &notices))
            << why.text;
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].rfind("ICC profile left out", 0), 0u) << notices[0];
        std::vector<std::string> warnings;
        ASSERT_TRUE(SaveImageFile(metadata, image, Path("out.jpg"), 90, &why, &warnings));
        auto written = Exiv2::ImageFactory::open(Path("out.jpg"));
        written->readMetadata();
        EXPECT_EQ(Tag(*written, "Exif.Image.Make"), "Veltane Test");
        EXPECT_EQ(Tag(*written, "Iptc.Application2.Caption"), "a cup of coffee");
        EXPECT_EQ(Tag(*written, "Xmp.dc.creator"), "Tester");
    }
}

// exiv2 drops single Exif entries a JPEG segment cannot hold and only logs it: they are named.
TEST_F(MetadataTest, OversizedExifEntryIsNamedWhenLeftOutOfAJpeg) {
    ASSERT_TRUE(cv::imwrite(Path("big_exif.tif"), Pattern(16, 16)));
    {
        auto image = Exiv2::ImageFactory::open(Path("big_exif.tif"));
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Veltane Test";
        exif["Exif.Image.ImageDescription"] = std::string(70000, 'x');
        image->setExifData(exif);
        image->writeMetadata();
    }
    ImageMetadata metadata;
    cv::Mat image;
    Failure why;
    ASSERT_TRUE(LoadImageFile(metadata, image, Path("big_exif.tif"), &why)) << why.text;
    std::vector<std::string> warnings;
    ASSERT_TRUE(SaveImageFile(metadata, image, Path("out.jpg"), 90, &why, &warnings)) << why.text;
    // The TIFF's own strip layout is no loss for a JPEG and is not named.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Exif left out in part: too large for a JPEG segment (64 KB): "
              "Exif.Image.ImageDescription");
    auto written = Exiv2::ImageFactory::open(Path("out.jpg"));
    written->readMetadata();
    EXPECT_EQ(Tag(*written, "Exif.Image.Make"), "Veltane Test");
    ASSERT_TRUE(SaveImageFile(metadata, image, Path("out.png"), 90, &why, &warnings)) << why.text;
    EXPECT_TRUE(warnings.empty());

    // A photo kept as TIFF (Exif, XMP, IPTC, profile) and later saved as JPEG: without a word.
    ASSERT_TRUE(LoadImageFile(metadata, image, source, &why)) << why.text;
    ASSERT_TRUE(SaveImageFile(metadata, image, Path("kept.tif"), 90, &why, &warnings));
    ASSERT_TRUE(LoadImageFile(metadata, image, Path("kept.tif"), &why)) << why.text;
    ASSERT_TRUE(SaveImageFile(metadata, image, Path("kept.jpg"), 90, &why, &warnings));
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// The result is RGB: a profile for CMYK or grey pixels is not attached to it.
TEST_F(MetadataTest, ProfileForAnotherColourSpaceIsLeftOut) {
    for (const char* space : {"CMYK", "GRAY"}) {
        auto icc = TinyIccProfile();
        std::memcpy(&icc[16], space, 4);
        const std::string tagged = Path(std::string(space) + ".jpg");
        fs::copy_file(source, tagged, fs::copy_options::overwrite_existing);
        {
            auto image = Exiv2::ImageFactory::open(tagged);
            image->readMetadata();
            exiv::SetIcc(*image, icc);
            image->writeMetadata();
        }
        ImageMetadata metadata;
        cv::Mat image;
        Failure why;
        ASSERT_TRUE(LoadImageFile(metadata, image, tagged, &why)) << why.text;
        std::vector<std::string> warnings;
        const std::string out = Path(std::string(space) + "_out.jpg");
        ASSERT_TRUE(SaveImageFile(metadata, image, out, 90, &why, &warnings)) << why.text;
        ASSERT_EQ(warnings.size(), 1u) << space;
        EXPECT_NE(warnings[0].find("ICC profile left out"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(std::string(space).substr(0, 4)), std::string::npos)
            << warnings[0];
        auto written = Exiv2::ImageFactory::open(out);
        written->readMetadata();
        EXPECT_FALSE(written->iccProfileDefined()) << space;
        EXPECT_EQ(Tag(*written, "Exif.Image.Make"), "Veltane Test") << space;
    }
}

TEST_F(MetadataTest, BatchWriterCarriesNoMetadata) {
    ImageMetadata metadata;
    cv::Mat image;
    ASSERT_TRUE(LoadImageFile(metadata, image, source));
    Failure why;
    ASSERT_TRUE(WriteBatchImage(image, Path("batch.jpg"), &why)) << why.text;
    ImageMetadata read;
    cv::Mat loaded;
    ASSERT_TRUE(LoadImageFile(read, loaded, Path("batch.jpg")));
    EXPECT_EQ(read.items, nullptr);
    EXPECT_EQ(read.itemCount, 0u);

    ASSERT_TRUE(WriteBatchImage(image, Path("batch.png"), &why)) << why.text;
    ASSERT_TRUE(LoadImageFile(read, loaded, Path("batch.png")));
    EXPECT_EQ(MaxDiff(loaded, image), 0);
}

TEST_F(MetadataTest, LoadReplacesTheRecord) {
    ImageMetadata metadata;
    cv::Mat image;
    ASSERT_TRUE(LoadImageFile(metadata, image, source));
    ASSERT_NE(metadata.items, nullptr);
    ASSERT_TRUE(cv::imwrite(Path("plain.png"), Pattern(3, 3)));
    // The same record is used again: items, size and path must all describe the second file, or a
    // later save would put the first photo's metadata into another image.
    ASSERT_TRUE(LoadImageFile(metadata, image, Path("plain.png")));
    EXPECT_EQ(metadata.items, nullptr);
    EXPECT_EQ(metadata.bufferSize, 0u);
    EXPECT_EQ(metadata.sourcePath, Path("plain.png"));
}

// ---- refusals ----

struct BadFile {
    const char* name;
    // A plain function pointer, so the bytes are made when the test runs. The lambdas in the table
    // must therefore capture nothing.
    std::vector<unsigned char> (*make)();
};

std::vector<unsigned char> GoodJpeg() {
    std::vector<unsigned char> out;
    cv::imencode(".jpg", Pattern(64, 64), out);
    return out;
}
std::vector<unsigned char> GoodPng() {
    std::vector<unsigned char> out;
    cv::imencode(".png", Pattern(64, 64), out);
    return out;
}
// Takes its argument by value, so the caller's bytes stay whole.
std::vector<unsigned char> Half(std::vector<unsigned char> v) {
    v.resize(v.size() / 2);
    return v;
}
std::vector<unsigned char> BmpHeader(std::int32_t width, std::int32_t height) {
    // A 54-byte header and 64 zero bytes, far too little for the large sizes it is given. The
    // pixel offset is 54, the info header 40 bytes, with 1 plane and 24 bits a pixel.
    std::vector<unsigned char> v(54 + 64, 0);
    v[0] = 'B';
    v[1] = 'M';
    v[10] = 54;
    v[14] = 40;
    std::memcpy(&v[18], &width, 4);
    // A negative height makes the image top-down, so a size check has to work on its absolute
    // value.
    std::memcpy(&v[22], &height, 4);
    v[26] = 1;
    v[28] = 24;
    return v;
}
std::vector<unsigned char> PngHeader(std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> v = GoodPng();
    for (int i = 0; i < 4; ++i) {
        // The header chunk's data begin at 16, after the 8-byte signature and the chunk's length
        // and type: width first, then height, both big-endian.
        v[16 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        v[20 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    return v;
}

const BadFile kBadFiles[] = {
    {"empty.png", [] { return std::vector<unsigned char>{}; }},
    {"text.png",
     [] {
         const std::string t = "this is not an image\n";
         return std::vector<unsigned char>(t.begin(), t.end());
     }},
    {"truncated.jpg", [] { return Half(GoodJpeg()); }},
    {"no_end_marker.jpg",
     [] {
         auto v = GoodJpeg();
         v.resize(v.size() - 2);
         return v;
     }},
    {"truncated.png", [] { return Half(GoodPng()); }},
    {"truncated.gif",
     [] {
         std::vector<unsigned char> gif;
         Failure why;
         EncodeGif(Pattern(64, 64), gif, why);
         return Half(gif);
     }},
    {"million_wide.bmp", [] { return BmpHeader(1'000'000, 1); }},
    {"million_tall_topdown.bmp", [] { return BmpHeader(1, -1'000'000); }},
    {"bomb.png", [] { return PngHeader(60'000, 60'000); }},
    {"million_wide.png", [] { return PngHeader(1'000'000, 1); }},
    {"zero_height.png", [] { return PngHeader(64, 0); }},
    {"bomb.pnm",
     [] {
         const std::string t = "P6\n# forged\n900000 900000\n255\n";
         return std::vector<unsigned char>(t.begin(), t.end());
     }},
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class Refused : public ImageFileTest, public testing::WithParamInterface<BadFile> {};

TEST_P(Refused, ReturnsFalseWithAReasonAndLeavesTheImage) {
    const std::string path = Path(GetParam().name);
    WriteBytes(path, GetParam().make());
    ImageMetadata metadata;
    metadata.itemCount = 5;
    const cv::Mat before = Pattern(3, 2);
    cv::Mat image = before.clone();
    Failure why;
    EXPECT_FALSE(LoadImageFile(metadata, image, path, &why));
    EXPECT_FALSE(why.text.empty());
    EXPECT_EQ(MaxDiff(image, before), 0);
    EXPECT_EQ(metadata.itemCount, 0u);
    EXPECT_EQ(metadata.sourcePath, path);
}

INSTANTIATE_TEST_SUITE_P(Files, Refused, testing::ValuesIn(kBadFiles), [](const auto& p) {
    std::string name = p.param.name;
    // Dots are not allowed in test names, so truncated.jpg becomes truncated_jpg.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST_F(ImageFileTest, RealMillionPixelWideImageIsRefused) {
    ASSERT_TRUE(cv::imwrite(Path("wide.png"), cv::Mat(1, 1'000'000, CV_8UC3, cv::Scalar(1, 2, 3))));
    ImageMetadata m;
    cv::Mat image;
    Failure why;
    EXPECT_FALSE(LoadImageFile(m, image, Path("wide.png"), &why));
    EXPECT_NE(why.text.find("too large"), std::string::npos) << why.text;
    ASSERT_TRUE(
        cv::imwrite(Path("wide_ok.png"), cv::Mat(1, 999'999, CV_8UC3, cv::Scalar(1, 2, 3))));
    EXPECT_TRUE(LoadImageFile(m, image, Path("wide_ok.png"), &why)) << why.text;
}

TEST_F(ImageFileTest, MissingFileAndDirectoryAreRefused) {
    ImageMetadata m;
    cv::Mat image;
    Failure why;
    EXPECT_FALSE(LoadImageFile(m, image, Path("missing.jpg"), &why));
    EXPECT_NE(why.text.find("No such file"), std::string::npos) << why.text;
    EXPECT_FALSE(LoadImageFile(m, image, dir.string(), &why));
    EXPECT_FALSE(why.text.empty());
}

// A pipe with no writer would block the open; a device would be read without end.
TEST_F(ImageFileTest, OnlyRegularFilesAreRead) {
    const std::string fifo = Path("pipe.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, const char*> cases[] = {
        {fifo, "named pipe"}, {"/dev/zero", "device"}, {dir.string(), "folder"}};
    for (const auto& [path, kind] : cases) {
        auto load = std::async(std::launch::async, [path = path] {
            ImageMetadata m;
            cv::Mat image;
            Failure why;
            return LoadImageFile(m, image, path, &why) ? std::string("loaded") : why.text;
        });
        if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << path << ": still blocked after 20 s";
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked reader go
        }
        const std::string said = load.get();
        EXPECT_NE(said.find("not a regular file"), std::string::npos) << path << ": " << said;
        EXPECT_NE(said.find(kind), std::string::npos) << path << ": " << said;
    }
}

// Hand-made GIFs: a 2-colour screen, one frame with a single pixel's LZW data (clear, 0, end).
std::vector<unsigned char> TinyGif(std::uint16_t screenW, std::uint16_t screenH,
                                   std::uint16_t frameW, std::uint16_t frameH) {
    // Comes to 35 bytes whatever sizes are passed in, as these only change the values of fixed
    // fields.
    std::vector<unsigned char> v = {'G', 'I', 'F', '8', '9', 'a'};
    auto le16 = [&](std::uint16_t x) {
        v.push_back(static_cast<unsigned char>(x));
        v.push_back(static_cast<unsigned char>(x >> 8));
    };
    le16(screenW);
    le16(screenH);
    // 0x80 announces a global palette of two colours; then come background index and aspect byte,
    // then black and white.
    v.insert(v.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    v.push_back(0x2C);
    le16(0);
    le16(0);
    le16(frameW);
    le16(frameH);
    // After the frame flags come code size 2 and a block of two bytes. The 3-bit codes clear 4,
    // pixel 0 and end 5, packed from the low bit, give 4 + 0 * 8 + 5 * 64 = 0x144, stored as 44
    // 01.
    v.insert(v.end(), {0, 2, 2, 0x44, 0x01, 0, 0x3B});
    return v;
}

// A 35-byte file must not make the decoder allocate a 3 GB screen, nor a frame its data cannot fill.
TEST_F(ImageFileTest, GifBombsAreRefusedFromTheHeader) {
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* reason;
    } cases[] = {
        {"screen.gif", TinyGif(65535, 16384, 1, 1), "mostly empty"},
        {"frame.gif", TinyGif(65535, 16384, 65535, 16384), "too little image data"},
    };
    for (const auto& c : cases) {
        ASSERT_LE(c.bytes.size(), 35u);
        WriteBytes(Path(c.name), c.bytes);
        ImageMetadata m;
        cv::Mat image;
        Failure why;
        EXPECT_FALSE(LoadImageFile(m, image, Path(c.name), &why)) << c.name;
        EXPECT_NE(why.text.find(c.reason), std::string::npos) << c.name << ": " << why.text;
    }
    // The same bytes with an honest size load, and so does a large flat GIF (LZW at its best).
    WriteBytes(Path("pixel.gif"), TinyGif(1, 1, 1, 1));
    std::vector<unsigned char> flat;
    Failure why;
    ASSERT_TRUE(EncodeGif(cv::Mat(2048, 2048, CV_8UC3, cv::Scalar(40, 80, 120)), flat, why))
        << why.text;
    WriteBytes(Path("flat.gif"), flat);
    for (const char* name : {"pixel.gif", "flat.gif"}) {
        ImageMetadata m;
        cv::Mat image;
        Failure failed;
        EXPECT_TRUE(LoadImageFile(m, image, Path(name), &failed)) << name << ": " << failed.text;
    }
}

// ---- failed saves ----

class FailedSave : public ImageFileTest {
protected:
    void TearDown() override {
        // Has to come before the base class cleans up, as nothing can be removed from an immutable
        // directory, even by root.
        UnlockDirectory();
        ImageFileTest::TearDown();
    }
    // No new file may be made in the directory: by permissions, or for root (whom permissions
    // do not stop) by the immutable attribute, where the file system has one.
    bool LockDirectory() {
        // Replaces the permissions, leaving read and search so that the existing file can still be
        // opened and compared.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        // True for an ordinary user. Root still has access here, so the lines below try the
        // attribute instead.
        if (::access(dir.c_str(), W_OK) != 0) return true;
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // The present flags are read first and one is added, so that other attributes survive. The
        // member becomes true only when both calls succeed.
        m_immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0) ::close(fd);
        return m_immutable;
    }
    // May be called twice, by the test and again by TearDown; the second call finds m_immutable
    // cleared and only sets the permissions.
    void UnlockDirectory() {
        if (m_immutable) {
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                // The attribute must go before the permissions change, because an immutable
                // directory refuses chmod too.
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
            m_immutable = false;
        }
        fs::permissions(dir, fs::perms::owner_all);
    }

    // Expects path to be the only entry in its directory, so a test that uses this must not create
    // other files there.
    void ExpectIntactAndNoLeftovers(const std::string& path,
                                    const std::vector<unsigned char>& bytes) {
        EXPECT_EQ(ReadBytes(path), bytes);
        int files = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 1) << "a temporary file was left behind";
    }

private:
    // True only while LockDirectory has the attribute set, so that UnlockDirectory does not touch
    // the attributes of a directory locked by permissions.
    bool m_immutable = false;
};

TEST_F(FailedSave, EncodingFailureKeepsTheExistingFile) {
    const std::string path = Path("good.gif");
    ASSERT_TRUE(SaveImageFile({}, FewColours(8, 8), path, 100));
    const auto bytes = ReadBytes(path);
    Failure why;
    // GIF sides are 16-bit: this one cannot be encoded.
    EXPECT_FALSE(
        SaveImageFile({}, cv::Mat(1, 70'000, CV_8UC3, cv::Scalar::all(0)), path, 100, &why));
    EXPECT_FALSE(why.text.empty());
    ExpectIntactAndNoLeftovers(path, bytes);
    EXPECT_FALSE(SaveImageFile({}, cv::Mat(), path, 100, &why));
    EXPECT_FALSE(SaveImageFile({}, cv::Mat(4, 4, CV_8UC1), path, 100, &why));
    ExpectIntactAndNoLeftovers(path, bytes);
}

TEST_F(FailedSave, UnwritableDirectoryFailsCleanly) {
    const std::string path = Path("photo.jpg");
    ASSERT_TRUE(SaveImageFile({}, Pattern(8, 8), path, 90));
    const auto bytes = ReadBytes(path);
    Failure why;
    EXPECT_FALSE(SaveImageFile({}, Pattern(8, 8), Path("no/such/dir/x.jpg"), 90, &why));
    EXPECT_NE(why.text.find("No such file"), std::string::npos) << why.text;

    if (!LockDirectory()) GTEST_SKIP() << "cannot make a directory unwritable here";
    EXPECT_FALSE(SaveImageFile({}, Pattern(16, 16), path, 90, &why));
    EXPECT_NE(why.text.find("cannot create"), std::string::npos) << why.text;
    UnlockDirectory();
    ExpectIntactAndNoLeftovers(path, bytes);
}

TEST_F(ImageFileTest, SaveReplacesAnExistingFileAndKeepsItsMode) {
    const std::string path = Path("photo.png");
    ASSERT_TRUE(SaveImageFile({}, Pattern(4, 4), path, 100));
    ::chmod(path.c_str(), 0640);
    // Another size than before, so the load below can tell the new contents from the old. The mode
    // set in between is not one a newly made file would be likely to get.
    ASSERT_TRUE(SaveImageFile({}, Pattern(6, 5), path, 100));
    ImageMetadata m;
    cv::Mat loaded;
    ASSERT_TRUE(LoadImageFile(m, loaded, path));
    EXPECT_EQ(loaded.size(), cv::Size(6, 5));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masks out the file type bits, leaving the permissions alone.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ImageFileTest, BatchWriterRefusesUnknownExtension) {
    Failure why;
    EXPECT_FALSE(WriteBatchImage(Pattern(4, 4), Path("x.unknownext"), &why));
    EXPECT_FALSE(why.text.empty());
    EXPECT_FALSE(fs::exists(Path("x.unknownext")));
    EXPECT_FALSE(WriteBatchImage(Pattern(4, 4), Path("noextension"), &why));
}

// OpenCV cannot write GIF; the batch result of a GIF input is a GIF all the same.
TEST_F(ImageFileTest, BatchWriterWritesGif) {
    Failure why;
    const cv::Mat image = FewColours(9, 5);
    ASSERT_TRUE(WriteBatchImage(image, Path("x_rst.GIF"), &why)) << why.text;
    const auto bytes = ReadBytes(Path("x_rst.GIF"));
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "GIF8");
    ImageMetadata m;
    cv::Mat loaded;
    ASSERT_TRUE(LoadImageFile(m, loaded, Path("x_rst.GIF"), &why)) << why.text;
    EXPECT_LE(MaxDiff(loaded, image), 8);
}

}  // namespace
}  // namespace veltane

namespace veltane {
namespace {

// Rows handed over in pieces as a result is made give the very file a whole save writes, with
// its metadata; a format that cannot take rows, a changed image or rows never given fall back to
// the whole save.
TEST_F(MetadataTest, AStreamedSaveIsTheWholeSavesFile) {
    ImageMetadata metadata;
    cv::Mat small;
    ASSERT_TRUE(LoadImageFile(metadata, small, source));
    cv::Mat image;
    cv::resize(Pattern(300, 200), image, cv::Size(301, 203));
    struct Case {
        const char* name;
        std::vector<int> steps;
        bool swapImage;
    };
    const Case cases[] = {
        {"out.jpg", {0, 1, 50, 50, 120, 203}, false},
        {"few.jpg", {7}, false},
        {"none.jpg", {}, false},
        {"swapped.jpg", {40}, true},
        {"out.png", {10, 203}, false},
        {"out.tif", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = Path(std::string("whole-") + c.name);
        Failure why;
        ASSERT_TRUE(SaveImageFile(metadata, image, whole, 90, &why)) << why.text;
        ImageFileStream stream(Path(c.name), 90);
        const cv::Mat other = image.clone();
        for (const int rows : c.steps) stream.Advance(image, rows);
        ASSERT_TRUE(stream.Finish(metadata, c.swapImage ? other : image, &why)) << why.text;
        EXPECT_EQ(ReadBytes(Path(c.name)), ReadBytes(whole));
    }
}

}  // namespace
}  // namespace veltane
