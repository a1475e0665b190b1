// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the small seed corpora of the fuzz targets from the repository's sample photo and
// shared parameter files: make_seeds SAMPLE_JPEG PARAMS_FILE OUT_DIR.
#include <cstdio>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/noise_params.h"
#include "imageio/image_file.h"
#include "store/parameter_file.h"
#include "store/preset_file.h"

namespace {

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace veltane;
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_seeds SAMPLE_JPEG PARAMS_FILE OUT_DIR\n");
        return 1;
    }
    const std::string out = argv[3];
    bool ok = true;

    // Images: a 16 x 12 crop of the sample in every format, with its Exif, IPTC and XMP.
    ImageMetadata metadata;
    cv::Mat photo;
    Failure why;
    if (!LoadImageFile(metadata, photo, argv[1], &why)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], why.text.c_str());
        return 1;
    }
    const cv::Mat crop = photo(cv::Rect(200, 150, 16, 12)).clone();
    for (const char* ext : {"jpg", "png", "tif", "bmp", "gif", "webp", "avif"})
        ok &= SaveImageFile(metadata, crop, out + "/image/seed." + ext, 80, &why);
    // Alpha in every format that holds it.
    cv::Mat alpha;
    cv::cvtColor(crop, alpha, cv::COLOR_BGR2BGRA);
    for (const char* ext : {"png", "tif", "webp"})
        ok &= SaveImageFile(metadata, alpha, out + "/image/seed_alpha." + ext, 80, &why);
    // 16-bit colour, with alpha in the TIFF, for the 16-bit reader.
    cv::Mat deep, deepAlpha;
    crop.convertTo(deep, CV_16U, 257.0);
    cv::cvtColor(deep, deepAlpha, cv::COLOR_BGR2BGRA);
    ok &= SaveDeepImageFile(metadata, deep, out + "/image/seed16.png", &why);
    ok &= SaveDeepImageFile(metadata, deepAlpha, out + "/image/seed16a.tif", &why);

    // Parameter files: one as the estimator writes it, one cut short, one with odd numbers.
    NoiseParams params;
    ok &= ReadParameterFile(params, argv[2]);
    ok &= WriteParameterFile(params, out + "/params/estimated.txt");
    ok &= WriteText(out + "/params/short.txt", "0.5 0.25 0.125 0.0625\n1 1 1 1\n1e3 -2 0x1p3\n");
    ok &= WriteText(out + "/params/special.txt",
                    "nan inf -inf 1e308 1e-320 -0\n2147483647 -2147483648 99999999999\n");

    // Preset files: the built-ins, and a table with blank names, long lines and missing integers.
    PresetTable presets;
    presets.LoadBuiltIns();
    ok &= WritePresetFile(presets, out + "/presets/builtins.vtp");
    ok &= WriteText(out + "/presets/odd.vtp",
                    "\r\n1 2 3\r\nname\n-5 x 7 8 9 10 11 12 13 14 15 16\r\n" +
                        std::string(520, 'n') + " 4 5\n\n");
    if (!ok) std::fprintf(stderr, "a seed could not be written: %s\n", why.text.c_str());
    return ok ? 0 : 1;
}
