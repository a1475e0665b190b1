// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-cli's images: the 16-bit path and alpha on top of imageio and the engine's sample rule.
#include "pipeline/run_image.h"

#include <opencv2/core.hpp>

#include "engine/deep_samples.h"
#include "engine/large_images.h"

namespace veltane {
namespace {

// The colour of `bgr` with `alpha` as the fourth channel.
cv::Mat WithAlpha(const cv::Mat& bgr, const cv::Mat& alpha) {
    cv::Mat bgra = LargeImage(bgr.rows, bgr.cols, CV_MAKETYPE(bgr.depth(), 4));
    const cv::Mat planes[] = {bgr, alpha};
    static constexpr int kFromTo[] = {0, 0, 1, 1, 2, 2, 3, 3};
    cv::mixChannels(planes, 2, &bgra, 1, kFromTo, 4);
    return bgra;
}

// A 16-bit file's alpha as 8 bits, the engine's reduction of any sample.
cv::Mat ShallowAlpha(const cv::Mat& deep) {
    cv::Mat alpha16, alpha(deep.rows, deep.cols, CV_8UC1);
    cv::extractChannel(deep, alpha16, 3);
    for (int y = 0; y < deep.rows; ++y) {
        const auto* in = alpha16.ptr<std::uint16_t>(y);
        auto* out = alpha.ptr<std::uint8_t>(y);
        for (int x = 0; x < deep.cols; ++x) out[x] = ShallowSample(in[x]);
    }
    return alpha;
}

}  // namespace

RunImage RunImage::Region(const cv::Rect& rect) const {
    return {metadata, bgr(rect), deep.empty() ? cv::Mat() : deep(rect).clone(),
            alpha.empty() ? cv::Mat() : alpha(rect).clone()};
}

bool MakeRunImage(const cv::Mat& loaded, RunImage& image) {
    image.deep = IsDeepImage(loaded) ? loaded : cv::Mat();
    image.alpha = cv::Mat();
    if (!image.deep.empty()) return MakeShallowImage(image.deep, image.bgr);
    if (loaded.depth() != CV_8U || (loaded.channels() != 3 && loaded.channels() != 4)) return false;
    if (loaded.channels() == 4) {
        image.bgr = LargeImage(loaded.rows, loaded.cols, CV_8UC3);
        image.alpha.create(loaded.rows, loaded.cols, CV_8UC1);
        cv::Mat planes[] = {image.bgr, image.alpha};
        static constexpr int kFromTo[] = {0, 0, 1, 1, 2, 2, 3, 3};
        cv::mixChannels(&loaded, 1, planes, 2, kFromTo, 4);
    } else {
        image.bgr = loaded;
    }
    return true;
}

bool LoadRunImage(const std::string& path, RunImage& image, Failure* why,
                  std::vector<std::string>* notices) {
    cv::Mat loaded;
    if (!LoadDeepImageFile(image.metadata, loaded, path, why, notices)) return false;
    if (MakeRunImage(loaded, image)) return true;
    return Fail(why, FailureKind::Unsupported,
                "the decoded image is neither 8-bit nor 16-bit colour");
}

bool ResultPixels(const RunImage& image, const cv::Mat& filtered, bool keepDeep, cv::Mat& result) {
    if (image.deep.empty() || !keepDeep) {
        result = filtered;
        if (!image.alpha.empty())
            result = WithAlpha(filtered, image.alpha);
        else if (!image.deep.empty() && image.deep.channels() == 4)
            result = WithAlpha(filtered, ShallowAlpha(image.deep));
        return true;
    }
    return ApplyShallowCorrection(image.deep, filtered, result);
}

bool SaveRunResult(const RunImage& image, const cv::Mat& filtered, const std::string& path,
                   int quality, std::vector<std::string>& warnings, Failure* why,
                   ImageFileStream* stream) {
    warnings.clear();
    const SaveFormat format = SaveFormatForPath(path);
    const bool deep = !image.deep.empty() && SaveFormatHoldsDeep(format);
    cv::Mat result;
    if (!ResultPixels(image, filtered, deep, result))
        return Fail(why, FailureKind::BadInput, "the result does not fit the image");
    if (deep) return SaveDeepImageFile(image.metadata, result, path, why, &warnings);
    if (!(stream ? stream->Finish(image.metadata, result, why, &warnings)
                 : SaveImageFile(image.metadata, result, path, quality, why, &warnings)))
        return false;
    if (!image.deep.empty())
        warnings.insert(warnings.begin(),
                        std::string(SaveFormatName(format)) +
                            " cannot hold 16 bits per sample; the 8-bit result is written");
    return true;
}

}  // namespace veltane
