// SPDX-License-Identifier: GPL-3.0-or-later
// PNG decoding and encoding through libpng, in memory.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>

#include "engine/large_images.h"
#include "imageio/codecs.h"

namespace veltane {
namespace {

constexpr unsigned char kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};

// Ancillary chunks are skipped unread (exiv2 reads the metadata from the raw bytes), so these
// only bound what libpng would keep if that ever changed: a bomb of chunks cannot fill memory.
constexpr png_uint_32 kChunkCacheMax = 256;
constexpr png_alloc_size_t kChunkMallocMax = png_alloc_size_t{16} << 20;

// The default compression, chosen with bench/bench_png_level.cpp: CPU time of one 8-bit encode
// and file size, on a photograph enlarged to 24 MP (smooth, as a denoised result is; and with
// grain added) and on a 2 MP one. Level/filter/strategy:
//                          24 MP smooth     24 MP grainy     2 MP
//   1/SUB/RLE (OpenCV)     1.01 s 26.1 MB   0.87 s 38.9 MB    56 ms 3.12 MB
//   1/PAETH/RLE (chosen)   1.09 s 20.8 MB   1.26 s 39.0 MB    82 ms 2.71 MB
//   1/ALL/RLE              1.46 s 20.8 MB   1.58 s 36.9 MB   115 ms 2.71 MB
//   1/PAETH/DEFAULT        1.31 s 25.0 MB   1.65 s 44.7 MB   126 ms 3.16 MB
//   6/ALL/FILTERED         8.1 s  20.7 MB   6.8 s  37.0 MB   627 ms 2.73 MB
//   9/ALL/FILTERED         65 s   19.6 MB   6.7 s  37.0 MB  1065 ms 2.72 MB
// A fifth smaller than OpenCV's on denoised pictures for 10-50% more time; on grain only adaptive
// filters gain anything (5%), for 80% more time.
// Z_RLE ignores the zlib level, so an explicit level gets libpng's own choice instead: adaptive
// filters and Z_FILTERED (level 0 stores the rows unfiltered).
constexpr int kDefaultLevel = 1;
constexpr int kDefaultFilters = PNG_FILTER_PAETH;
constexpr int kDefaultStrategy = Z_RLE;

// What the callbacks leave behind. Plain arrays: the error callback runs inside libpng and must
// not throw.
struct Session {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool endReached = false;
    std::vector<unsigned char>* sink = nullptr;
    char error[128] = {};
    char headerWarning[128] = {};
};

void Copy(char (&to)[128], const char* text) {
    std::strncpy(to, text ? text : "", sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    Copy(static_cast<Session*>(png_get_error_ptr(png))->error, message);
    png_longjmp(png, 1);
}

// libpng explains a refused header only in warnings, before its error "Invalid IHDR data".
void OnWarning(png_structp png, png_const_charp message) {
    auto* session = static_cast<Session*>(png_get_error_ptr(png));
    if (!session->headerWarning[0] && message && std::strstr(message, "IHDR"))
        Copy(session->headerWarning, message);
}

void ReadFromMemory(png_structp png, png_bytep out, std::size_t length) {
    auto* session = static_cast<Session*>(png_get_io_ptr(png));
    if (length > session->size - session->pos) {
        session->endReached = true;
        png_error(png, "the file ends early");
    }
    std::memcpy(out, session->data + session->pos, length);
    session->pos += length;
}

// Never jumps out of a catch block: that would leave the exception alive.
void WriteToMemory(png_structp png, png_bytep in, std::size_t length) {
    auto* session = static_cast<Session*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        session->sink->insert(session->sink->end(), in, in + length);
    } catch (const std::exception&) {
        stored = false;
    }
    if (!stored) png_error(png, "Out of memory");
}

bool IsMemoryError(const char* message) {
    std::string lower(message);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("memory") != std::string::npos;
}

bool ReadFailure(const Session& session, Failure& why) {
    if (!session.endReached && IsMemoryError(session.error)) return FailNoMemory(why);
    std::string detail = session.error;
    if (!session.endReached && session.headerWarning[0] && detail.find("IHDR") != std::string::npos)
        detail += std::string(": ") + session.headerWarning;
    return FailBadInput(why, "truncated or corrupt PNG file (" + detail + ")");
}

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// The functions that set a jump point hold nothing with a destructor: libpng's errors longjmp
// back into them.

bool ReadHeader(png_structp png, png_infop info, Session& session) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &session, ReadFromMemory);
    png_set_sig_bytes(png, sizeof kSignature);
    // Our own size check names the refused size; libpng's would stop at a million pixels.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_cache_max(png, kChunkCacheMax);
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped: none changes the samples
    // (no gamma or background transform is asked for).
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    return true;
}

// Grey and palette become BGR; a tRNS entry becomes an alpha channel; 16-bit samples keep their
// 16 bits in host order (keep16) or are cut to their high byte, as OpenCV does.
bool SetUpTransforms(png_structp png, png_infop info, bool keep16) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) {
        if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) {
        if (!keep16)
            png_set_strip_16(png);
        else if (std::endian::native == std::endian::little)
            png_set_swap(png);
    }
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool ReadRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // Up to IEND, as OpenCV did: a file cut after its last image row is refused too.
    png_read_end(png, nullptr);
    return true;
}

std::uint32_t BigEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// An animated PNG announces its frames in acTL before the first IDAT; libpng reads only the
// default image.
int ImagesInFile(const unsigned char* data, std::size_t size) {
    std::size_t pos = sizeof kSignature;
    while (size - pos >= 12) {
        const std::uint32_t length = BigEndian32(data + pos);
        const unsigned char* type = data + pos + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) break;
        if (std::memcmp(type, "acTL", 4) == 0 && length >= 8 && size - pos - 8 >= 8) {
            const std::uint32_t frames = BigEndian32(data + pos + 8);
            return static_cast<int>(std::clamp<std::uint32_t>(frames, 1, INT_MAX));
        }
        if (length > size - pos - 12) break;
        pos += 12 + std::size_t{length};
    }
    return 1;
}

// The image data's bytes (every IDAT chunk, as far as the file holds them): they bound how many
// pixels the file can describe.
std::int64_t ImageDataBytes(const unsigned char* data, std::size_t size) {
    std::int64_t total = 0;
    std::size_t pos = sizeof kSignature;
    while (size - pos >= 12) {
        const std::uint32_t length = BigEndian32(data + pos);
        const std::size_t held = std::min<std::size_t>(length, size - pos - 12);
        if (std::memcmp(data + pos + 4, "IDAT", 4) == 0) total += std::int64_t(held);
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0 || held < length) break;
        pos += 12 + held;
    }
    return total;
}

std::string LayoutName(int colorType, int bitDepth) {
    return "PNG layout not supported (colour type " + std::to_string(colorType) + ", " +
           std::to_string(bitDepth) + "-bit)";
}

void WriteRows(png_structp png, const cv::Mat& image) {
    for (int y = 0; y < image.rows; ++y)
        png_write_row(png, const_cast<png_bytep>(image.ptr<png_byte>(y)));
}

// `level` -1: the default compression.
bool WriteImage(png_structp png, png_infop info, Session& session, const cv::Mat& image,
                int level) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &session, WriteToMemory, nullptr);
    if (level < 0) {
        png_set_compression_level(png, kDefaultLevel);
        png_set_compression_strategy(png, kDefaultStrategy);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, kDefaultFilters);
    } else {
        png_set_compression_level(png, level);
        png_set_compression_strategy(png, Z_FILTERED);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    }
    const bool deep = image.depth() == CV_16U;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols),
                 static_cast<png_uint_32>(image.rows), deep ? 16 : 8,
                 image.channels() == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    if (deep && std::endian::native == std::endian::little) png_set_swap(png);
    WriteRows(png, image);
    png_write_end(png, info);
    return true;
}

}  // namespace

bool DecodePng(const unsigned char* data, std::size_t size, const DecodeOptions& options,
               DecodedImage& image, Failure& why) {
    if (!data || size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature))
        return FailBadInput(why, "not a PNG file");
    Session session;
    session.data = data;
    session.size = size;
    session.pos = sizeof kSignature;
    ReadStructs r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, OnError, OnWarning);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.info) return FailNoMemory(why);
    if (!ReadHeader(r.png, r.info, session)) {
        return ReadFailure(session, why);
    }
    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    const int colorType = png_get_color_type(r.png, r.info);
    const int bitDepth = png_get_bit_depth(r.png, r.info);
    if (!DecodeSizeAcceptable(width, height, why)) return false;
    const int fileBits = png_get_channels(r.png, r.info) * bitDepth;
    if (!DataCanHold("PNG", width, height,
                     PixelsDescribable(ImageDataBytes(data, size), kDeflateRatio, fileBits), why))
        return false;

    // Grey files stay 8-bit even when deep: OpenCV never gave them 16 bits.
    const bool keep16 = options.deep && bitDepth == 16 && (colorType & PNG_COLOR_MASK_COLOR);
    if (!SetUpTransforms(r.png, r.info, keep16)) {
        return ReadFailure(session, why);
    }
    const int channels = png_get_channels(r.png, r.info);
    const int sampleBytes = keep16 ? 2 : 1;
    if ((channels != 3 && channels != 4) || png_get_bit_depth(r.png, r.info) != 8 * sampleBytes ||
        png_get_rowbytes(r.png, r.info) != std::size_t{width} * channels * sampleBytes)
        return FailUnsupported(why, LayoutName(colorType, bitDepth));

    cv::Mat pixels;
    std::vector<png_bytep> rows;
    try {
        pixels = LargeImage(static_cast<int>(height), static_cast<int>(width),
                            CV_MAKETYPE(keep16 ? CV_16U : CV_8U, channels));
        rows.resize(height);
    } catch (const std::bad_alloc&) {
        return FailNoMemory(why);
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? FailNoMemory(why) : FailBadInput(why, e.msg);
    }
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.ptr(static_cast<int>(y));
    if (!ReadRows(r.png, rows.data())) {
        return ReadFailure(session, why);
    }
    image.pixels = pixels;
    image.imagesInFile = ImagesInFile(data, size);
    return true;
}

bool EncodePng(const cv::Mat& image, const EncodeOptions& options, std::vector<unsigned char>& file,
               Failure& why) {
    const int type = image.type();
    if (type != CV_8UC3 && type != CV_8UC4 && type != CV_16UC3 && type != CV_16UC4)
        return FailUnsupported(
            why, "PNG takes 8- or 16-bit BGR or BGRA images, not " + cv::typeToString(type));
    if (image.empty() || image.dims != 2)
        return FailBadInput(why, "image has zero width or height");
    if (options.pngLevel < -1 || options.pngLevel > 9)
        return FailBadInput(why, "PNG compression level " + std::to_string(options.pngLevel) +
                                     " is not -1 (default) or 0..9");
    std::vector<unsigned char> out;
    Session session;
    session.sink = &out;
    WriteStructs w;
    try {
        // Room for the worst case (level 0: the rows, a filter byte each, block and chunk
        // headers), so the buffer never moves; pages never written are never touched.
        const std::size_t raw = image.total() * image.elemSize();
        out.reserve(raw + image.rows + raw / 256 + 4096);
    } catch (const std::bad_alloc&) {
        return FailNoMemory(why);
    } catch (const std::length_error&) {
        return FailNoMemory(why);
    }
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, OnError, OnWarning);
    if (w.png) w.info = png_create_info_struct(w.png);
    if (!w.info) return FailNoMemory(why);
    if (!WriteImage(w.png, w.info, session, image, options.pngLevel))
        return IsMemoryError(session.error)
                   ? FailNoMemory(why)
                   : FailBadInput(why, std::string("PNG encoding failed: ") + session.error);
    file = std::move(out);
    return true;
}

}  // namespace veltane
