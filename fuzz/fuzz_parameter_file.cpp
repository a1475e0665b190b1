// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter file bytes -> ReadParameterFile -> filter a small image with the curves as read.
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/c_filter.h"
#include "engine/noise_params.h"
#include "fuzz/fuzz_support.h"
#include "store/parameter_file.h"

namespace {

// A crop of a real noisy photo: flat patches and edges both reach the level pass.
const cv::Mat& SmallImage() {
    static const cv::Mat image = [] {
        cv::Mat photo =
            cv::imread(VELTANE_TEST_DATA_DIR "/samples/chelsea_noisy.png", cv::IMREAD_COLOR);
        if (photo.empty()) {
            photo.create(64, 64, CV_8UC3);
            cv::randu(photo, 0, 256);
        }
        return photo(cv::Rect(0, 0, std::min(photo.cols, 24), std::min(photo.rows, 16))).clone();
    }();
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace veltane;
    const std::string path = fuzz::ScratchPath("params.txt");
    fuzz::WriteBytes(path, data, size);

    static const bool oneThread = [] {
        cv::setNumThreads(0);
        return true;
    }();
    (void)oneThread;
    NoiseParams params;  // built-in presets, no library file
    if (!ReadParameterFile(params, path)) fuzz::Fail("an existing parameter file did not open");

    const cv::Mat& input = SmallImage();
    cv::Mat output(input.size(), CV_8UC3, cv::Scalar::all(7));
    CFilter filter;
    filter.Denoise(input, output, &params, 0, true);

    // The program and the dialogs rebuild curves from whatever the block holds.
    params.BuildBandCurves();
    if (params.bandThreshold[3] != 0) fuzz::Fail("band 3 threshold not 0");
    return 0;
}
