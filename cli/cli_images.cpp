// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-cli's images: the 16-bit path on top of imageio and the engine's sample rule.
#include "cli/cli_images.h"

#include "engine/deep_samples.h"

namespace veltane {

bool LoadCliImage(const std::string& path, CliImage& image, std::string* reason) {
    cv::Mat loaded;
    if (!LoadDeepImageFile(image.metadata, loaded, path, reason)) return false;
    image.deep = IsDeepImage(loaded) ? loaded : cv::Mat();
    if (image.deep.empty())
        image.bgr = loaded;
    else
        MakeShallowImage(image.deep, image.bgr);
    return true;
}

bool SaveCliResult(const CliImage& image, const cv::Mat& filtered, const std::string& path,
                   int quality, std::vector<std::string>& warnings, std::string* reason) {
    warnings.clear();
    const SaveFormat format = SaveFormatForPath(path);
    if (image.deep.empty() || !SaveFormatHoldsDeep(format)) {
        if (!SaveImageFile(image.metadata, filtered, path, quality, reason, &warnings))
            return false;
        if (!image.deep.empty())
            warnings.insert(warnings.begin(),
                            std::string(SaveFormatName(format)) +
                                " cannot hold 16 bits per sample; the 8-bit result is written");
        return true;
    }
    cv::Mat result;
    if (!ApplyShallowCorrection(image.deep, filtered, result)) {
        if (reason) *reason = "the result does not fit the image";
        return false;
    }
    return SaveDeepImageFile(image.metadata, result, path, reason, &warnings);
}

}  // namespace veltane
