// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and saving image files with their metadata; the one place library exceptions stop.
#include "imageio/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "engine/file_writer.h"
#include "engine/deep_samples.h"
#include "engine/large_images.h"
#include "imageio/gif_codec.h"
#include "imageio/image_metadata.h"
#include "imageio/image_probe.h"

namespace veltane {
namespace {

bool Fail(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

std::string SystemReason(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// Library exceptions end here as a false result with a reason.
template <class Body>
bool Guarded(std::string* reason, Body&& body) {
    try {
        return body();
    } catch (const Exiv2::AnyError& e) {
        return Fail(reason, std::string("metadata error: ") + e.what());
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) return Fail(reason, "not enough memory for this image");
        return Fail(reason, "image codec error: " + e.err);
    } catch (const std::bad_alloc&) {
        return Fail(reason, "not enough memory for this image");
    } catch (const std::exception& e) {
        return Fail(reason, e.what());
    }
}

std::string NotRegular(mode_t mode) {
    const char* kind = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a named pipe"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "not a file";
    return std::string("not a regular file (") + kind + ")";
}

// A pipe or device given as an image would block the open or the read: only regular files are
// read. The open does not wait (O_NONBLOCK) in case the path changed kind since the stat. The
// bytes land in a large-image block: a photograph's file is tens of megabytes read once.
bool ReadWholeFile(const std::string& path, cv::Mat& bytes, std::string* reason) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Fail(reason, SystemReason("cannot open", errno));
    if (!S_ISREG(st.st_mode)) return Fail(reason, NotRegular(st.st_mode));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Fail(reason, SystemReason("cannot open", errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(reason, NotRegular(st.st_mode));
    }
    if (st.st_size > INT_MAX) {
        ::close(fd);
        return Fail(reason, "file too large");
    }
    if (st.st_size > 0) bytes = LargeImage(1, static_cast<int>(st.st_size), CV_8U);
    std::size_t done = 0;
    while (done < bytes.total()) {
        const ssize_t n = ::read(fd, bytes.data + done, bytes.total() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return Fail(reason, SystemReason("cannot read", error));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

bool SizeAcceptable(std::int64_t width, std::int64_t height, std::string* reason) {
    if (width <= 0 || height <= 0) return Fail(reason, "image has zero width or height");
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        return Fail(reason, "image too large (" + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels)");
    return true;
}

std::string Dimensions(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// A progressive JPEG has about ten scans; libjpeg-turbo advises limiting them to a few hundred.
constexpr int kMaxJpegScans = 500;

// Below this much background a GIF's screen may be larger than its first frame: beyond it the
// decoder would fill memory with background the file never paints (a few bytes can announce
// a 65535 x 16384 screen).
constexpr std::int64_t kMaxGifBackground = std::int64_t{1} << 24;

// The GIF decoder allocates the logical screen: check it against the first frame, and the
// frame against what its compressed data can hold, before anything is decoded.
bool GifCanvasAcceptable(const ImageHeader& h, std::string* reason) {
    if (h.framePixelBound < 0) return true;  // no frame found: the decoder says why
    if (!SizeAcceptable(h.frameWidth, h.frameHeight, reason)) return false;
    if (h.frameWidth * h.frameHeight > h.framePixelBound)
        return Fail(reason, "corrupt GIF: too little image data for its " +
                                Dimensions(h.frameWidth, h.frameHeight) + " pixels");
    auto covered = [](std::int64_t start, std::int64_t length, std::int64_t screen) {
        return std::clamp<std::int64_t>(std::min(start + length, screen) - start, 0, screen);
    };
    const std::int64_t painted =
        covered(h.frameLeft, h.frameWidth, h.width) * covered(h.frameTop, h.frameHeight, h.height);
    if (h.width * h.height - painted > std::max(painted, kMaxGifBackground))
        return Fail(reason, "GIF screen of " + Dimensions(h.width, h.height) +
                                " pixels is mostly empty: its image covers " +
                                std::to_string(painted));
    return true;
}

// The decoded photograph is the run's biggest block, filled once: it goes on large-image storage.
cv::Mat Decode(const cv::Mat& buffer, int flags) {
    cv::Mat image;
    image.allocator = LargeImageAllocator();
    return cv::imdecode(buffer, flags, &image);
}

// A 16-bit colour PNG or TIFF decoded with its samples and alpha, else the 8-bit BGR decode.
cv::Mat DecodeBuffer(const cv::Mat& buffer, const ImageHeader& header, bool deep) {
    // A PNG gives its depth and colour type at bytes 24 and 25, so 8-bit and grey ones (a grey
    // one with a transparent level would decode as 4 channels) take the 8-bit decode alone.
    const unsigned char* bytes = buffer.ptr();
    // A TIFF of other depths (32-bit floats) would be decoded whole only to be thrown away.
    const bool maybeDeep =
        (header.kind == ImageKind::Tiff &&
         (header.tiffBitsPerSample == 16 || header.tiffBitsPerSample == 0)) ||
        (header.kind == ImageKind::Png && buffer.cols > 25 && bytes[24] == 16 && (bytes[25] & 2));
    if (deep && maybeDeep) {
        // A file this decode refuses may still decode as 8-bit BGR below.
        try {
            cv::Mat image = Decode(buffer, cv::IMREAD_UNCHANGED);  // applies no orientation
            if (IsDeepImage(image)) return image;
        } catch (const cv::Exception&) {}
    }
    return Decode(buffer, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

bool DecodePixels(cv::Mat& bytes, const ImageHeader& header, cv::Mat& image, std::string* reason,
                  bool deep = false) {
    if (header.kind == ImageKind::Gif) {
        std::string why;
        if (!DecodeGif(bytes.data, bytes.total(), image, why)) return Fail(reason, why);
        return true;
    }
    // OpenCV hands DICOM files to GDCM, whose reader asserts (aborting the process) on
    // malformed ones; DICOM is no photo format of ours, so it is refused by its signature.
    static constexpr unsigned char kDicom[4] = {'D', 'I', 'C', 'M'};
    if (bytes.total() >= 132 && std::memcmp(bytes.data + 128, kDicom, 4) == 0)
        return Fail(reason, "not an image file, or a format not supported");
    // libjpeg fills a cut-off scan with grey and reports success: refuse the file instead.
    if (header.kind == ImageKind::Jpeg && !header.jpegComplete)
        return Fail(reason, "truncated or corrupt JPEG file");
    // Each scan is a pass over the whole image: a few bytes each, thousands of them take minutes.
    if (header.kind == ImageKind::Jpeg && header.jpegScans > kMaxJpegScans)
        return Fail(reason, "JPEG of " + std::to_string(header.jpegScans) +
                                " scans refused: at most " + std::to_string(kMaxJpegScans) +
                                " expected");
    // OpenCV's TIFF reader turns the rows by the orientation tag even when told to ignore it;
    // the file is decoded as if the tag said "top left" and keeps its tag for the metadata.
    unsigned char orientation[2] = {};
    unsigned char* tag = header.tiffOrientationAt ? bytes.data + header.tiffOrientationAt : nullptr;
    if (tag) {
        std::memcpy(orientation, tag, 2);
        const bool little = bytes.data[0] == 'I';
        tag[0] = little ? 1 : 0;
        tag[1] = little ? 0 : 1;
    }
    image = DecodeBuffer(bytes, header, deep);
    if (tag) std::memcpy(tag, orientation, 2);
    if (image.empty()) {
        return Fail(reason, header.kind == ImageKind::Unknown
                                ? "not an image file, or a format not supported"
                                : "corrupt or truncated image file");
    }
    if (image.type() != CV_8UC3 && !(deep && IsDeepImage(image)))
        return Fail(reason, "decoder returned an unexpected pixel format");
    return true;
}

// Every image goes through the engine's one writer: encoded in full (pixels and metadata) in
// memory, then one atomic replace (or a write-through for a device or a FIFO).
bool WriteImageBytes(const std::string& path, const std::vector<unsigned char>& bytes,
                     std::string* reason) {
    std::string why;
    if (WriteFileAtomically(path, bytes.data(), bytes.size(), &why)) return true;
    return Fail(reason, why);
}

std::string LowerExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    std::string text = dot == std::string::npos ? path : path.substr(dot + 1);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// OpenCV's encoders append to the buffer as they go: room for the raw pixels up front spares
// the regrowth copies of tens of megabytes (uncompressed formats), and huge pages the faults.
bool Encode(const char* ext, const cv::Mat& image, std::vector<unsigned char>& file,
            const std::vector<int>& options) {
    file.clear();
    file.reserve(image.total() * image.elemSize() + (std::size_t(64) << 10));
    AdviseHugePages(file.data(), file.capacity());
    return cv::imencode(ext, image, file, options) && !file.empty();
}

bool EncodePixels(const cv::Mat& image, SaveFormat format, int quality,
                  std::vector<unsigned char>& file, std::string* reason) {
    std::vector<int> options;
    const char* ext = ".jpg";
    switch (format) {
        case SaveFormat::Gif: {
            std::string why;
            return EncodeGif(image, file, why) || Fail(reason, why);
        }
        case SaveFormat::Bmp:
            ext = ".bmp";
            break;
        case SaveFormat::Png:
            ext = ".png";
            break;
        case SaveFormat::Tiff:
            ext = ".tif";
            options = {cv::IMWRITE_TIFF_COMPRESSION, 1};  // none
            break;
        case SaveFormat::Jpeg:
            options = {cv::IMWRITE_JPEG_QUALITY, std::clamp(quality, 0, 100)};
            break;
    }
    if (!Encode(ext, image, file, options)) return Fail(reason, "encoding failed");
    return true;
}

bool CheckSavable(const cv::Mat& image, std::string* reason) {
    if (image.empty()) return Fail(reason, "no image to save");
    if (image.type() != CV_8UC3) return Fail(reason, "image is not 8-bit BGR");
    return true;
}

bool LoadFile(ImageMetadata& metadata, cv::Mat& image, const std::string& path, std::string* reason,
              bool deep) {
    metadata.ClearItems();
    metadata.sourcePath = path;
    cv::Mat bytes;
    // The file's buffer is the first large block: running out of memory there fails the load too.
    if (!Guarded(reason, [&] { return ReadWholeFile(path, bytes, reason); })) return false;
    if (bytes.empty()) return Fail(reason, "empty file");

    const ImageHeader header = ProbeImageHeader(bytes.data, bytes.total());
    if (header.sized && !SizeAcceptable(header.width, header.height, reason)) return false;
    if (header.kind == ImageKind::Gif && !GifCanvasAcceptable(header, reason)) return false;
    cv::Mat decoded;
    if (!Guarded(reason, [&] { return DecodePixels(bytes, header, decoded, reason, deep); }))
        return false;
    if (!SizeAcceptable(decoded.cols, decoded.rows, reason)) return false;

    // Metadata the library cannot parse is dropped; the pixels still load.
    ImageMetadata read;
    if (Guarded(nullptr, [&] {
            ReadMetadataItems(bytes.data, bytes.total(), read);
            return true;
        })) {
        metadata.bufferSize = read.bufferSize;
        metadata.itemCount = read.itemCount;
        metadata.items = std::move(read.items);
    }
    image = decoded;
    return true;
}

// Encodes, adds the metadata where the format carries it, and writes the file whole.
bool SavePixels(const ImageMetadata& metadata, const cv::Mat& image, const std::string& path,
                int quality, std::string* reason, std::vector<std::string>* warnings) {
    const SaveFormat format = SaveFormatForPath(path);
    std::vector<unsigned char> file;
    std::vector<std::string> notes;
    const bool encoded = Guarded(reason, [&] {
        if (!EncodePixels(image, format, quality, file, reason)) return false;
        if (!metadata.items) return true;
        // BMP and GIF carry no metadata (exiv2 cannot write them).
        if (format == SaveFormat::Bmp || format == SaveFormat::Gif) {
            notes.push_back(MetadataNotCarried(*metadata.items, SaveFormatName(format)));
            if (notes.back().empty()) notes.pop_back();
        } else {
            notes = WriteMetadataItems(*metadata.items, file);
        }
        return true;
    });
    if (!encoded || !WriteImageBytes(path, file, reason)) return false;
    if (warnings) *warnings = std::move(notes);
    return true;
}

}  // namespace

void ImageMetadata::ClearItems() {
    bufferSize = 0;
    itemCount = 0;
    items.reset();
}

bool LoadImageFile(ImageMetadata& metadata, cv::Mat& image, const std::string& path,
                   std::string* reason) {
    return LoadFile(metadata, image, path, reason, false);
}

bool LoadDeepImageFile(ImageMetadata& metadata, cv::Mat& image, const std::string& path,
                       std::string* reason) {
    return LoadFile(metadata, image, path, reason, true);
}

SaveFormat SaveFormatForPath(const std::string& path) {
    const std::string ext = LowerExtension(path);
    if (ext.find("bmp") != std::string::npos) return SaveFormat::Bmp;
    if (ext.find("gif") != std::string::npos) return SaveFormat::Gif;
    if (ext.find("png") != std::string::npos) return SaveFormat::Png;
    if (ext.find("tif") != std::string::npos) return SaveFormat::Tiff;
    return SaveFormat::Jpeg;
}

const char* SaveFormatSuffix(SaveFormat format) {
    switch (format) {
        case SaveFormat::Bmp:
            return "bmp";
        case SaveFormat::Tiff:
            return "tif";
        case SaveFormat::Png:
            return "png";
        case SaveFormat::Gif:
            return "gif";
        case SaveFormat::Jpeg:
            break;
    }
    return "jpg";
}

const char* SaveFormatName(SaveFormat format) {
    switch (format) {
        case SaveFormat::Bmp:
            return "BMP";
        case SaveFormat::Tiff:
            return "TIFF";
        case SaveFormat::Png:
            return "PNG";
        case SaveFormat::Gif:
            return "GIF";
        case SaveFormat::Jpeg:
            break;
    }
    return "JPEG";
}

bool SaveImageFile(const ImageMetadata& metadata, const cv::Mat& image, const std::string& path,
                   int quality, std::string* reason, std::vector<std::string>* warnings) {
    return CheckSavable(image, reason) &&
           SavePixels(metadata, image, path, quality, reason, warnings);
}

bool SaveFormatHoldsDeep(SaveFormat format) {
    return format == SaveFormat::Png || format == SaveFormat::Tiff;
}

bool SaveDeepImageFile(const ImageMetadata& metadata, const cv::Mat& image, const std::string& path,
                       std::string* reason, std::vector<std::string>* warnings) {
    if (!IsDeepImage(image)) return Fail(reason, "image is not 16-bit BGR or BGRA");
    if (!SaveFormatHoldsDeep(SaveFormatForPath(path)))
        return Fail(reason, "the format cannot hold 16-bit samples");
    return SavePixels(metadata, image, path, 100, reason, warnings);
}

bool WriteBatchImage(const cv::Mat& image, const std::string& path, std::string* reason) {
    if (!CheckSavable(image, reason)) return false;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return Fail(reason, "output name has no extension");
    const std::string ext = path.substr(dot);
    std::vector<unsigned char> file;
    const bool encoded = Guarded(reason, [&] {
        // OpenCV has no GIF encoder: a GIF input still gets its GIF result.
        if (LowerExtension(path) == "gif")
            return EncodePixels(image, SaveFormat::Gif, 0, file, reason);
        if (!cv::haveImageWriter(ext)) return Fail(reason, "no encoder for \"" + ext + "\"");
        return Encode(ext.c_str(), image, file, {}) || Fail(reason, "encoding failed");
    });
    return encoded && WriteImageBytes(path, file, reason);
}

}  // namespace veltane
