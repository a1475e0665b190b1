// SPDX-License-Identifier: GPL-3.0-or-later
// WebP decoding (still images and the first frame of animations) and lossy encoding via libwebp.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "engine/large_images.h"
#include "imageio/codecs.h"

namespace veltane {
namespace {

bool StatusFailure(VP8StatusCode status, Failure& why) {
    switch (status) {
        case VP8_STATUS_OK:
            return FailBadInput(why, "no error");
        case VP8_STATUS_OUT_OF_MEMORY:
            return FailNoMemory(why);
        case VP8_STATUS_INVALID_PARAM:
            return FailBadInput(why, "corrupt WebP: invalid parameter");
        case VP8_STATUS_BITSTREAM_ERROR:
            return FailBadInput(why, "corrupt WebP: bitstream error");
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return FailUnsupported(why, "unsupported WebP feature");
        case VP8_STATUS_SUSPENDED:
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return FailBadInput(why, "truncated WebP");
        case VP8_STATUS_USER_ABORT:
            return FailBadInput(why, "WebP decoding aborted");
    }
    return FailBadInput(why, "corrupt WebP");
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// Decodes one VP8/VP8L bitstream (with its ALPH chunk, if any) into `rect`, a view of storage
// we own, so that libwebp writes the rows in place.
bool DecodeInto(const uint8_t* data, std::size_t size, cv::Mat rect, Failure& why) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return FailUnsupported(why, "libwebp version mismatch");
    config.options.use_threads = 1;
    config.output.colorspace = rect.channels() == 4 ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rect.data;
    config.output.u.RGBA.stride = static_cast<int>(rect.step[0]);
    // The view's last row ends before the stride does; libwebp checks stride * (rows - 1) +
    // row bytes against the size.
    config.output.u.RGBA.size = rect.step[0] * (rect.rows - 1) + rect.cols * rect.elemSize();
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return StatusFailure(status, why);
    return true;
}

// The first frame laid on a transparent canvas, as an animation shows it before any blending.
bool DecodeFirstFrame(const uint8_t* data, std::size_t size, DecodedImage& image, Failure& why) {
    const WebPData whole{data, size};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&whole));
    if (!demux) return FailBadInput(why, "corrupt or truncated animated WebP");
    const int width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    if (!DecodeSizeAcceptable(width, height, why)) return false;
    const bool canvasAlpha = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG;
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
        return FailBadInput(why, "animated WebP holds no frame");
    const int frames = frame.num_frames;
    const cv::Rect rect(frame.x_offset, frame.y_offset, frame.width, frame.height);
    const WebPData bits = frame.fragment;
    WebPDemuxReleaseIterator(&frame);
    if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 ||
        rect.x + rect.width > width || rect.y + rect.height > height)
        return FailBadInput(why, "corrupt WebP: frame outside the canvas");
    if (!CanvasAcceptable("WebP canvas", "first frame", width, height, rect.area(), why))
        return false;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bits.bytes, bits.size, &features) != VP8_STATUS_OK ||
        features.width != rect.width || features.height != rect.height)
        return FailBadInput(why, "corrupt WebP: first frame does not match its announced size");
    const bool covers = rect.width == width && rect.height == height;
    const bool alpha = canvasAlpha || !covers;
    cv::Mat canvas = LargeImage(height, width, alpha ? CV_8UC4 : CV_8UC3);
    if (!covers) canvas.setTo(cv::Scalar::all(0));
    if (!DecodeInto(bits.bytes, bits.size, canvas(rect), why)) return false;
    image.pixels = canvas;
    image.imagesInFile = frames;
    return true;
}

// An extended file declares its canvas apart from the picture's own size; libwebp refuses a
// mismatch as a bitstream error, which says nothing of the sizes. False with both named.
bool StillFillsCanvas(const uint8_t* data, std::size_t size, Failure& why) {
    auto le = [data](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint32_t{data[at + i]} << (8 * i);
        return v;
    };
    if (size < 30) return true;
    const std::int64_t width = std::int64_t{le(24, 3)} + 1, height = std::int64_t{le(27, 3)} + 1;
    for (std::size_t at = 12; at + 8 <= size;) {
        const std::size_t length = le(at + 4, 4);
        if (std::memcmp(data + at, "VP8 ", 4) == 0 || std::memcmp(data + at, "VP8L", 4) == 0) {
            WebPBitstreamFeatures own;
            if (WebPGetFeatures(data + at, size - at, &own) != VP8_STATUS_OK ||
                (own.width == width && own.height == height))
                return true;
            return FailBadInput(why, "corrupt WebP: a picture of " + std::to_string(own.width) +
                                         " x " + std::to_string(own.height) +
                                         " pixels declares a canvas of " + std::to_string(width) +
                                         " x " + std::to_string(height));
        }
        if (length > size - at - 8) return true;
        at += 8 + length + (length & 1);
    }
    return true;
}

bool DecodeWebpOrThrow(const unsigned char* data, std::size_t size, DecodedImage& image,
                       Failure& why) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK) {
        if (status != VP8_STATUS_BITSTREAM_ERROR || size < 16 ||
            std::memcmp(data + 12, "VP8X", 4) != 0 || StillFillsCanvas(data, size, why))
            return StatusFailure(status, why);
        return false;
    }
    if (!DecodeSizeAcceptable(features.width, features.height, why)) return false;
    if (features.has_animation) return DecodeFirstFrame(data, size, image, why);
    cv::Mat pixels =
        LargeImage(features.height, features.width, features.has_alpha ? CV_8UC4 : CV_8UC3);
    if (!DecodeInto(data, size, pixels, why)) return false;
    image.pixels = pixels;
    image.imagesInFile = 1;
    return true;
}

struct Sink {
    std::vector<unsigned char>* file;
    bool outOfMemory = false;
};

int AppendToFile(const uint8_t* bytes, std::size_t size, const WebPPicture* picture) {
    auto* sink = static_cast<Sink*>(picture->custom_ptr);
    try {
        sink->file->insert(sink->file->end(), bytes, bytes + size);
        return 1;
    } catch (const std::bad_alloc&) {
        sink->outOfMemory = true;
        return 0;
    }
}

bool EncodeFailure(WebPEncodingError error, Failure& why) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return FailNoMemory(why);
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return FailBadInput(why, "WebP file would exceed 4 GB");
        default:
            return FailBadInput(
                why, "WebP encoding failed (libwebp error " + std::to_string(error) + ")");
    }
}

struct PictureDeleter {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

// One attempt at `partitionLimit`; false with `error` set when libwebp refuses.
bool EncodeOnce(const cv::Mat& image, float quality, int partitionLimit,
                std::vector<unsigned char>& file, WebPEncodingError& error, bool& outOfMemory) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality) || !WebPPictureInit(&picture)) {
        error = VP8_ENC_ERROR_INVALID_CONFIGURATION;
        return false;
    }
    config.thread_level = 1;
    config.partition_limit = partitionLimit;
    picture.width = image.cols;
    picture.height = image.rows;
    std::unique_ptr<WebPPicture, PictureDeleter> owner(&picture);
    const int stride = static_cast<int>(image.step[0]);
    const bool imported = image.channels() == 4
                              ? WebPPictureImportBGRA(&picture, image.data, stride)
                              : WebPPictureImportBGR(&picture, image.data, stride);
    if (!imported) {
        error = VP8_ENC_ERROR_OUT_OF_MEMORY;
        return false;
    }
    file.clear();
    Sink sink{&file};
    picture.writer = AppendToFile;
    picture.custom_ptr = &sink;
    if (WebPEncode(&config, &picture)) return true;
    error = picture.error_code;
    outOfMemory = sink.outOfMemory;
    return false;
}

}  // namespace

bool DecodeWebp(const unsigned char* data, std::size_t size, const DecodeOptions&,
                DecodedImage& image, Failure& why) {
    try {
        return DecodeWebpOrThrow(data, size, image, why);
    } catch (const std::bad_alloc&) {
        FailNoMemory(why);
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem)
            FailNoMemory(why);
        else
            FailBadInput(why, e.what());
    }
    image.pixels.release();
    return false;
}

// Exif, XMP and the profile as the container's own chunks (exiv2 0.27 writes a profile into a
// chunk of the wrong name, which makes the file invalid).
bool AddMetadataChunks(const RawMetadata& metadata, std::vector<unsigned char>& file,
                       Failure& why) {
    if (metadata.exif.empty() && metadata.xmp.empty() && metadata.icc.empty()) return true;
    const WebPData image{file.data(), file.size()};
    std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&image, 1), WebPMuxDelete);
    if (!mux) return FailNoMemory(why);
    const struct {
        const char* fourcc;
        const unsigned char* data;
        std::size_t size;
    } chunks[] = {
        {"ICCP", metadata.icc.data(), metadata.icc.size()},
        {"EXIF", metadata.exif.data(), metadata.exif.size()},
        {"XMP ", reinterpret_cast<const unsigned char*>(metadata.xmp.data()), metadata.xmp.size()},
    };
    for (const auto& chunk : chunks) {
        if (chunk.size == 0) continue;
        const WebPData data{chunk.data, chunk.size};
        if (WebPMuxSetChunk(mux.get(), chunk.fourcc, &data, 1) != WEBP_MUX_OK)
            return FailBadInput(
                why, std::string("WebP metadata could not be added (") + chunk.fourcc + ")");
    }
    WebPData assembled{};
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        return FailBadInput(why, "WebP metadata could not be added");
    file.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return true;
}

bool EncodeWebp(const cv::Mat& image, const EncodeOptions& options,
                std::vector<unsigned char>& file, Failure& why) {
    if (image.type() != CV_8UC3 && image.type() != CV_8UC4)
        return FailUnsupported(why, "WebP takes 8-bit BGR or BGRA images");
    if (image.empty()) return FailBadInput(why, "image has zero width or height");
    if (image.cols > WEBP_MAX_DIMENSION || image.rows > WEBP_MAX_DIMENSION)
        return FailBadInput(why, "WebP holds at most 16383 pixels a side");
    const float quality = static_cast<float>(std::clamp(options.quality, 0, 100));
    // Mode data of a large, detailed picture can overflow VP8's 512 KB first partition at high
    // quality; libwebp then coarsens only that data, which costs little.
    for (const int partitionLimit : {0, 50, 100}) {
        WebPEncodingError error = VP8_ENC_OK;
        bool outOfMemory = false;
        try {
            if (EncodeOnce(image, quality, partitionLimit, file, error, outOfMemory))
                return !options.metadata || AddMetadataChunks(*options.metadata, file, why);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        file.clear();
        if (outOfMemory) return FailNoMemory(why);
        if (error != VP8_ENC_ERROR_PARTITION0_OVERFLOW) return EncodeFailure(error, why);
    }
    return FailBadInput(why, "WebP encoding failed: the picture's mode data exceeds 512 KB");
}

}  // namespace veltane
