// SPDX-License-Identifier: GPL-3.0-or-later
// A file's colour description (HEIF/AVIF nclx, PNG cICP, sRGB, gAMA, cHRM) stated again by every
// save: an ICC profile, AVIF's nclx box, or a notice. Files made and read by libheif, libpng,
// exiv2 and lcms2 themselves.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <opencv2/core.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "imageio/exiv2_compat.h"
#include "imageio/image_file.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

using Xy = std::array<double, 8>;  // white, red, green, blue
constexpr Xy kP3{0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
constexpr Xy kSrgb{0.3127, 0.3290, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060};

struct Nclx {
    int primaries, transfer, matrix;
};

cv::Mat Gradient() {
    cv::Mat m(24, 32, CV_8UC3);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(40 + 5 * x), static_cast<uchar>(60 + 6 * y), 150);
    return m;
}

heif_error Append(heif_context*, const void* data, size_t size, void* out) {
    auto* file = static_cast<std::vector<unsigned char>*>(out);
    file->insert(file->end(), static_cast<const unsigned char*>(data),
                 static_cast<const unsigned char*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// A HEIC or AVIF written by libheif with `nclx` as its colour box; empty when this libheif has
// no encoder for the format.
std::vector<unsigned char> HeifWith(heif_compression_format format, Nclx codes) {
    static const bool initialised = heif_init(nullptr).code == heif_error_Ok;
    EXPECT_TRUE(initialised);
    std::vector<unsigned char> file;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, format, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return file;
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    const cv::Mat bgr = Gradient();
    heif_image* image = nullptr;
    heif_image_create(bgr.cols, bgr.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, bgr.cols, bgr.rows, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            for (int c = 0; c < 3; ++c)
                plane[y * stride + 3 * x + c] = bgr.at<cv::Vec3b>(y, x)[2 - c];
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    heif_nclx_color_profile_set_color_primaries(nclx, static_cast<uint16_t>(codes.primaries));
    heif_nclx_color_profile_set_transfer_characteristics(nclx,
                                                         static_cast<uint16_t>(codes.transfer));
    heif_nclx_color_profile_set_matrix_coefficients(nclx, static_cast<uint16_t>(codes.matrix));
    heif_image_set_nclx_color_profile(image, nclx);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->output_nclx_profile = nclx;
    // libheif leaves the box out of 8-bit HEVC files unless told otherwise; phones write it.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    EXPECT_EQ(heif_context_encode_image(context, image, encoder, options, nullptr).code,
              heif_error_Ok);
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(nclx);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_writer writer{1, Append};
    EXPECT_EQ(heif_context_write(context, &writer, &file).code, heif_error_Ok);
    heif_context_free(context);
    return file;
}

// The primary image's nclx box, read back by libheif.
std::optional<Nclx> NclxOfFile(const std::string& path) {
    heif_context* context = heif_context_alloc();
    std::optional<Nclx> codes;
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok)
            codes = Nclx{nclx->color_primaries, nclx->transfer_characteristics,
                         nclx->matrix_coefficients};
        heif_nclx_color_profile_free(nclx);
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    return codes;
}

// A PNG written by libpng with the colour chunks asked for.
struct PngChunks {
    std::optional<Xy> chrm = {};
    std::optional<double> gamma = {};  // the file's gAMA value: 1/2.2 for sRGB-like encoding
    bool srgb = false;
    std::optional<std::array<unsigned char, 4>> cicp = {};
    std::vector<unsigned char> icc = {};
};

void WritePng(const std::string& path, const PngChunks& chunks) {
    const cv::Mat bgr = Gradient();
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_IHDR(png, info, bgr.cols, bgr.rows, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (chunks.chrm) {
        const Xy& c = *chunks.chrm;
        png_set_cHRM(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
    if (chunks.gamma) png_set_gAMA(png, info, *chunks.gamma);
    if (chunks.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (!chunks.icc.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, chunks.icc.data(),
                     static_cast<png_uint_32>(chunks.icc.size()));
    png_unknown_chunk cicp{};
    if (chunks.cicp) {
        std::memcpy(cicp.name, "cICP", 5);
        cicp.data = const_cast<png_byte*>(chunks.cicp->data());
        cicp.size = 4;
        cicp.location = PNG_HAVE_IHDR;
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS,
                                    reinterpret_cast<png_const_bytep>("cICP"), 1);
        png_set_unknown_chunks(png, info, &cicp, 1);
    }
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < bgr.rows; ++y) png_write_row(png, const_cast<png_bytep>(bgr.ptr(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

std::vector<unsigned char> SrgbIcc() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(srgb, nullptr, &size);
    std::vector<unsigned char> icc(size);
    cmsSaveProfileToMem(srgb, icc.data(), &size);
    cmsCloseProfile(srgb);
    return icc;
}

// The ICC profile of a JPEG, PNG, TIFF or WebP, as exiv2 reads it; empty when there is none.
std::vector<unsigned char> IccOfFile(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    if (!image->iccProfileDefined()) return {};
    return exiv::IccOf(*image);
}

// What a profile states: its white and primaries in their own light (its D50 colorants taken
// back through its chromatic adaptation), and the red curve at mid-level.
struct Stated {
    Xy xy{};
    double midLevel = 0;
};

std::optional<Stated> Read(const std::vector<unsigned char>& icc) {
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!profile) return std::nullopt;
    // The adaptation matrix, row by row; without one the colorants are in their own light.
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (const auto* chad =
            static_cast<const cmsFloat64Number*>(cmsReadTag(profile, cmsSigChromaticAdaptationTag)))
        std::copy(chad, chad + 9, m.begin());
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    const std::array<double, 9> back{
        (m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
        (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
        (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
        (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
        (m[0] * m[4] - m[1] * m[3]) / det};
    Stated stated;
    auto xyOf = [&](const cmsCIEXYZ& d50, double* out) {
        const double v[3] = {d50.X, d50.Y, d50.Z};
        double native[3];
        for (int r = 0; r < 3; ++r)
            native[r] = back[3 * r] * v[0] + back[3 * r + 1] * v[1] + back[3 * r + 2] * v[2];
        const double sum = native[0] + native[1] + native[2];
        out[0] = native[0] / sum;
        out[1] = native[1] / sum;
    };
    xyOf(*cmsD50_XYZ(), &stated.xy[0]);
    const cmsTagSignature colorants[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                         cmsSigBlueColorantTag};
    for (int i = 0; i < 3; ++i) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[i]));
        if (!xyz) {
            cmsCloseProfile(profile);
            return std::nullopt;
        }
        xyOf(*xyz, &stated.xy[2 + 2 * i]);
    }
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag));
    stated.midLevel = curve ? cmsEvalToneCurveFloat(curve, 0.5f) : -1;
    cmsCloseProfile(profile);
    return stated;
}

void ExpectStates(const std::vector<unsigned char>& icc, const Xy& xy, double midLevel,
                  const std::string& what) {
    const std::optional<Stated> stated = Read(icc);
    ASSERT_TRUE(stated) << what << ": no readable RGB matrix profile";
    for (std::size_t i = 0; i < xy.size(); ++i)
        EXPECT_NEAR(stated->xy[i], xy[i], 0.002) << what << " chromaticity " << i;
    EXPECT_NEAR(stated->midLevel, midLevel, 0.003) << what << " curve at 0.5";
}

bool Mentions(const std::vector<std::string>& notices, const std::string& text) {
    for (const std::string& n : notices)
        if (n.find(text) != std::string::npos) return true;
    return false;
}

const double kSrgbMid = std::pow((0.5 + 0.055) / 1.055, 2.4);

class ColourDescriptionTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "veltane-colour-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    void Write(const std::string& path, const std::vector<unsigned char>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    // Loads `input` and saves it as `name`, the notices of both in `notices`.
    void Resave(const std::string& input, const std::string& name,
                std::vector<std::string>& notices) {
        ImageMetadata metadata;
        cv::Mat image;
        Failure why;
        std::vector<std::string> read, written;
        ASSERT_TRUE(LoadImageFile(metadata, image, input, &why, &read)) << why.text;
        ASSERT_TRUE(SaveImageFile(metadata, image, Path(name), 100, &why, &written))
            << name << ": " << why.text;
        notices = read;
        notices.insert(notices.end(), written.begin(), written.end());
    }

    fs::path dir;
};

// The Android case: Display P3 in an nclx box, from HEIC and from AVIF, into every format.
TEST_F(ColourDescriptionTest, NclxDisplayP3IsStatedByEverySave) {
    for (const auto& [format, suffix] :
         {std::pair{heif_compression_HEVC, "heic"}, std::pair{heif_compression_AV1, "avif"}}) {
        const std::vector<unsigned char> file = HeifWith(format, Nclx{12, 13, 6});
        if (file.empty()) {
            std::printf("no %s encoder in this libheif: that input is skipped\n", suffix);
            continue;
        }
        const std::string input = Path(std::string("p3.") + suffix);
        Write(input, file);
        for (const char* out : {"jpg", "png", "tif", "webp", "avif", "bmp", "gif"}) {
            const std::string name = std::string(suffix) + "-out." + out;
            SCOPED_TRACE(name);
            std::vector<std::string> notices;
            Resave(input, name, notices);
            const std::string ext = out;
            if (ext == "avif") {
                const std::optional<Nclx> nclx = NclxOfFile(Path(name));
                ASSERT_TRUE(nclx);
                EXPECT_EQ(nclx->primaries, 12);
                EXPECT_EQ(nclx->transfer, 13);
                EXPECT_EQ(nclx->matrix, 6);
                // The matrix named is the one the samples were made with.
                ImageMetadata metadata;
                cv::Mat back, source;
                ASSERT_TRUE(LoadImageFile(metadata, back, Path(name)));
                ASSERT_TRUE(LoadImageFile(metadata, source, input));
                EXPECT_GT(cv::PSNR(back, source), 35);
            } else if (ext == "bmp" || ext == "gif") {
                const std::string kind = ext == "bmp" ? "BMP" : "GIF";
                EXPECT_TRUE(Mentions(notices, "colour description left out: " + kind +
                                                  " files cannot hold metadata"))
                    << testing::PrintToString(notices);
                continue;
            } else {
                ExpectStates(IccOfFile(Path(name)), kP3, kSrgbMid, name);
            }
            EXPECT_FALSE(Mentions(notices, "colour")) << testing::PrintToString(notices);
        }
    }
}

// What each transfer becomes outside AVIF: a curve, nothing at all for sRGB, or a notice.
TEST_F(ColourDescriptionTest, EachTransferGetsItsCurveOrANotice) {
    struct Case {
        Nclx codes;
        std::optional<Xy> primaries;  // nullopt: no profile expected
        double midLevel;
        const char* notice;  // expected in the JPEG save's notices; null: none about colour
    };
    const Case cases[] = {
        {{1, 13, 6}, std::nullopt, 0, nullptr},          // sRGB itself
        {{2, 2, 6}, std::nullopt, 0, nullptr},           // nothing stated
        {{12, 2, 6}, kP3, kSrgbMid, nullptr},            // P3, curve unspecified
        {{1, 8, 6}, kSrgb, 0.5, nullptr},                // linear
        {{12, 4, 6}, kP3, std::pow(0.5, 2.2), nullptr},  // gamma 2.2
        {{9, 1, 9},
         Xy{0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046},
         std::pow((0.5 + 0.099) / 1.099, 1 / 0.45),
         nullptr},  // BT.2020, BT.709 curve
        {{9, 16, 9}, std::nullopt, 0, "colour description left out: its PQ transfer"},
        {{9, 18, 9}, std::nullopt, 0, "colour description left out: its HLG transfer"},
    };
    for (const Case& c : cases) {
        const std::string label =
            std::to_string(c.codes.primaries) + "-" + std::to_string(c.codes.transfer);
        SCOPED_TRACE(label);
        const std::vector<unsigned char> file = HeifWith(heif_compression_HEVC, c.codes);
        ASSERT_FALSE(file.empty());
        const std::string input = Path(label + ".heic");
        Write(input, file);
        std::vector<std::string> notices;
        Resave(input, label + ".jpg", notices);
        const std::vector<unsigned char> icc = IccOfFile(Path(label + ".jpg"));
        if (c.primaries)
            ExpectStates(icc, *c.primaries, c.midLevel, label);
        else
            EXPECT_TRUE(icc.empty());
        if (c.notice)
            EXPECT_TRUE(Mentions(notices, c.notice)) << testing::PrintToString(notices);
        else
            EXPECT_FALSE(Mentions(notices, "colour")) << testing::PrintToString(notices);
        // AVIF's box holds every one of them as the file said it.
        const bool stated = c.codes.primaries != 2 || c.codes.transfer != 2;
        if (!stated || HeifWith(heif_compression_AV1, c.codes).empty()) continue;
        Resave(input, label + ".avif", notices);
        const std::optional<Nclx> nclx = NclxOfFile(Path(label + ".avif"));
        ASSERT_TRUE(nclx);
        EXPECT_EQ(nclx->primaries, c.codes.primaries);
        EXPECT_EQ(nclx->transfer, c.codes.transfer);
        EXPECT_FALSE(Mentions(notices, "colour")) << testing::PrintToString(notices);
    }
}

// PNG's own chunks: cHRM with gAMA, cICP, sRGB; a profile outranks the older chunks.
TEST_F(ColourDescriptionTest, PngColourChunksBecomeAProfile) {
    const std::vector<unsigned char> srgbIcc = SrgbIcc();
    struct Case {
        const char* name;
        PngChunks chunks;
        std::optional<Xy> primaries;  // nullopt: the output's profile is the input's, if any
        double midLevel;
    };
    const Case cases[] = {
        {"chrm-gama", {.chrm = kP3, .gamma = 1 / 1.8}, kP3, std::pow(0.5, 1.8)},
        {"gama-linear", {.gamma = 1.0}, kSrgb, 0.5},
        {"cicp-p3", {.cicp = std::array<unsigned char, 4>{12, 13, 0, 1}}, kP3, kSrgbMid},
        {"srgb", {.chrm = kSrgb, .gamma = 1 / 2.2, .srgb = true}, std::nullopt, 0},
        {"srgb-like", {.chrm = kSrgb, .gamma = 0.45455}, std::nullopt, 0},
        {"iccp-wins", {.chrm = kP3, .gamma = 1.0, .icc = srgbIcc}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = Path(std::string(c.name) + ".png");
        WritePng(input, c.chunks);
        for (const char* out : {".tif", ".webp"}) {
            const std::string name = std::string(c.name) + out;
            std::vector<std::string> notices;
            Resave(input, name, notices);
            const std::vector<unsigned char> icc = IccOfFile(Path(name));
            if (c.primaries)
                ExpectStates(icc, *c.primaries, c.midLevel, name);
            else
                EXPECT_EQ(icc, c.chunks.icc) << name;
            EXPECT_FALSE(Mentions(notices, "colour")) << testing::PrintToString(notices);
        }
    }
}

}  // namespace
}  // namespace veltane
