// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF decoding of the first page and RGB(A) encoding through libtiff, in memory.
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "engine/large_images.h"
#include "imageio/codecs.h"

namespace veltane {
namespace {

// libtiff's own blocks (tag arrays, a compressed strip read whole) stay below this; a forged
// count then fails as an error instead of reaching the allocator.
constexpr tmsize_t kMaxLibraryAllocation = tmsize_t(1) << 30;
// Counting pages walks the directory chain; a forged chain of millions stops here.
constexpr int kMaxCountedPages = 10000;
// Tiles larger than the image rounded up to whole tiles are legitimate up to this side.
constexpr std::uint64_t kMaxSpareTileSide = 4096;
// Strips of about this size when writing: small enough to stream, big enough for LZW.
constexpr std::size_t kStripBytes = std::size_t(256) << 10;

// ---- Library plumbing -------------------------------------------------------------------------

struct Messages {
    std::string error;  // the first error libtiff reported
};

int KeepFirstError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto& messages = *static_cast<Messages*>(user);
    if (messages.error.empty()) {
        char text[400];
        std::vsnprintf(text, sizeof text, format, args);
        try {
            messages.error = text;
        } catch (...) {  // no exception may cross libtiff's C frames
        }
    }
    return 1;  // handled: nothing reaches the global handlers, which print
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Source {
    const unsigned char* data;
    std::uint64_t size;
    std::uint64_t pos = 0;
};

tmsize_t ReadSource(thandle_t handle, void* buffer, tmsize_t want) {
    auto& source = *static_cast<Source*>(handle);
    if (want <= 0 || source.pos >= source.size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(want), source.size - source.pos);
    std::memcpy(buffer, source.data + source.pos, n);
    source.pos += n;
    return tmsize_t(n);
}

tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return -1; }

// Offsets past the end are kept (reads there return nothing); SEEK_CUR and SEEK_END offsets
// arrive as unsigned, so they wrap like libtiff's own arithmetic.
toff_t Seek(std::uint64_t& pos, std::uint64_t size, toff_t offset, int whence) {
    if (whence == SEEK_CUR) offset += pos;
    if (whence == SEEK_END) offset += size;
    pos = offset;
    return offset;
}

toff_t SeekSource(thandle_t handle, toff_t offset, int whence) {
    auto& source = *static_cast<Source*>(handle);
    return Seek(source.pos, source.size, offset, whence);
}

toff_t SourceSize(thandle_t handle) { return static_cast<Source*>(handle)->size; }

struct Sink {
    std::vector<unsigned char>& file;
    std::uint64_t pos = 0;
    bool outOfMemory = false;
};

tmsize_t ReadSink(thandle_t handle, void* buffer, tmsize_t want) {
    auto& sink = *static_cast<Sink*>(handle);
    if (want <= 0 || sink.pos >= sink.file.size()) return 0;
    const std::uint64_t n =
        std::min<std::uint64_t>(std::uint64_t(want), sink.file.size() - sink.pos);
    std::memcpy(buffer, sink.file.data() + sink.pos, n);
    sink.pos += n;
    return tmsize_t(n);
}

tmsize_t WriteSink(thandle_t handle, void* buffer, tmsize_t count) {
    auto& sink = *static_cast<Sink*>(handle);
    if (count < 0) return -1;
    try {
        const std::uint64_t end = sink.pos + std::uint64_t(count);
        if (end > sink.file.size()) sink.file.resize(end);
        if (count > 0) std::memcpy(sink.file.data() + sink.pos, buffer, std::size_t(count));
        sink.pos = end;
        return count;
    } catch (const std::exception&) {
        sink.outOfMemory = true;
        return -1;
    }
}

toff_t SeekSink(thandle_t handle, toff_t offset, int whence) {
    auto& sink = *static_cast<Sink*>(handle);
    return Seek(sink.pos, sink.file.size(), offset, whence);
}

toff_t SinkSize(thandle_t handle) { return static_cast<Sink*>(handle)->file.size(); }

int CloseNothing(thandle_t) { return 0; }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// "m": no memory mapping, so libtiff never touches the caller's bytes.
TiffHandle Open(const char* mode, thandle_t handle, TIFFReadWriteProc read, TIFFReadWriteProc write,
                TIFFSeekProc seek, TIFFSizeProc size, Messages& messages) {
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibraryAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepFirstError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, &messages);
    return TiffHandle(TIFFClientOpenExt("memory", mode, handle, read, write, seek, CloseNothing,
                                        size, MapNothing, UnmapNothing, options.get()));
}

bool MentionsNoMemory(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* sign : {"out of memory", "failed to allocate", "no space for",
                             "cannot allocate", "can not allocate", "not enough memory"})
        if (lower.find(sign) != std::string::npos) return true;
    return false;
}

// The reason for a failed library call: libtiff's own first error when it gave one.
bool FailLibrary(Failure& why, const Messages& messages, const char* what) {
    if (MentionsNoMemory(messages.error)) return FailNoMemory(why);
    if (messages.error.find("byte limit") != std::string::npos)
        return FailBadInput(why, "TIFF too large to decode: " + messages.error);
    return FailBadInput(why, std::string("corrupt TIFF: ") +
                                 (messages.error.empty() ? what : messages.error.c_str()));
}

// ---- Pages ------------------------------------------------------------------------------------

std::uint64_t ReadUnsigned(const unsigned char* p, int bytes, bool little) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(p[little ? i : bytes - 1 - i]) << (8 * i);
    return v;
}

// Top-level directories along the chain, stopping at a loop, a bad offset or the cap.
int CountPages(const unsigned char* data, std::size_t size) {
    if (size < 8) return 1;
    const bool little = data[0] == 'I';
    const bool big = ReadUnsigned(data + 2, 2, little) == 43;
    const int offsetBytes = big ? 8 : 4;
    const int countBytes = big ? 8 : 2;
    const int entryBytes = big ? 20 : 12;
    if (big && size < 16) return 1;
    std::uint64_t offset = ReadUnsigned(data + (big ? 8 : 4), offsetBytes, little);
    std::set<std::uint64_t> seen;
    int pages = 0;
    while (offset != 0 && pages < kMaxCountedPages && seen.insert(offset).second) {
        if (offset > size || size - offset < std::uint64_t(countBytes)) break;
        const std::uint64_t entries = ReadUnsigned(data + offset, countBytes, little);
        const std::uint64_t next = offset + countBytes;
        if (entries > (size - next) / entryBytes) break;
        const std::uint64_t link = next + entries * entryBytes;
        if (size - link < std::uint64_t(offsetBytes)) break;
        ++pages;
        offset = ReadUnsigned(data + link, offsetBytes, little);
    }
    return std::max(pages, 1);
}

// ---- Sample conversion ------------------------------------------------------------------------

enum class Colour { Grey, GreyInverted, Palette, Rgb };

struct Layout {
    Colour colour = Colour::Rgb;
    int bits = 8;
    int samples = 3;        // samples per pixel in the file
    int colourSamples = 3;  // 1 or 3, first in each pixel
    bool alpha = false;     // the sample after the colour ones
    bool associated = false;
    bool separate = false;  // one plane per sample
    bool deep = false;      // 16-bit samples kept
    const std::uint16_t* map[3] = {};
    bool map8 = false;  // a colour map of 8-bit entries
    int Channels() const { return alpha ? 4 : 3; }
    int Used() const { return colourSamples + (alpha ? 1 : 0); }
};

// Where sample k of pixel x lies: bit or element index x * step + offset[k] from base[k].
struct Row {
    const unsigned char* base[4];
    int offset[4];
    int step;
};

Row ChunkyRow(const Layout& layout, const unsigned char* line) {
    Row row{};
    for (int k = 0; k < layout.Used(); ++k) {
        row.base[k] = line;
        row.offset[k] = k;
    }
    row.step = layout.samples;
    return row;
}

template <int Bits>
std::uint32_t Fetch(const unsigned char* base, std::size_t index) {
    if constexpr (Bits == 16) {
        std::uint16_t v;
        std::memcpy(&v, base + 2 * index, 2);
        return v;
    } else if constexpr (Bits == 8) {
        return base[index];
    } else {
        const std::size_t bit = index * Bits;
        return (base[bit >> 3] >> (8 - Bits - (bit & 7))) & ((1u << Bits) - 1);
    }
}

// To 8 bits as libtiff's RGBA interface does: colour and alpha to the nearest 8-bit level,
// grey levels by the high byte, lower depths stretched (1, 2 and 4 bits divide 255 evenly).
template <int Bits>
std::uint32_t NearestByte(std::uint32_t v) {
    if constexpr (Bits == 16) return (v + 128) / 257;
    return v * 255 / ((1u << Bits) - 1);
}

template <int Bits>
std::uint32_t GreyByte(std::uint32_t v) {
    if constexpr (Bits == 16) return v >> 8;
    return NearestByte<Bits>(v);
}

template <int Bits>
std::uint32_t Unpremultiply(std::uint32_t c, std::uint32_t a) {
    constexpr std::uint64_t kMax = Bits == 16 ? 65535 : (1u << Bits) - 1;
    if (a == 0) return 0;
    return std::uint32_t(std::min<std::uint64_t>(kMax, (c * kMax + a / 2) / a));
}

// One row of `count` pixels to BGR(A). Reads each pixel whole before writing it, so the
// source may be the destination itself when both have the same pixel size.
template <int Bits, typename Out>
void ConvertRow(const Layout& layout, const Row& row, int count, Out* out) {
    const int channels = layout.Channels();
    const std::size_t step = std::size_t(row.step);
    for (int x = 0; x < count; ++x, out += channels) {
        const std::size_t at = std::size_t(x) * step;
        std::uint32_t a = 0;
        const int alphaAt = layout.colourSamples;  // the alpha follows the colour samples
        if (layout.alpha) a = Fetch<Bits>(row.base[alphaAt], at + row.offset[alphaAt]);
        if (layout.colour == Colour::Rgb) {
            std::uint32_t c[3];
            for (int k = 0; k < 3; ++k) c[k] = Fetch<Bits>(row.base[k], at + row.offset[k]);
            if (layout.associated)
                for (std::uint32_t& v : c) v = Unpremultiply<Bits>(v, a);
            for (int k = 0; k < 3; ++k)
                out[2 - k] = Out(sizeof(Out) == 2 ? c[k] : NearestByte<Bits>(c[k]));
        } else if (layout.colour == Colour::Palette) {
            const std::uint32_t i = Fetch<Bits>(row.base[0], at + row.offset[0]);
            for (int k = 0; k < 3; ++k)
                out[2 - k] = Out(layout.map8 ? layout.map[k][i] : layout.map[k][i] >> 8);
        } else {
            std::uint32_t v = Fetch<Bits>(row.base[0], at + row.offset[0]);
            if (layout.associated) v = Unpremultiply<Bits>(v, a);
            v = GreyByte<Bits>(v);
            if (layout.colour == Colour::GreyInverted) v = 255 - v;
            out[0] = out[1] = out[2] = Out(v);
        }
        if (layout.alpha) out[3] = Out(sizeof(Out) == 2 ? a : NearestByte<Bits>(a));
    }
}

void Convert(const Layout& layout, const Row& row, int count, unsigned char* out) {
    if (layout.deep)
        return ConvertRow<16>(layout, row, count, reinterpret_cast<std::uint16_t*>(out));
    switch (layout.bits) {
        case 1:
            return ConvertRow<1>(layout, row, count, out);
        case 2:
            return ConvertRow<2>(layout, row, count, out);
        case 4:
            return ConvertRow<4>(layout, row, count, out);
        case 8:
            return ConvertRow<8>(layout, row, count, out);
        default:
            return ConvertRow<16>(layout, row, count, out);
    }
}

// ---- Reading ----------------------------------------------------------------------------------

bool ReadScanlines(TIFF* tif, const Layout& layout, cv::Mat& pixels, const Messages& messages,
                   Failure& why) {
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0) return FailLibrary(why, messages, "scanline size out of range");
    // 8-bit and kept 16-bit RGB(A) rows are read straight into the image and turned around there.
    const bool inPlace = layout.colour == Colour::Rgb && layout.samples == layout.Channels() &&
                         (layout.bits == 8 || layout.deep) &&
                         std::size_t(lineSize) == pixels.cols * pixels.elemSize();
    std::vector<unsigned char> line(inPlace ? 0 : std::size_t(lineSize));
    for (int y = 0; y < pixels.rows; ++y) {
        unsigned char* out = pixels.ptr(y);
        unsigned char* in = inPlace ? out : line.data();
        if (TIFFReadScanline(tif, in, std::uint32_t(y), 0) < 0)
            return FailLibrary(why, messages, "unreadable row");
        Convert(layout, ChunkyRow(layout, in), pixels.cols, out);
    }
    return true;
}

bool ReadSeparateStrips(TIFF* tif, const Layout& layout, cv::Mat& pixels, const Messages& messages,
                        Failure& why) {
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    const tmsize_t stripSize = TIFFStripSize(tif);
    if (lineSize <= 0 || stripSize <= 0)
        return FailLibrary(why, messages, "strip size out of range");
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, std::uint32_t(pixels.rows));
    if (std::uint64_t(rowsPerStrip) * std::uint64_t(lineSize) > std::uint64_t(stripSize))
        return FailBadInput(why, "corrupt TIFF: strips smaller than their rows");
    std::vector<unsigned char> planes[4];
    for (int k = 0; k < layout.Used(); ++k) planes[k].resize(std::size_t(stripSize));
    const std::size_t stride = std::size_t(lineSize);
    for (std::uint32_t top = 0; top < std::uint32_t(pixels.rows); top += rowsPerStrip) {
        const std::uint32_t rows = std::min(rowsPerStrip, std::uint32_t(pixels.rows) - top);
        const tmsize_t need = tmsize_t(rows * stride);
        for (int k = 0; k < layout.Used(); ++k) {
            const std::uint32_t strip = TIFFComputeStrip(tif, top, std::uint16_t(k));
            if (TIFFReadEncodedStrip(tif, strip, planes[k].data(), need) < need)
                return FailLibrary(why, messages, "strip shorter than its rows");
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            Row row{};
            for (int k = 0; k < layout.Used(); ++k) row.base[k] = planes[k].data() + r * stride;
            row.step = 1;
            Convert(layout, row, pixels.cols, pixels.ptr(int(top + r)));
        }
    }
    return true;
}

// `describable`: the most pixels the file's data can give, which one tile must not exceed.
bool ReadTiles(TIFF* tif, const Layout& layout, std::int64_t describable, cv::Mat& pixels,
               const Messages& messages, Failure& why) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const auto roundUp = [](std::uint64_t v) { return (v + 15) / 16 * 16; };
    if (tileWidth == 0 || tileHeight == 0 ||
        tileWidth > std::max(roundUp(std::uint64_t(pixels.cols)), kMaxSpareTileSide) ||
        tileHeight > std::max(roundUp(std::uint64_t(pixels.rows)), kMaxSpareTileSide))
        return FailBadInput(
            why, "TIFF tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                     " pixels refused for an image of " + std::to_string(pixels.cols) + " x " +
                     std::to_string(pixels.rows));
    const tmsize_t tileSize = TIFFTileSize(tif);
    const tmsize_t rowSize = TIFFTileRowSize(tif);
    if (tileSize <= 0 || rowSize <= 0 ||
        std::uint64_t(rowSize) * tileHeight > std::uint64_t(tileSize))
        return FailLibrary(why, messages, "tile size out of range");
    if (!DataCanHold("TIFF tile", tileWidth, tileHeight, describable, why)) return false;
    const int buffers = layout.separate ? layout.Used() : 1;
    std::vector<unsigned char> tiles[4];
    for (int k = 0; k < buffers; ++k) tiles[k].resize(std::size_t(tileSize));
    const std::size_t pixelBytes = pixels.elemSize();
    for (std::uint32_t top = 0; top < std::uint32_t(pixels.rows); top += tileHeight) {
        const std::uint32_t rows = std::min(tileHeight, std::uint32_t(pixels.rows) - top);
        for (std::uint32_t left = 0; left < std::uint32_t(pixels.cols); left += tileWidth) {
            const std::uint32_t cols = std::min(tileWidth, std::uint32_t(pixels.cols) - left);
            for (int k = 0; k < buffers; ++k) {
                const std::uint32_t tile = TIFFComputeTile(tif, left, top, 0, std::uint16_t(k));
                if (TIFFReadEncodedTile(tif, tile, tiles[k].data(), tileSize) < tileSize)
                    return FailLibrary(why, messages, "tile shorter than its size");
            }
            for (std::uint32_t r = 0; r < rows; ++r) {
                Row row = ChunkyRow(layout, tiles[0].data() + r * std::size_t(rowSize));
                if (layout.separate) {
                    for (int k = 0; k < buffers; ++k) {
                        row.base[k] = tiles[k].data() + r * std::size_t(rowSize);
                        row.offset[k] = 0;
                    }
                    row.step = 1;
                }
                Convert(layout, row, int(cols), pixels.ptr(int(top + r)) + left * pixelBytes);
            }
        }
    }
    return true;
}

// YCbCr other than JPEG's goes through libtiff's RGBA interface, in bands of whole strips or
// tiles, with the rows as stored (the interface would otherwise apply the orientation).
bool ReadThroughRgba(TIFF* tif, cv::Mat& pixels, const Messages& messages, Failure& why) {
    char text[1024] = {};
    if (!TIFFRGBAImageOK(tif, text))
        return FailUnsupported(why, std::string("TIFF not supported: ") + text);
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif, 0, text))
        return FailLibrary(why, messages, text[0] ? text : "colour conversion not available");
    struct End {
        TIFFRGBAImage* image;
        ~End() { TIFFRGBAImageEnd(image); }
    } end{&image};
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    std::uint32_t band = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<std::uint32_t>(band, 1, std::uint32_t(pixels.rows));
    std::vector<std::uint32_t> raster(std::size_t(band) * std::size_t(pixels.cols));
    for (std::uint32_t top = 0; top < std::uint32_t(pixels.rows); top += band) {
        const std::uint32_t rows = std::min(band, std::uint32_t(pixels.rows) - top);
        image.row_offset = int(top);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), std::uint32_t(pixels.cols), rows))
            return FailLibrary(why, messages, "unreadable strip");
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t* in = raster.data() + std::size_t(r) * pixels.cols;
            unsigned char* out = pixels.ptr(int(top + r));
            for (int x = 0; x < pixels.cols; ++x, out += 3) {
                out[0] = static_cast<unsigned char>(TIFFGetB(in[x]));
                out[1] = static_cast<unsigned char>(TIFFGetG(in[x]));
                out[2] = static_cast<unsigned char>(TIFFGetR(in[x]));
            }
        }
    }
    return true;
}

const char* PhotometricName(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_SEPARATED:
            return "CMYK";
        case PHOTOMETRIC_MASK:
            return "transparency mask";
        case PHOTOMETRIC_CIELAB:
            return "CIE L*a*b*";
        case PHOTOMETRIC_ICCLAB:
            return "ICC L*a*b*";
        case PHOTOMETRIC_ITULAB:
            return "ITU L*a*b*";
        case PHOTOMETRIC_CFA:
            return "colour filter array (raw)";
        case PHOTOMETRIC_LOGL:
            return "LogL";
        case PHOTOMETRIC_LOGLUV:
            return "LogLuv";
        default:
            return nullptr;
    }
}

// The file's layout, or false with the reason it is refused. Sets JPEG-compressed YCbCr to
// come out as RGB; `rgba` asks for the RGBA interface.
bool ReadLayout(TIFF* tif, bool deep, Layout& layout, bool& rgba, Failure& why) {
    std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return FailUnsupported(why, "TIFF without a photometric interpretation not supported");
    const std::string depth = std::to_string(bits) + "-bit";
    if (format == SAMPLEFORMAT_IEEEFP)
        return FailUnsupported(why, depth + " floating-point TIFF not supported");
    if (format == SAMPLEFORMAT_INT)
        return FailUnsupported(why, depth + " signed-integer TIFF not supported");
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
        return FailUnsupported(why,
                               "TIFF sample format " + std::to_string(format) + " not supported");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return FailUnsupported(why, depth + " TIFF samples not supported");
    if (samples == 0) return FailBadInput(why, "corrupt TIFF: no samples per pixel");
    if (samples > 16)
        return FailUnsupported(
            why, "TIFF of " + std::to_string(samples) + " samples per pixel not supported");
    if (!TIFFIsCODECConfigured(compression))
        return FailUnsupported(
            why, "TIFF compression " + std::to_string(compression) + " not supported");

    layout.bits = bits;
    layout.samples = samples;
    layout.separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    rgba = false;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            layout.colour =
                photometric == PHOTOMETRIC_MINISBLACK ? Colour::Grey : Colour::GreyInverted;
            layout.colourSamples = 1;
            break;
        case PHOTOMETRIC_PALETTE: {
            if (samples != 1)
                return FailUnsupported(why, "palette TIFF with extra samples not supported");
            std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
                return FailBadInput(why, "corrupt TIFF: palette image without a colour map");
            layout.colour = Colour::Palette;
            layout.colourSamples = 1;
            layout.map[0] = r;
            layout.map[1] = g;
            layout.map[2] = b;
            // libtiff's RGBA interface takes a map with no entry above 255 as 8-bit.
            layout.map8 = true;
            for (std::uint32_t i = 0; i < (1u << bits) && layout.map8; ++i)
                layout.map8 = r[i] < 256 && g[i] < 256 && b[i] < 256;
            break;
        }
        case PHOTOMETRIC_RGB:
            layout.colour = Colour::Rgb;
            layout.colourSamples = 3;
            break;
        case PHOTOMETRIC_YCBCR:
            if (bits != 8 || samples != 3)
                return FailUnsupported(why, "YCbCr TIFF of " + std::to_string(samples) + " " +
                                                depth + " samples not supported");
            if (compression == COMPRESSION_JPEG && !layout.separate) {
                if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
                    return FailUnsupported(why, "JPEG-compressed YCbCr TIFF not supported");
                layout.colour = Colour::Rgb;
                layout.colourSamples = 3;
                break;
            }
            rgba = true;
            return true;
        default: {
            const char* name = PhotometricName(photometric);
            return FailUnsupported(
                why, name ? std::string("TIFF with ") + name + " colour not supported"
                          : "TIFF photometric interpretation " + std::to_string(photometric) +
                                " not supported");
        }
    }
    if (samples < layout.colourSamples)
        return FailBadInput(why, "corrupt TIFF: " + std::to_string(samples) +
                                     " samples per pixel are too few for its colour");
    if (layout.colour == Colour::Rgb && bits < 8)
        return FailUnsupported(why, depth + " RGB TIFF not supported");
    if (samples > layout.colourSamples) {
        // libtiff lists every sample beyond the colour ones, as kind 0 when the file does not;
        // kind 0 counts as straight alpha (old writers left the tag out).
        std::uint16_t count = 0;
        std::uint16_t* kinds = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds);
        const std::uint16_t kind = count > 0 && kinds ? kinds[0] : EXTRASAMPLE_UNSPECIFIED;
        layout.alpha = kind == EXTRASAMPLE_UNSPECIFIED || kind == EXTRASAMPLE_ASSOCALPHA ||
                       kind == EXTRASAMPLE_UNASSALPHA;
        layout.associated = kind == EXTRASAMPLE_ASSOCALPHA;
    }
    layout.deep = deep && bits == 16 && layout.colour == Colour::Rgb;
    return true;
}

// The most bytes one byte of a compression's data unpacks to; 0 where no useful bound exists
// (fax codes and ZSTD runs describe a blank page in a few bytes).
std::int64_t CompressionRatio(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;  // 2 bytes repeat one 128 times
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return kDeflateRatio;
        case COMPRESSION_LZW:   // a 9-bit code stands for at most 4096 bytes
        case COMPRESSION_JPEG:  // a 1-bit DC and a 1-bit end of block per 8 x 8 samples
            return 4096;
        default:
            return 0;
    }
}

// The most pixels the file's bytes can describe: a few bytes can declare a picture of
// gigabytes. Checked for the image and for the tile each read decodes whole.
std::int64_t DescribablePixels(TIFF* tif, std::uint64_t dataBytes) {
    std::uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const std::int64_t ratio = CompressionRatio(compression);
    if (ratio == 0) return INT64_MAX;  // the size limits alone apply
    // Subsampled chroma stores less than a sample of each kind per pixel.
    const int pixelBits = photometric == PHOTOMETRIC_YCBCR ? bits : bits * samples;
    return PixelsDescribable(std::int64_t(std::min<std::uint64_t>(dataBytes, INT64_MAX / 2)), ratio,
                             pixelBits);
}

bool DecodeOpened(TIFF* tif, const Messages& messages, const DecodeOptions& options,
                  std::uint64_t dataBytes, DecodedImage& image, Failure& why) {
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        return FailBadInput(why, "corrupt TIFF: no image size");
    if (!DecodeSizeAcceptable(width, height, why)) return false;
    Layout layout;
    bool rgba = false;
    if (!ReadLayout(tif, options.deep, layout, rgba, why)) return false;
    const std::int64_t describable = DescribablePixels(tif, dataBytes);
    if (!DataCanHold("TIFF", width, height, describable, why)) return false;

    const int type = rgba ? CV_8UC3 : CV_MAKETYPE(layout.deep ? CV_16U : CV_8U, layout.Channels());
    cv::Mat pixels = LargeImage(int(height), int(width), type);
    bool ok = false;
    if (rgba)
        ok = ReadThroughRgba(tif, pixels, messages, why);
    else if (TIFFIsTiled(tif))
        ok = ReadTiles(tif, layout, describable, pixels, messages, why);
    else if (layout.separate)
        ok = ReadSeparateStrips(tif, layout, pixels, messages, why);
    else
        ok = ReadScanlines(tif, layout, pixels, messages, why);
    if (!ok) return false;
    image.pixels = std::move(pixels);
    return true;
}

bool IsNoMemory(const cv::Exception& e) { return e.code == cv::Error::StsNoMem; }

}  // namespace

bool DecodeTiff(const unsigned char* data, std::size_t size, const DecodeOptions& options,
                DecodedImage& image, Failure& why) {
    try {
        Source source{data, size};
        Messages messages;
        TiffHandle tif =
            Open("rm", &source, ReadSource, WriteNothing, SeekSource, SourceSize, messages);
        if (!tif) return FailLibrary(why, messages, "not a TIFF file");
        if (!DecodeOpened(tif.get(), messages, options, size, image, why)) return false;
        image.imagesInFile = CountPages(data, size);
        return true;
    } catch (const std::bad_alloc&) {
        return FailNoMemory(why);
    } catch (const cv::Exception& e) {
        return IsNoMemory(e) ? FailNoMemory(why)
                             : FailBadInput(why, "TIFF decoding failed: " + e.msg);
    }
}

bool EncodeTiff(const cv::Mat& image, const EncodeOptions& options,
                std::vector<unsigned char>& file, Failure& why) {
    const int depth = image.depth();
    const int channels = image.channels();
    if (image.empty() || image.dims != 2 || (depth != CV_8U && depth != CV_16U) ||
        (channels != 3 && channels != 4))
        return FailUnsupported(why, "TIFF encoder takes 8- or 16-bit BGR or BGRA images only");
    try {
        file.clear();
        const std::size_t rowBytes = std::size_t(image.cols) * image.elemSize();
        file.reserve(rowBytes * std::size_t(image.rows) + (std::size_t(64) << 10));
        AdviseHugePages(file.data(), file.capacity());
        Sink sink{file};
        Messages messages;
        TiffHandle tif = Open("wl", &sink, ReadSink, WriteSink, SeekSink, SinkSize, messages);
        if (!tif) return FailLibrary(why, messages, "cannot start the file");
        const std::uint16_t bits = depth == CV_16U ? 16 : 8;
        const std::uint32_t rowsPerStrip =
            std::uint32_t(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, image.rows));
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        bool set = TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, std::uint32_t(image.cols)) &&
                   TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, std::uint32_t(image.rows)) &&
                   TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, bits) &&
                   TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels)) &&
                   TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
                   TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                   TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                   TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
                   TIFFSetField(tif.get(), TIFFTAG_COMPRESSION,
                                options.compress ? COMPRESSION_LZW : COMPRESSION_NONE);
        if (set && options.compress)
            set = TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (set && channels == 4) set = TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
        if (!set) return FailLibrary(why, messages, "cannot set the TIFF tags");

        std::vector<unsigned char> line(rowBytes);
        for (int y = 0; y < image.rows; ++y) {
            if (depth == CV_16U) {
                auto* out = reinterpret_cast<std::uint16_t*>(line.data());
                const auto* in = image.ptr<std::uint16_t>(y);
                for (int x = 0; x < image.cols; ++x, in += channels, out += channels) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    if (channels == 4) out[3] = in[3];
                }
            } else {
                unsigned char* out = line.data();
                const unsigned char* in = image.ptr(y);
                for (int x = 0; x < image.cols; ++x, in += channels, out += channels) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    if (channels == 4) out[3] = in[3];
                }
            }
            if (TIFFWriteScanline(tif.get(), line.data(), std::uint32_t(y), 0) < 0)
                return sink.outOfMemory ? FailNoMemory(why)
                                        : FailLibrary(why, messages, "write failed");
        }
        if (!TIFFWriteDirectory(tif.get()))
            return sink.outOfMemory ? FailNoMemory(why)
                                    : FailLibrary(why, messages, "write failed");
        tif.reset();
        if (sink.outOfMemory) return FailNoMemory(why);
        return true;
    } catch (const std::bad_alloc&) {
        return FailNoMemory(why);
    } catch (const cv::Exception& e) {
        return IsNoMemory(e) ? FailNoMemory(why)
                             : FailBadInput(why, "TIFF encoding failed: " + e.msg);
    }
}

}  // namespace veltane
