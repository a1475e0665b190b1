// SPDX-License-Identifier: GPL-3.0-or-later
// Header probes for the formats a forged size could make a decoder allocate for.
#include "imageio/image_probe.h"

#include <algorithm>
#include <cstring>

namespace veltane {
namespace {

struct Bytes {
    const unsigned char* p;
    std::size_t n;

    bool Has(std::size_t at, std::size_t len) const { return at <= n && len <= n - at; }
    bool Matches(std::size_t at, const char* text) const {
        const std::size_t len = std::strlen(text);
        return Has(at, len) && std::memcmp(p + at, text, len) == 0;
    }
    template <std::size_t N>
    bool MatchesBytes(std::size_t at, const char (&text)[N]) const {
        return Has(at, N - 1) && std::memcmp(p + at, text, N - 1) == 0;
    }
    std::uint32_t Be16(std::size_t at) const { return (p[at] << 8) | p[at + 1]; }
    std::uint32_t Be32(std::size_t at) const {
        return (std::uint32_t{p[at]} << 24) | (p[at + 1] << 16) | (p[at + 2] << 8) | p[at + 3];
    }
    std::uint32_t Le16(std::size_t at) const { return p[at] | (p[at + 1] << 8); }
    std::uint32_t Le24(std::size_t at) const { return Le16(at) | (p[at + 2] << 16); }
    std::uint32_t Le32(std::size_t at) const { return Le16(at) | (Le16(at + 2) << 16); }
};

void SetSize(ImageHeader& h, std::int64_t w, std::int64_t ht) {
    h.sized = true;
    h.width = w;
    h.height = ht;
}

void ProbePng(const Bytes& b, ImageHeader& h) {
    if (b.Has(8, 16) && b.Matches(12, "IHDR")) SetSize(h, b.Be32(16), b.Be32(20));
}

// SOFn carries the frame size; the file is complete when an EOI follows the first scan.
// Inside entropy-coded data 0xFF is always stuffed (FF 00) or a restart marker, so the first
// FF D9 after SOS is the end of the image, and every FF DA before it starts another scan.
void ProbeJpeg(const Bytes& b, ImageHeader& h) {
    std::size_t at = 2;
    while (b.Has(at, 2)) {
        if (b.p[at] != 0xFF) return;
        const unsigned char marker = b.p[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || !b.Has(at + 2, 2)) return;
        const std::size_t length = b.Be16(at + 2);
        if (length < 2) return;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !h.sized && b.Has(at + 4, 5)) SetSize(h, b.Be16(at + 7), b.Be16(at + 5));
        if (marker == 0xDA) {
            h.jpegScans = 1;
            for (std::size_t i = at + 2 + length; b.Has(i, 2); ++i) {
                if (b.p[i] != 0xFF) continue;
                if (b.p[i + 1] == 0xDA) ++h.jpegScans;
                if (b.p[i + 1] == 0xD9) {
                    h.jpegComplete = true;
                    return;
                }
            }
            return;
        }
        at += 2 + length;
    }
}

// Sub-blocks (a length byte, then that many bytes) up to the empty one; returns the data bytes
// and moves `at` past the terminator, or to the end when the data stops first.
std::size_t SkipSubBlocks(const Bytes& b, std::size_t& at) {
    std::size_t total = 0;
    while (b.Has(at, 1) && b.p[at] != 0) {
        const std::size_t length = b.p[at];
        total += length;
        at += 1 + length;
    }
    ++at;
    return total;
}

// The logical screen, then the first image descriptor after any extensions. An LZW code is at
// least (minimum code size + 1) bits and stands for at most 4096 pixels, which bounds what the
// frame's data can paint.
void ProbeGif(const Bytes& b, ImageHeader& h) {
    if (!b.Has(6, 7)) return;
    SetSize(h, b.Le16(6), b.Le16(8));
    std::size_t at = 13 + ((b.p[10] & 0x80) ? 3u << ((b.p[10] & 7) + 1) : 0);
    while (b.Has(at, 1)) {
        if (b.p[at] == 0x21) {
            at += 2;
            SkipSubBlocks(b, at);
        } else if (b.p[at] == 0x2C && b.Has(at, 11)) {
            h.frameLeft = b.Le16(at + 1);
            h.frameTop = b.Le16(at + 3);
            h.frameWidth = b.Le16(at + 5);
            h.frameHeight = b.Le16(at + 7);
            at += 10 + ((b.p[at + 9] & 0x80) ? 3u << ((b.p[at + 9] & 7) + 1) : 0);
            if (!b.Has(at, 1)) return;
            const std::int64_t codeBits = std::clamp<std::int64_t>(b.p[at] + 1, 2, 12);
            ++at;
            const auto bytes = static_cast<std::int64_t>(SkipSubBlocks(b, at));
            h.framePixelBound = bytes * 8 / codeBits * 4096;
            return;
        } else {
            return;
        }
    }
}

void ProbeBmp(const Bytes& b, ImageHeader& h) {
    if (!b.Has(14, 4)) return;
    const std::uint32_t infoSize = b.Le32(14);
    if (infoSize == 12 && b.Has(18, 4)) {
        SetSize(h, b.Le16(18), b.Le16(20));
    } else if (infoSize >= 16 && b.Has(18, 8)) {
        const auto width = static_cast<std::int32_t>(b.Le32(18));
        const auto height = static_cast<std::int32_t>(b.Le32(22));
        // A negative width is invalid; a negative height means top-down rows.
        SetSize(h, width, height < 0 ? -std::int64_t{height} : height);
    }
}

void ProbeTiff(const Bytes& b, ImageHeader& h) {
    const bool little = b.p[0] == 'I';
    auto u16 = [&](std::size_t at) { return little ? b.Le16(at) : b.Be16(at); };
    auto u32 = [&](std::size_t at) { return little ? b.Le32(at) : b.Be32(at); };
    if (!b.Has(4, 4)) return;
    const std::size_t ifd = u32(4);
    if (!b.Has(ifd, 2)) return;
    const std::size_t count = u16(ifd);
    std::int64_t width = -1, height = -1;
    for (std::size_t i = 0; i < count && b.Has(ifd + 2 + 12 * i, 12); ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        const std::uint32_t tag = u16(entry), type = u16(entry + 2);
        if (tag == 274 && type == 3) h.tiffOrientationAt = entry + 8;
        if (tag == 258 && type == 3) {
            // One value sits in the entry; more than two are stored where the entry points.
            const std::size_t at = u32(entry + 4) > 2 ? u32(entry + 8) : entry + 8;
            if (b.Has(at, 2)) h.tiffBitsPerSample = u16(at);
        }
        if (tag != 256 && tag != 257) continue;
        const std::int64_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : -1;
        (tag == 256 ? width : height) = value;
    }
    if (width >= 0 && height >= 0) SetSize(h, width, height);
}

void ProbeWebP(const Bytes& b, ImageHeader& h) {
    if (b.Matches(12, "VP8X") && b.Has(24, 6)) {
        SetSize(h, std::int64_t{b.Le24(24)} + 1, std::int64_t{b.Le24(27)} + 1);
    } else if (b.Matches(12, "VP8L") && b.Has(21, 4) && b.p[20] == 0x2F) {
        const std::uint32_t bits = b.Le32(21);
        SetSize(h, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    } else if (b.Matches(12, "VP8 ") && b.Has(23, 7) && b.p[23] == 0x9D && b.p[24] == 0x01 &&
               b.p[25] == 0x2A) {
        SetSize(h, b.Le16(26) & 0x3FFF, b.Le16(28) & 0x3FFF);
    }
}

// "P1".."P7", then width and height as decimal text, with '#' comments between tokens.
void ProbePnm(const Bytes& b, ImageHeader& h) {
    if (b.p[1] == '7') return;  // PAM keeps its size in named fields; OpenCV's limit applies
    std::size_t at = 2;
    std::int64_t values[2];
    for (std::int64_t& value : values) {
        for (;;) {
            if (!b.Has(at, 1)) return;
            const unsigned char c = b.p[at];
            if (c == '#') {
                while (b.Has(at, 1) && b.p[at] != '\n' && b.p[at] != '\r') ++at;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++at;
            } else {
                break;
            }
        }
        if (b.p[at] < '0' || b.p[at] > '9') return;
        value = 0;
        while (b.Has(at, 1) && b.p[at] >= '0' && b.p[at] <= '9') {
            value = value * 10 + (b.p[at] - '0');
            if (value > (std::int64_t{1} << 40)) value = std::int64_t{1} << 40;  // no overflow
            ++at;
        }
    }
    SetSize(h, values[0], values[1]);
}

// An ISO media file whose major or compatible brands name a HEIF image (HEIC or AVIF).
bool IsHeifBrand(const Bytes& b) {
    if (!b.Has(0, 16)) return false;
    const std::size_t boxSize =
        (std::size_t{b.p[0]} << 24) | (b.p[1] << 16) | (b.p[2] << 8) | std::size_t{b.p[3]};
    const std::size_t end = std::min(boxSize, b.n);
    static constexpr const char* kBrands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                              "heis", "mif1", "msf1", "avif", "avis"};
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
        if (at == 12) continue;  // the minor version
        for (const char* brand : kBrands)
            if (b.Matches(at, brand)) return true;
    }
    return false;
}

// Formats some photographs still come in that Veltane does not read: named in the refusal.
const char* OtherFormat(const Bytes& b) {
    if (b.MatchesBytes(0, "\0\0\0\x0CjP  ") || b.Matches(0, "\xFF\x4F\xFF\x51")) return "JPEG 2000";
    if (b.Matches(0, "\x76\x2F\x31\x01")) return "OpenEXR";
    if (b.Matches(0, "#?RADIANCE") || b.Matches(0, "#?RGBE")) return "Radiance HDR";
    if (b.Matches(0, "\x59\xA6\x6A\x95")) return "Sun raster";
    if (b.Matches(0, "PF\n") || b.Matches(0, "Pf\n")) return "PFM";
    if (b.Has(0, 132) && b.Matches(128, "DICM")) return "DICOM";
    return nullptr;
}

}  // namespace

ImageHeader ProbeImageHeader(const unsigned char* data, std::size_t size) {
    ImageHeader h;
    const Bytes b{data, size};
    if (b.Matches(0, "\x89PNG\r\n\x1a\n")) {
        h.kind = ImageKind::Png;
        ProbePng(b, h);
    } else if (b.Has(0, 3) && b.p[0] == 0xFF && b.p[1] == 0xD8 && b.p[2] == 0xFF) {
        h.kind = ImageKind::Jpeg;
        ProbeJpeg(b, h);
    } else if (b.Matches(0, "GIF87a") || b.Matches(0, "GIF89a")) {
        h.kind = ImageKind::Gif;
        ProbeGif(b, h);
    } else if (b.Matches(0, "BM")) {
        h.kind = ImageKind::Bmp;
        ProbeBmp(b, h);
    } else if (b.Matches(0, "II*") || b.Matches(0, "MM")) {
        if (b.Has(0, 4) && (b.p[0] == 'I' ? b.p[3] == 0 : b.p[2] == 0 && b.p[3] == '*')) {
            h.kind = ImageKind::Tiff;
            ProbeTiff(b, h);
        }
    } else if (b.Matches(0, "RIFF") && b.Matches(8, "WEBP")) {
        h.kind = ImageKind::WebP;
        ProbeWebP(b, h);
    } else if (b.Matches(4, "ftyp") && IsHeifBrand(b)) {
        h.kind = ImageKind::Heif;
    } else if (b.Has(0, 2) && b.p[0] == 'P' && b.p[1] >= '1' && b.p[1] <= '7') {
        h.kind = ImageKind::Pnm;
        h.formatName = "PNM";
        ProbePnm(b, h);
    } else if (const char* name = OtherFormat(b)) {
        h.kind = ImageKind::Other;
        h.formatName = name;
    }
    return h;
}

}  // namespace veltane
