// SPDX-License-Identifier: GPL-3.0-or-later
// The image of a run: 16-bit files kept 16-bit and alpha kept around the 8-bit engine where the
// output allows, the same for every shell.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imageio/image_file.h"

namespace veltane {

struct RunImage {
    ImageMetadata metadata;
    cv::Mat bgr;    // the 8-bit BGR image the engine measures and filters
    cv::Mat deep;   // the file's 16-bit BGR or BGRA samples; empty for every other file
    cv::Mat alpha;  // an 8-bit file's alpha (one channel); empty when it has none

    // The same region of every plane.
    RunImage Region(const cv::Rect& rect) const;
};

// The planes of decoded BGR or BGRA samples, 8 or 16 bits: the rule LoadRunImage applies.
// False for any other type.
bool MakeRunImage(const cv::Mat& samples, RunImage& image);

// Loads a file; a PNG or TIFF with 16-bit colour samples keeps them in `deep`, an 8-bit file's
// alpha goes to `alpha`. `notices` receives what the load left out; `why` what failed, as
// LoadImageFile reports it.
bool LoadRunImage(const std::string& path, RunImage& image, Failure* why,
                  std::vector<std::string>* notices = nullptr);

// The result's pixels for the engine's 8-bit result `filtered` of `image`: with keepDeep and a
// 16-bit input, the input's 16-bit samples with the engine's correction carried over (alpha
// unchanged); else `filtered` with the input's alpha, reduced to 8 bits. False when `filtered`
// does not fit the image.
bool ResultPixels(const RunImage& image, const cv::Mat& filtered, bool keepDeep, cv::Mat& result);

// Saves the engine's 8-bit result `filtered` for `image`: 16-bit with the engine's correction
// carried over (alpha unchanged) when the input was 16-bit and the output format holds it,
// else `filtered` itself with the input's alpha where the format holds it. `warnings` receives
// one sentence when 16 bits were reduced to 8, and one for each thing the output could not hold.
// `stream`, when given, is the save of `path` that took the result's rows as they were made.
bool SaveRunResult(const RunImage& image, const cv::Mat& filtered, const std::string& path,
                   int quality, std::vector<std::string>& warnings, Failure* why,
                   ImageFileStream* stream = nullptr);

}  // namespace veltane
