// SPDX-License-Identifier: GPL-3.0-or-later
// The pixel codecs behind image_file.cpp, one per format library. Internal to imageio: callers
// use image_file.h, which adds metadata, size checks and the atomic write.
//
// Every decoder takes the whole file in memory, decodes its first image only and never prints:
// library warnings and errors end as a false result with a Failure: its kind (BadInput for
// damaged bytes, Unsupported for a layout the codec does not handle, NoMemory) and a one-line
// reason. Dimensions are checked with DecodeSizeAcceptable before any pixel storage is
// allocated, and pixels land in LargeImage storage (engine/large_images.h), which the engine
// then works on without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/failure.h"
#include "imageio/image_limits.h"

namespace veltane {

struct DecodeOptions {
    // Keep 16-bit colour samples as CV_16U. Otherwise, and always for grey files, samples of
    // more than 8 bits are reduced to 8 as the codec always has: by their high byte (v >> 8),
    // except a TIFF's 16-bit colour and alpha, which are rounded, (v + 128) / 257.
    bool deep = false;
};

struct DecodedImage {
    // CV_8UC3, CV_8UC4, CV_16UC3 or CV_16UC4 in blue-green-red(-alpha) order. Grey and palette
    // images are expanded to colour; alpha is straight (not premultiplied) and present exactly
    // when the file has alpha or a transparency entry.
    cv::Mat pixels;
    // Pages, frames or top-level images in the file: only the first was decoded. 0 when the
    // codec cannot tell cheaply.
    int imagesInFile = 1;
};

// Blocks of metadata as a container holds them (HEIF, AVIF, WebP).
struct RawMetadata {
    std::vector<unsigned char> exif;  // a TIFF structure ("II*\0" or "MM\0*" first)
    std::string xmp;                  // the XMP packet
    std::vector<unsigned char> icc;   // the ICC profile
};

struct EncodeOptions {
    int quality = 95;       // JPEG, WebP and AVIF: 0..100
    bool compress = false;  // TIFF: LZW (else uncompressed)
    int pngLevel = -1;      // PNG: zlib level 0..9; -1 the codec's documented default
    const RawMetadata* metadata = nullptr;  // WebP and AVIF: written with the container's own calls
};

bool DecodeJpeg(const unsigned char* data, std::size_t size, const DecodeOptions& options,
                DecodedImage& image, Failure& why);
bool DecodePng(const unsigned char* data, std::size_t size, const DecodeOptions& options,
               DecodedImage& image, Failure& why);
bool DecodeTiff(const unsigned char* data, std::size_t size, const DecodeOptions& options,
                DecodedImage& image, Failure& why);
bool DecodeBmp(const unsigned char* data, std::size_t size, const DecodeOptions& options,
               DecodedImage& image, Failure& why);
bool DecodeWebp(const unsigned char* data, std::size_t size, const DecodeOptions& options,
                DecodedImage& image, Failure& why);
// HEIC, HEIF and AVIF: the primary image.
bool DecodeHeif(const unsigned char* data, std::size_t size, const DecodeOptions& options,
                DecodedImage& image, Failure& why);
// The primary image's Exif, XMP and ICC profile; false with a reason when the file cannot be
// parsed (the pixels may still have decoded).
bool ReadHeifMetadata(const unsigned char* data, std::size_t size, RawMetadata& metadata,
                      std::string& reason);

// Encoders take CV_8UC3 or CV_8UC4 (and CV_16UC3 / CV_16UC4 where the format holds 16 bits:
// PNG, TIFF) in BGR(A) order; anything else is refused as Unsupported. `file` receives the
// whole encoded file.
bool EncodeJpeg(const cv::Mat& image, const EncodeOptions& options,
                std::vector<unsigned char>& file, Failure& why);

// EncodeJpeg with the rows handed over from the top in pieces, as they become final: the same
// file. A failure ends the encoder (`file` cleared) with its reason.
class JpegRowEncoder {
public:
    JpegRowEncoder();
    ~JpegRowEncoder();
    JpegRowEncoder(const JpegRowEncoder&) = delete;
    JpegRowEncoder& operator=(const JpegRowEncoder&) = delete;

    // `file` receives the encoded bytes and must outlive the encoder.
    bool Start(int width, int height, const EncodeOptions& options,
               std::vector<unsigned char>& file, Failure& why);
    // The next rows (8-bit BGR, the image's width).
    bool Write(const cv::Mat& rows, Failure& why);
    // After the last row: `file` then holds the whole JPEG.
    bool Finish(Failure& why);
    int RowsWritten() const;

private:
    struct State;
    bool Fail(Failure& why);
    std::unique_ptr<State> m_state;
    char m_message[200] = {};
};
bool EncodePng(const cv::Mat& image, const EncodeOptions& options, std::vector<unsigned char>& file,
               Failure& why);
bool EncodeTiff(const cv::Mat& image, const EncodeOptions& options,
                std::vector<unsigned char>& file, Failure& why);
bool EncodeBmp(const cv::Mat& image, const EncodeOptions& options, std::vector<unsigned char>& file,
               Failure& why);
bool EncodeWebp(const cv::Mat& image, const EncodeOptions& options,
                std::vector<unsigned char>& file, Failure& why);
bool EncodeAvif(const cv::Mat& image, const EncodeOptions& options,
                std::vector<unsigned char>& file, Failure& why);

}  // namespace veltane
