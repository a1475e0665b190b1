// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes under every extension -> LoadImageFile and LoadDeepImageFile; what loads is
// saved in the same format with its metadata and must load again.
#include <cstdint>

#include "engine/deep_samples.h"

#include "imageio/image_file.h"
#include "fuzz/fuzz_support.h"

namespace {

// The extensions Veltane reads, one it refuses, and none at all.
constexpr const char* kExtensions[] = {".jpg",  ".jpeg", ".jpe",  ".png",  ".gif", ".bmp", ".tif",
                                       ".tiff", ".webp", ".heic", ".avif", ".pnm", ".JPG", ""};
constexpr size_t kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];
// Saving is slow; only small images take the round trip.
constexpr int kMaxRoundTripPixels = 64 * 64;

// The 16-bit reader on the same file: 8-bit or 16-bit BGR(A); whatever the 8-bit reader
// loads it loads too; small 16-bit images saved as PNG come back bit for bit.
void CheckDeepLoad(const std::string& path, bool eightBitLoaded) {
    using namespace veltane;
    ImageMetadata metadata;
    cv::Mat image;
    Failure why;
    if (!LoadDeepImageFile(metadata, image, path, &why)) {
        if (eightBitLoaded)
            fuzz::Fail(("16-bit reader refused what the 8-bit one read: " + why.text).c_str());
        if (!image.empty() || why.text.empty())
            fuzz::Fail("a failed 16-bit load changed the image or gave no reason");
        return;
    }
    if (image.type() == CV_8UC3 || image.type() == CV_8UC4) return;
    if (!IsDeepImage(image)) fuzz::Fail("16-bit reader gave another pixel format");
    if (image.total() > static_cast<size_t>(kMaxRoundTripPixels)) return;
    const std::string saved = fuzz::ScratchPath("saved16.png");
    if (!SaveDeepImageFile(metadata, image, saved, &why))
        fuzz::Fail(("16-bit save failed: " + why.text).c_str());
    cv::Mat reloaded;
    if (!LoadDeepImageFile(metadata, reloaded, saved, &why) || reloaded.type() != image.type() ||
        cv::norm(reloaded, image, cv::NORM_INF) != 0)
        fuzz::Fail("16-bit PNG did not come back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace veltane;
    // The extension does not depend on the content, so the fuzzer's mutations keep it.
    size_t sum = 0;
    for (size_t i = 0; i < size && i < 4; ++i) sum += data[i];
    const std::string ext = kExtensions[(size + sum) % kExtensionCount];
    const std::string path = fuzz::ScratchPath("input" + ext);
    fuzz::WriteBytes(path, data, size);

    ImageMetadata metadata;
    cv::Mat image;
    Failure why;
    const bool loaded = LoadImageFile(metadata, image, path, &why);
    CheckDeepLoad(path, loaded);
    if (!loaded) {
        if (!image.empty()) fuzz::Fail("a failed load changed the image");
        if (why.text.empty() || why.Ok()) fuzz::Fail("a failed load gave no reason or no kind");
        return 0;
    }
    if (image.empty() || image.type() != CV_8UC3) fuzz::Fail("loaded image is not 8-bit BGR");
    if (metadata.sourcePath != path) fuzz::Fail("sourcePath not set");
    if (image.total() > static_cast<size_t>(kMaxRoundTripPixels)) return 0;

    // A format read but not written (HEIC) saves as JPEG, as its result name does.
    const std::string saved = fuzz::ScratchPath(
        "saved" + (ext.empty() || !WritableExtension("x" + ext) ? std::string(".jpg") : ext));
    if (!SaveImageFile(metadata, image, saved, 90, &why))
        fuzz::Fail(("save failed: " + why.text).c_str());
    ImageMetadata again;
    cv::Mat reloaded;
    if (!LoadImageFile(again, reloaded, saved, &why))
        fuzz::Fail(("reload failed: " + why.text).c_str());
    // An AVIF holds its pixels turned upright by the input's Exif orientation.
    const int orientation = ImageOrientation(metadata);
    const bool turned = SaveFormatForPath(saved) == ImageFormat::Avif && orientation >= 5;
    const cv::Size expected = turned ? cv::Size(image.rows, image.cols) : image.size();
    if (reloaded.size() != expected) fuzz::Fail("saved image has another size");
    return 0;
}
