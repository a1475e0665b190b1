// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and saving image files with their metadata; the one place library exceptions stop.
#include "imageio/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "store/file_writer.h"
#include "engine/deep_samples.h"
#include "engine/large_images.h"
#include "imageio/codecs.h"
#include "imageio/gif_codec.h"
#include "imageio/image_metadata.h"
#include "imageio/image_probe.h"

namespace veltane {
namespace {

bool FailIo(Failure* why, const char* what, int error) {
    return Fail(why, FailureKind::Io, std::string(what) + ": " + std::strerror(error), error);
}

// Library exceptions end here as a false result with a reason.
template <class Body>
bool Guarded(Failure* why, Body&& body) {
    try {
        return body();
    } catch (const exiv::AnyError& e) {
        return Fail(why, FailureKind::BadInput, std::string("metadata error: ") + e.what());
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) return Fail(why, FailureKind::NoMemory, kNoMemoryReason);
        return Fail(why, FailureKind::BadInput, "image codec error: " + e.err);
    } catch (const std::bad_alloc&) {
        return Fail(why, FailureKind::NoMemory, kNoMemoryReason);
    } catch (const std::exception& e) {
        return Fail(why, FailureKind::BadInput, e.what());
    }
}

bool NotRegular(Failure* why, mode_t mode) {
    const char* kind = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a named pipe"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "not a file";
    return Fail(why, FailureKind::Io, std::string("not a regular file (") + kind + ")",
                S_ISDIR(mode) ? EISDIR : 0);
}

// A pipe or device given as an image would block the open or the read: only regular files are
// read. The open does not wait (O_NONBLOCK) in case the path changed kind since the stat. The
// bytes land in a large-image block: a photograph's file is tens of megabytes read once.
bool ReadWholeFile(const std::string& path, cv::Mat& bytes, Failure* why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FailIo(why, "cannot open", errno);
    if (!S_ISREG(st.st_mode)) return NotRegular(why, st.st_mode);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return FailIo(why, "cannot open", errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return NotRegular(why, st.st_mode);
    }
    if (st.st_size > INT_MAX) {
        ::close(fd);
        return Fail(why, FailureKind::BadInput, "file too large");
    }
    if (st.st_size > 0) bytes = LargeImage(1, static_cast<int>(st.st_size), CV_8U);
    std::size_t done = 0;
    while (done < bytes.total()) {
        const ssize_t n = ::read(fd, bytes.data + done, bytes.total() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return FailIo(why, "cannot read", error);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

bool SizeAcceptable(std::int64_t width, std::int64_t height, Failure* why) {
    Failure failed;
    return DecodeSizeAcceptable(width, height, failed) || Fail(why, std::move(failed));
}

// A progressive JPEG has about ten scans; libjpeg-turbo advises limiting them to a few hundred.
constexpr int kMaxJpegScans = 500;

// The GIF decoder allocates the logical screen: check it against the first frame, and the
// frame against what its compressed data can hold, before anything is decoded.
bool GifCanvasAcceptable(const ImageHeader& h, Failure* why) {
    if (h.framePixelBound < 0) return true;  // no frame found: the decoder says why
    if (!SizeAcceptable(h.frameWidth, h.frameHeight, why)) return false;
    auto covered = [](std::int64_t start, std::int64_t length, std::int64_t screen) {
        return std::clamp<std::int64_t>(std::min(start + length, screen) - start, 0, screen);
    };
    const std::int64_t painted =
        covered(h.frameLeft, h.frameWidth, h.width) * covered(h.frameTop, h.frameHeight, h.height);
    Failure failed;
    return (DataCanHold("GIF", h.frameWidth, h.frameHeight, h.framePixelBound, failed) &&
            CanvasAcceptable("GIF screen", "image", h.width, h.height, painted, failed)) ||
           Fail(why, std::move(failed));
}

// A format the probe knows but no decoder reads is this build's limit; bytes it does not know
// are no image at all.
bool NoDecoder(const ImageHeader& header, Failure* why) {
    if (header.formatName)
        return Fail(why, FailureKind::Unsupported,
                    std::string("unsupported format: ") + header.formatName + " (Veltane reads " +
                        SuffixList(false) + ")");
    return Fail(why, FailureKind::BadInput, "not an image file, or a format not supported");
}

bool DecodePixels(const cv::Mat& bytes, const ImageHeader& header, bool deep, DecodedImage& decoded,
                  Failure* why) {
    // libjpeg fills a cut-off scan with grey and reports success: refuse the file instead.
    if (header.kind == ImageKind::Jpeg && !header.jpegComplete)
        return Fail(why, FailureKind::BadInput, "truncated or corrupt JPEG file");
    // Each scan is a pass over the whole image: a few bytes each, thousands of them take minutes.
    if (header.kind == ImageKind::Jpeg && header.jpegScans > kMaxJpegScans)
        return Fail(why, FailureKind::BadInput,
                    "JPEG of " + std::to_string(header.jpegScans) + " scans refused: at most " +
                        std::to_string(kMaxJpegScans) + " expected");
    const FormatTraits* format = TraitsOfKind(header.kind);
    if (!format) return NoDecoder(header, why);
    DecodeOptions options;
    options.deep = deep;
    if (Failure failed; !format->decode(bytes.data, bytes.total(), options, decoded, failed))
        return Fail(why, std::move(failed));
    const int type = decoded.pixels.type();
    if (type != CV_8UC3 && type != CV_8UC4 && !IsDeepImage(decoded.pixels))
        return Fail(why, FailureKind::Unsupported, "decoder returned an unexpected pixel format");
    return true;
}

const char* KindName(ImageKind kind) {
    switch (kind) {
        case ImageKind::Tiff:
            return "TIFF file";
        case ImageKind::Gif:
        case ImageKind::WebP:
        case ImageKind::Png:
            return "animation";
        default:
            return "file";
    }
}

// Every image goes through the engine's one writer: encoded in full (pixels and metadata) in
// memory, then one atomic replace (or a write-through for a device or a FIFO).
bool WriteImageBytes(const std::string& path, const std::vector<unsigned char>& bytes,
                     Failure* why) {
    return WriteFileAtomically(path, bytes.data(), bytes.size(), why);
}

bool EncodePixels(const cv::Mat& image, ImageFormat format, const EncodeOptions& options,
                  std::vector<unsigned char>& file, Failure* why) {
    const Encoder encode = TraitsOf(format).encode;
    if (!encode)
        return Fail(why, FailureKind::Unsupported,
                    std::string(SaveFormatName(format)) +
                        " files cannot be written (Veltane writes " + SuffixList(true) + ")");
    Failure failed;
    return encode(image, options, file, failed) || Fail(why, std::move(failed));
}

bool SavableImage(const cv::Mat& image, Failure* why) {
    if (image.empty()) return Fail(why, FailureKind::BadInput, "no image to save");
    if (image.type() != CV_8UC3 && image.type() != CV_8UC4)
        return Fail(why, FailureKind::Unsupported, "image is not 8-bit BGR");
    return true;
}

bool NotDeep(Failure* why) {
    return Fail(why, FailureKind::Unsupported, "the format cannot hold 16-bit samples");
}

// The colour of a BGRA image, for a format without alpha.
cv::Mat WithoutAlpha(const cv::Mat& image) {
    if (image.channels() != 4) return image;
    cv::Mat colour = LargeImage(image.rows, image.cols, CV_MAKETYPE(image.depth(), 3));
    cv::cvtColor(image, colour, cv::COLOR_BGRA2BGR);
    return colour;
}

bool LoadFile(ImageMetadata& metadata, cv::Mat& image, const std::string& path, Failure* why,
              std::vector<std::string>* notices, bool deep) {
    metadata.ClearItems();
    metadata.sourcePath = path;
    cv::Mat bytes;
    // The file's buffer is the first large block: running out of memory there fails the load too.
    if (!Guarded(why, [&] { return ReadWholeFile(path, bytes, why); })) return false;
    if (bytes.empty()) return Fail(why, FailureKind::BadInput, "empty file");

    const ImageHeader header = ProbeImageHeader(bytes.data, bytes.total());
    if (header.sized && !SizeAcceptable(header.width, header.height, why)) return false;
    if (header.kind == ImageKind::Gif && !GifCanvasAcceptable(header, why)) return false;
    DecodedImage decoded;
    if (!Guarded(why, [&] { return DecodePixels(bytes, header, deep, decoded, why); }))
        return false;
    if (!SizeAcceptable(decoded.pixels.cols, decoded.pixels.rows, why)) return false;

    std::vector<std::string> said;
    if (decoded.imagesInFile > 1)
        said.push_back("only the first of the " + std::to_string(decoded.imagesInFile) +
                       (header.kind == ImageKind::Tiff ? " pages" : " images") + " in this " +
                       KindName(header.kind) + " is used");
    if (!deep && decoded.pixels.channels() == 4) {
        if (!Guarded(why, [&] {
                decoded.pixels = WithoutAlpha(decoded.pixels);
                return true;
            }))
            return false;
        said.push_back("transparency left out: this program works on the colour only");
    }
    ImageMetadata read;
    ReadMetadataItems(bytes.data, bytes.total(), header.kind, read, said);
    if (read.items && header.kind == ImageKind::Heif) {
        // libheif turned the pixels upright: the tags must not turn them again.
        auto items = std::make_shared<ImageMetadata::Items>(*read.items);
        MarkOrientationApplied(*items);
        read.items = std::move(items);
    }
    metadata.bufferSize = read.bufferSize;
    metadata.itemCount = read.itemCount;
    metadata.items = std::move(read.items);
    image = decoded.pixels;
    if (notices) *notices = std::move(said);
    return true;
}

// Encodes, adds the metadata where the format carries it, and writes the file whole.
// `encoded`, when given, holds the pixels already encoded (a JPEG streamed as they came).
bool SavePixels(const ImageMetadata& metadata, const cv::Mat& image, const std::string& path,
                const EncodeOptions& base, bool withMetadata, Failure* why,
                std::vector<std::string>* warnings, std::vector<unsigned char>* encoded = nullptr) {
    const ImageFormat format = SaveFormatForPath(path);
    const FormatTraits& traits = TraitsOf(format);
    std::vector<unsigned char> file;
    std::vector<std::string> notes;
    const bool done = Guarded(why, [&] {
        cv::Mat pixels = image;
        if (pixels.channels() == 4 && !traits.alpha) {
            pixels = WithoutAlpha(pixels);
            notes.push_back(std::string("transparency left out: ") + traits.name +
                            " files cannot hold it");
        }
        EncodeOptions options = base;
        RawMetadata raw;
        std::optional<ColourCodes> nclx;  // AVIF's own colour box
        const bool meta = withMetadata && metadata.items;
        // These formats' libraries write the metadata blocks themselves.
        const bool ownBlocks = format == ImageFormat::Avif || format == ImageFormat::WebP;
        if (meta && ownBlocks) {
            // HEIF readers ignore Exif orientation: the pixels are turned as a viewer of the
            // input showed them, and the tag says so.
            ImageMetadata::Items items = *metadata.items;
            const int orientation = format == ImageFormat::Avif ? ExifOrientation(items) : 1;
            if (orientation != 1) {
                pixels = Upright(pixels, orientation);
                MarkOrientationApplied(items);
            }
            raw = RawBlocksOf(items, format, notes);
            options.metadata = &raw;
            if (format == ImageFormat::Avif) nclx = NclxOf(items);
        }
        if (nclx) {
            if (Failure failed; !EncodeAvifStating(pixels, options, &*nclx, file, failed))
                return Fail(why, std::move(failed));
        } else if (encoded && !encoded->empty()) {
            file = std::move(*encoded);
        } else if (!EncodePixels(pixels, format, options, file, why)) {
            return false;
        }
        if (!meta || ownBlocks) return true;
        if (traits.metadata == 0) {
            notes.push_back(MetadataNotCarried(*metadata.items, traits.name));
            if (notes.back().empty()) notes.pop_back();
        } else {
            std::vector<std::string> more = WriteMetadataItems(*metadata.items, file, format);
            notes.insert(notes.end(), more.begin(), more.end());
        }
        return true;
    });
    if (!done || !WriteImageBytes(path, file, why)) return false;
    if (warnings) *warnings = std::move(notes);
    return true;
}

}  // namespace

void ImageMetadata::ClearItems() {
    bufferSize = 0;
    itemCount = 0;
    items.reset();
}

bool LoadImageFile(ImageMetadata& metadata, cv::Mat& image, const std::string& path, Failure* why,
                   std::vector<std::string>* notices) {
    return LoadFile(metadata, image, path, why, notices, false);
}

bool LoadDeepImageFile(ImageMetadata& metadata, cv::Mat& image, const std::string& path,
                       Failure* why, std::vector<std::string>* notices) {
    return LoadFile(metadata, image, path, why, notices, true);
}

bool SaveImageFile(const ImageMetadata& metadata, const cv::Mat& image, const std::string& path,
                   int quality, Failure* why, std::vector<std::string>* warnings) {
    if (!SavableImage(image, why)) return false;
    EncodeOptions options;
    options.quality = std::clamp(quality, 0, 100);
    return SavePixels(metadata, image, path, options, true, why, warnings);
}

bool SaveDeepImageFile(const ImageMetadata& metadata, const cv::Mat& image, const std::string& path,
                       Failure* why, std::vector<std::string>* warnings) {
    if (!IsDeepImage(image))
        return Fail(why, FailureKind::Unsupported, "image is not 16-bit BGR or BGRA");
    if (!SaveFormatHoldsDeep(SaveFormatForPath(path))) return NotDeep(why);
    return SavePixels(metadata, image, path, EncodeOptions{}, true, why, warnings);
}

struct ImageFileStream::Jpeg {
    JpegRowEncoder encoder;
    std::vector<unsigned char> file;
    const unsigned char* data = nullptr;  // the image whose rows were taken
    cv::Size size;
};

ImageFileStream::ImageFileStream(std::string path, int quality)
    : m_path(std::move(path)), m_quality(std::clamp(quality, 0, 100)) {
    if (SaveFormatForPath(m_path) == ImageFormat::Jpeg) {
        try {
            m_jpeg = std::make_unique<Jpeg>();
        } catch (const std::bad_alloc&) {
            // Then encoded whole at Finish, which reports it.
        }
    }
}

ImageFileStream::~ImageFileStream() = default;

void ImageFileStream::Advance(const cv::Mat& image, int rows) {
    if (!m_jpeg || image.type() != CV_8UC3) {
        m_jpeg.reset();
        return;
    }
    Jpeg& j = *m_jpeg;
    Failure why;
    if (!j.data) {
        EncodeOptions options;
        options.quality = m_quality;
        if (!j.encoder.Start(image.cols, image.rows, options, j.file, why)) {
            m_jpeg.reset();
            return;
        }
        j.data = image.data;
        j.size = image.size();
    }
    const int from = j.encoder.RowsWritten();
    rows = std::min(rows, image.rows);
    if (image.data != j.data || image.size() != j.size ||
        (rows > from && !j.encoder.Write(image.rowRange(from, rows), why)))
        m_jpeg.reset();  // encoded whole at Finish instead
}

bool ImageFileStream::Finish(const ImageMetadata& metadata, const cv::Mat& image, Failure* why,
                             std::vector<std::string>* warnings) {
    if (!SavableImage(image, why)) return false;
    std::vector<unsigned char>* encoded = nullptr;
    if (m_jpeg) {
        Advance(image, image.rows);
        Failure failed;
        if (m_jpeg && m_jpeg->encoder.Finish(failed)) encoded = &m_jpeg->file;
    }
    EncodeOptions options;
    options.quality = m_quality;
    const bool saved = SavePixels(metadata, image, m_path, options, true, why, warnings, encoded);
    m_jpeg.reset();
    return saved;
}

int ImageOrientation(const ImageMetadata& metadata) {
    return metadata.items ? ExifOrientation(*metadata.items) : 1;
}

cv::Mat Upright(const cv::Mat& image, int orientation) {
    cv::Mat turned;
    switch (orientation) {
        case 2:
            cv::flip(image, turned, 1);
            return turned;
        case 3:
            cv::rotate(image, turned, cv::ROTATE_180);
            return turned;
        case 4:
            cv::flip(image, turned, 0);
            return turned;
        case 5:
            cv::transpose(image, turned);
            return turned;
        case 6:
            cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE);
            return turned;
        case 7:
            cv::transpose(image, turned);
            cv::flip(turned, turned, -1);
            return turned;
        case 8:
            cv::rotate(image, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
            return turned;
        default:
            return image;
    }
}

void MarkOrientationApplied(ImageMetadata& metadata) {
    if (!metadata.items) return;
    auto items = std::make_shared<ImageMetadata::Items>(*metadata.items);
    MarkOrientationApplied(*items);
    metadata.items = std::move(items);
}

bool WriteBatchImage(const cv::Mat& image, const std::string& path, Failure* why, int orientation,
                     std::vector<std::string>* notes) {
    if (image.empty()) return Fail(why, FailureKind::BadInput, "no image to save");
    const bool deep = IsDeepImage(image);
    if (image.type() != CV_8UC3 && image.type() != CV_8UC4 && !deep)
        return Fail(why, FailureKind::Unsupported, "image is not 8-bit or 16-bit BGR or BGRA");
    const std::string extension = FileExtension(path);
    if (extension.empty()) return Fail(why, FailureKind::BadInput, "output name has no extension");
    const auto format = FormatForExtension(extension);
    if (!format || !TraitsOf(*format).writes)
        return Fail(
            why, FailureKind::Unsupported,
            "no encoder for \"." + extension + "\" (Veltane writes " + SuffixList(true) + ")");
    if (deep && !SaveFormatHoldsDeep(*format)) return NotDeep(why);
    EncodeOptions options;
    options.quality = 95;
    options.compress = true;
    cv::Mat upright;
    if (!Guarded(why, [&] {
            upright = Upright(image, orientation);
            return true;
        }))
        return false;
    return SavePixels(ImageMetadata{}, upright, path, options, false, why, notes);
}

}  // namespace veltane
