// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing Exif, IPTC, XMP and ICC items with exiv2, on files held in memory.
#include "imageio/image_metadata.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <cstring>

#include <zlib.h>

namespace veltane {
namespace {

// kColour: a colour description, without an ICC profile, that is not sRGB's.
enum ItemKind : int { kExif = 1, kIptc = 2, kXmp = 4, kIcc = 8, kColour = 16 };
constexpr ItemKind kKinds[] = {kExif, kIptc, kXmp, kIcc, kColour};

const char* KindName(ItemKind kind) {
    switch (kind) {
        case kExif:
            return "Exif";
        case kIptc:
            return "IPTC";
        case kXmp:
            return "XMP";
        case kIcc:
            return "ICC profile";
        case kColour:
            return "colour description";
    }
    return "";
}

bool StatesColour(const ImageMetadata::Items& items) {
    return items.icc.empty() && items.colour && !DescribesSrgb(*items.colour);
}

int KindsPresent(const ImageMetadata::Items& items) {
    return (items.exif.empty() ? 0 : kExif) | (items.iptc.empty() ? 0 : kIptc) |
           (items.xmp.empty() ? 0 : kXmp) | (items.icc.empty() ? 0 : kIcc) |
           (StatesColour(items) ? kColour : 0);
}

// A format that holds an ICC profile holds a colour description as one.
int KindsCarried(ImageFormat format) {
    const int kinds = TraitsOf(format).metadata;
    return kinds & kIcc ? kinds | kColour : kinds;
}

// The profile that states the description; empty, with the notice given, when none can.
std::vector<unsigned char> ColourAsIcc(const ImageMetadata::Items& items,
                                       std::vector<std::string>& notices) {
    std::string why;
    std::vector<unsigned char> icc = IccProfileFor(*items.colour, why);
    if (icc.empty()) notices.push_back(ColourLeftOut(why));
    return icc;
}

std::string KindList(int kinds) {
    std::string list;
    for (ItemKind kind : kKinds) {
        if (!(kinds & kind)) continue;
        if (!list.empty()) list += ", ";
        list += KindName(kind);
    }
    return list;
}

// The result is always RGB: a profile for another colour space (bytes 16..19 of its header)
// would make every reader misinterpret the pixels.
std::string IccMismatch(const std::vector<unsigned char>& icc) {
    if (icc.size() < 128 || std::memcmp(&icc[36], "acsp", 4) != 0)
        return "ICC profile left out: not a valid profile";
    if (std::memcmp(&icc[16], "RGB ", 4) == 0) return {};
    std::string space(icc.begin() + 16, icc.begin() + 20);
    for (char& c : space)
        if (c < 0x20 || c > 0x7E) c = '?';
    while (!space.empty() && space.back() == ' ') space.pop_back();
    return "ICC profile left out: it describes " + space + " colour, the image is RGB";
}

std::string Refusal(ItemKind kind, const exiv::AnyError& e) {
    if (e.code() == exiv::kerTooLargeJpegSegment)
        return std::string(KindName(kind)) + " left out: too large for a JPEG segment (64 KB)";
    return std::string(KindName(kind)) + " left out: " + e.what();
}

std::uint32_t Crc32(const unsigned char* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// exiv2 0.27 writes the iCCP chunk with the profile name of the file it read, which is empty
// when that file was not a PNG; libpng then drops the profile ("iCCP: too short"). Give the
// chunk a name, as the PNG format requires one of 1 to 79 bytes.
void NamePngIccChunk(std::vector<unsigned char>& png) {
    static constexpr char kName[] = "ICC Profile";
    constexpr std::size_t kNameLength = sizeof kName - 1;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::size_t length =
            (std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        if (length > png.size() - at - 12) return;
        if (std::memcmp(&png[at + 4], "iCCP", 4) == 0) {
            if (length == 0 || png[at + 8] != 0) return;
            png.insert(png.begin() + static_cast<std::ptrdiff_t>(at + 8), kName,
                       kName + kNameLength);
            const std::size_t newLength = length + kNameLength;
            for (int i = 0; i < 4; ++i)
                png[at + i] = static_cast<unsigned char>(newLength >> (24 - 8 * i));
            const std::uint32_t crc = Crc32(&png[at + 4], newLength + 4);
            for (int i = 0; i < 4; ++i)
                png[at + 8 + newLength + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
            return;
        }
        at += length + 12;
    }
}

std::vector<unsigned char> WithKinds(const ImageMetadata::Items& items,
                                     const std::vector<unsigned char>& file, int kinds) {
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    if (kinds & kExif) image->setExifData(items.exif);
    if (kinds & kIptc) image->setIptcData(items.iptc);
    if (kinds & kXmp) image->setXmpData(items.xmp);
    // exiv2 0.27 does not carry the ICC profile with the other items: it must be set on its own.
    if (kinds & kIcc) {
        exiv::SetIcc(*image, items.icc);
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) throw Exiv2::Error(exiv::kerDataSourceOpenFailed, "memory");
    std::vector<unsigned char> out(io.size());
    if (!out.empty() && !exiv::ReadExactly(io, out.data(), out.size()))
        throw Exiv2::Error(exiv::kerFailedToReadImageData);
    io.close();
    if ((kinds & kIcc) && out.size() > 8 && std::memcmp(out.data(), "\x89PNG", 4) == 0)
        NamePngIccChunk(out);
    return out;
}

// Entries a JPEG never carries in its Exif segment: a TIFF's own layout, its sub-images, and the
// XMP and IPTC blocks, which have segments of their own. Their absence loses nothing.
bool NotAJpegExifEntry(const std::string& key) {
    static const std::set<std::string> layout{"Exif.Image.PhotometricInterpretation",
                                              "Exif.Image.StripOffsets",
                                              "Exif.Image.RowsPerStrip",
                                              "Exif.Image.StripByteCounts",
                                              "Exif.Image.JPEGInterchangeFormat",
                                              "Exif.Image.JPEGInterchangeFormatLength",
                                              "Exif.Image.SubIFDs",
                                              "Exif.Image.TileOffsets",
                                              "Exif.Image.TileByteCounts",
                                              "Exif.Image.XMLPacket",
                                              "Exif.Image.IPTCNAA"};
    for (const char* group :
         {"Exif.SubImage", "Exif.Image2.", "Exif.Image3.", "Exif.SubThumb", "Exif.PanasonicRaw."})
        if (key.rfind(group, 0) == 0) return true;
    return layout.count(key) != 0;
}

// exiv2 fits Exif into a JPEG's 64 KB segment by dropping the entries too large for it, and only
// logs that: the written file is read back and what it lacks is named.
std::string ExifLeftOutOfJpeg(const Exiv2::ExifData& exif, const std::vector<unsigned char>& file) {
    if (exif.empty() || file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8) return {};
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    image->readMetadata();
    const Exiv2::ExifData& written = image->exifData();
    std::set<std::string> named;
    std::string missing;
    for (const auto& d : exif) {
        if (NotAJpegExifEntry(d.key())) continue;
        if (written.findKey(Exiv2::ExifKey(d.key())) != written.end()) continue;
        if (!named.insert(d.key()).second) continue;
        missing += (missing.empty() ? "" : ", ") + d.key();
    }
    if (missing.empty()) return {};
    return "Exif left out in part: too large for a JPEG segment (64 KB): " + missing;
}

}  // namespace

void InitMetadataLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

namespace {

std::uint32_t Be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Blocks found by walking the file's own structure, for when exiv2 cannot read it whole.
struct Blocks {
    std::vector<unsigned char> exif;  // TIFF structure
    std::vector<unsigned char> iptc;  // IPTC IIM records
    std::string xmp;
    std::vector<unsigned char> icc;
    std::string iccProblem;                   // why the profile found cannot be used
    std::optional<ColourDescription> colour;  // PNG's cICP, sRGB, gAMA and cHRM chunks
};

constexpr char kExifId[] = "Exif\0\0";
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kIccId[] = "ICC_PROFILE";
constexpr char kPhotoshopId[] = "Photoshop 3.0";

bool StartsWith(const unsigned char* p, std::size_t n, const char* id, std::size_t idLength) {
    return n >= idLength && std::memcmp(p, id, idLength) == 0;
}

void IptcFromPhotoshop(const unsigned char* p, std::size_t n, Blocks& blocks) {
    const Exiv2::byte* record = nullptr;
    std::uint32_t header = 0, length = 0;
    if (exiv::LocateIptcIrb(p, n, &record, header, length) != 0) return;
    blocks.iptc.insert(blocks.iptc.end(), record + header, record + header + length);
}

// The profile's own size field must match what the segments hold.
void CheckIcc(Blocks& blocks) {
    if (blocks.icc.empty()) return;
    if (blocks.icc.size() < 128) {
        blocks.iccProblem = "ICC profile left out: only " + std::to_string(blocks.icc.size()) +
                            " bytes, too short for a profile";
    } else if (Be32(blocks.icc.data()) != blocks.icc.size()) {
        blocks.iccProblem = "ICC profile left out: it says it has " +
                            std::to_string(Be32(blocks.icc.data())) + " bytes, the file holds " +
                            std::to_string(blocks.icc.size());
    }
    if (!blocks.iccProblem.empty()) blocks.icc.clear();
}

// APP1 Exif and XMP, APP13 IPTC and APP2 ICC segments up to the first scan.
Blocks JpegBlocks(const unsigned char* data, std::size_t size) {
    Blocks blocks;
    std::vector<std::pair<int, std::vector<unsigned char>>> icc;
    std::size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF) {
        const unsigned marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        const std::size_t length = Be16(data + at + 2);
        if (length < 2 || length > size - at - 2) break;
        const unsigned char* p = data + at + 4;
        const std::size_t n = length - 2;
        if (marker == 0xE1 && StartsWith(p, n, kExifId, 6) && blocks.exif.empty())
            blocks.exif.assign(p + 6, p + n);
        else if (marker == 0xE1 && StartsWith(p, n, kXmpId, sizeof kXmpId) && blocks.xmp.empty())
            blocks.xmp.assign(reinterpret_cast<const char*>(p) + sizeof kXmpId, n - sizeof kXmpId);
        else if (marker == 0xED && StartsWith(p, n, kPhotoshopId, sizeof kPhotoshopId))
            IptcFromPhotoshop(p + sizeof kPhotoshopId, n - sizeof kPhotoshopId, blocks);
        else if (marker == 0xE2 && StartsWith(p, n, kIccId, sizeof kIccId) && n >= 14)
            icc.emplace_back(p[12], std::vector<unsigned char>(p + 14, p + n));
        at += 2 + length;
    }
    std::stable_sort(icc.begin(), icc.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [sequence, bytes] : icc)
        blocks.icc.insert(blocks.icc.end(), bytes.begin(), bytes.end());
    CheckIcc(blocks);
    return blocks;
}

bool Inflate(const unsigned char* p, std::size_t n, std::vector<unsigned char>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<unsigned char*>(p);
    z.avail_in = static_cast<uInt>(n);
    unsigned char chunk[1 << 15];
    int status = Z_OK;
    // Metadata is small; a block that inflates beyond this is a bomb, not a profile.
    constexpr std::size_t kMaxInflated = std::size_t(64) << 20;
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (out.size() > kMaxInflated) status = Z_MEM_ERROR;
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

// eXIf, iTXt XMP and iCCP chunks, and the chunks that describe the colour.
Blocks PngBlocks(const unsigned char* data, std::size_t size) {
    Blocks blocks;
    struct Found {
        const unsigned char* p = nullptr;
        std::size_t n = 0;
    } cicp, srgb, gama, chrm;
    std::size_t at = 8;
    while (at + 12 <= size) {
        const std::size_t length = Be32(data + at);
        if (length > size - at - 12) break;
        const unsigned char* type = data + at + 4;
        const unsigned char* p = data + at + 8;
        if (std::memcmp(type, "eXIf", 4) == 0 && blocks.exif.empty()) {
            blocks.exif.assign(p, p + length);
        } else if (std::memcmp(type, "iTXt", 4) == 0 && length > 22 &&
                   std::memcmp(p, "XML:com.adobe.xmp\0", 18) == 0) {
            // keyword, compression flag and method, language tag, translated keyword, text
            std::size_t i = 20;
            for (int field = 0; field < 2; ++field) {
                while (i < length && p[i] != 0) ++i;
                ++i;
            }
            if (i <= length) {
                if (p[18] == 0) {
                    blocks.xmp.assign(reinterpret_cast<const char*>(p) + i, length - i);
                } else {
                    std::vector<unsigned char> text;
                    if (Inflate(p + i, length - i, text))
                        blocks.xmp.assign(text.begin(), text.end());
                }
            }
        } else if (std::memcmp(type, "iCCP", 4) == 0 && blocks.icc.empty()) {
            std::size_t i = 0;
            while (i < length && p[i] != 0) ++i;
            if (i + 2 <= length && !Inflate(p + i + 2, length - i - 2, blocks.icc))
                blocks.iccProblem = "ICC profile left out: its compressed data is corrupt";
            CheckIcc(blocks);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        for (auto [name, found] : {std::pair{"cICP", &cicp}, std::pair{"sRGB", &srgb},
                                   std::pair{"gAMA", &gama}, std::pair{"cHRM", &chrm}})
            if (std::memcmp(type, name, 4) == 0 && !found->p) *found = {p, length};
        at += length + 12;
    }
    // A profile outranks every chunk but cICP.
    if (blocks.icc.empty() || cicp.p)
        blocks.colour =
            FromPngChunks(cicp.p, cicp.n, srgb.p != nullptr, gama.p, gama.n, chrm.p, chrm.n);
    return blocks;
}

// Each block through exiv2's parsers on its own: one that fails costs only itself.
void ItemsFromBlocks(const Blocks& blocks, ImageMetadata::Items& items,
                     std::vector<std::string>& notices) {
    if (!blocks.exif.empty()) {
        try {
            Exiv2::ExifParser::decode(items.exif, blocks.exif.data(),
                                      static_cast<std::uint32_t>(blocks.exif.size()));
        } catch (const exiv::AnyError& e) {
            items.exif.clear();
            notices.push_back(std::string("Exif left out: it cannot be read (") + e.what() + ")");
        }
    }
    if (!blocks.iptc.empty()) {
        if (Exiv2::IptcParser::decode(items.iptc, blocks.iptc.data(),
                                      static_cast<std::uint32_t>(blocks.iptc.size())) != 0) {
            items.iptc.clear();
            notices.push_back("IPTC left out: it cannot be read");
        }
    }
    if (!blocks.xmp.empty()) {
        std::string packet = blocks.xmp;
        while (!packet.empty() && packet.back() == '\0') packet.pop_back();
        if (Exiv2::XmpParser::decode(items.xmp, packet) != 0) {
            items.xmp.clear();
            notices.push_back("XMP left out: it cannot be read");
        }
    }
    items.icc = blocks.icc;
    if (!blocks.iccProblem.empty()) notices.push_back(blocks.iccProblem);
}

void ItemsFromRaw(const RawMetadata& raw, ImageMetadata::Items& items,
                  std::vector<std::string>& notices) {
    Blocks blocks;
    blocks.exif = raw.exif;
    blocks.xmp = raw.xmp;
    blocks.icc = raw.icc;
    CheckIcc(blocks);
    ItemsFromBlocks(blocks, items, notices);
}

void Count(std::shared_ptr<ImageMetadata::Items> items, ImageMetadata& metadata) {
    const int present = KindsPresent(*items);
    // Even sRGB's description is kept: AVIF's box states it again.
    if (!present && !items->colour) return;
    std::size_t bytes = items->icc.size();
    for (const auto& d : items->exif) bytes += d.size();
    for (const auto& d : items->iptc) bytes += d.size();
    for (const auto& d : items->xmp) bytes += d.size();
    metadata.itemCount =
        static_cast<std::uint32_t>(items->exif.count() + items->iptc.size() + items->xmp.count() +
                                   (items->icc.empty() ? 0 : 1) + (present & kColour ? 1 : 0));
    metadata.bufferSize = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, UINT32_MAX));
    metadata.items = std::move(items);
}

// exiv2's whole-file reader; throws what exiv2 throws.
void ReadWhole(const unsigned char* data, std::size_t size, ImageMetadata::Items& items) {
    auto image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
    image->readMetadata();
    items.exif = image->exifData();
    items.iptc = image->iptcData();
    items.xmp = image->xmpData();
    if (image->iccProfileDefined()) {
        items.icc = exiv::IccOf(*image);
    }
}

}  // namespace

void ReadMetadataItems(const unsigned char* data, std::size_t size, ImageKind kind,
                       ImageMetadata& metadata, std::vector<std::string>& notices) {
    InitMetadataLibrary();
    auto items = std::make_shared<ImageMetadata::Items>();
    try {
        if (kind == ImageKind::Heif) {
            RawMetadata raw;
            std::string why;
            const bool read = ReadHeifMetadata(data, size, raw, why);
            if (read)
                ItemsFromRaw(raw, *items, notices);
            else
                notices.push_back("metadata left out: " + why);
            // The colour box is read even when another block is damaged: it is not metadata a
            // reader can do without. A file that cannot be parsed at all is named once.
            std::optional<ColourCodes> nclx;
            if (!ReadHeifColour(data, size, nclx, why)) {
                if (read) notices.push_back(ColourLeftOut(why));
            } else if (nclx) {
                items->colour = ColourDescription{nclx, std::nullopt, std::nullopt};
            }
        } else if (kind == ImageKind::Jpeg || kind == ImageKind::Png) {
            // Walking the blocks ourselves reads what exiv2's whole-file reader gives up on
            // (a profile that misstates its size, a packet larger than its limits).
            const Blocks blocks =
                kind == ImageKind::Jpeg ? JpegBlocks(data, size) : PngBlocks(data, size);
            bool whole = true;
            try {
                ReadWhole(data, size, *items);
            } catch (const exiv::AnyError&) {
                whole = false;
            }
            if (!whole || (items->xmp.empty() && !blocks.xmp.empty()) ||
                (items->exif.empty() && !blocks.exif.empty()) ||
                (items->iptc.empty() && !blocks.iptc.empty()) ||
                items->icc.size() != blocks.icc.size() || !blocks.iccProblem.empty()) {
                *items = ImageMetadata::Items{};
                ItemsFromBlocks(blocks, *items, notices);
            }
            items->colour = blocks.colour;
        } else {
            ReadWhole(data, size, *items);
        }
    } catch (const exiv::AnyError& e) {
        *items = ImageMetadata::Items{};
        notices.push_back(std::string("metadata left out: it cannot be read (") + e.what() + ")");
    } catch (const std::bad_alloc&) {
        *items = ImageMetadata::Items{};
        notices.push_back("metadata left out: not enough memory to read it");
    }
    Count(std::move(items), metadata);
}

std::vector<std::string> WriteMetadataItems(const ImageMetadata::Items& items,
                                            std::vector<unsigned char>& file, ImageFormat format) {
    InitMetadataLibrary();
    std::vector<std::string> warnings;
    if (StatesColour(items) && (KindsCarried(format) & kColour)) {
        ImageMetadata::Items stated = items;
        stated.colour.reset();
        stated.icc = ColourAsIcc(items, warnings);
        std::vector<std::string> more = WriteMetadataItems(stated, file, format);
        warnings.insert(warnings.end(), more.begin(), more.end());
        return warnings;
    }
    int present = KindsPresent(items);
    if (const int lost = present & ~KindsCarried(format)) {
        warnings.push_back(KindList(lost) + " left out: " + SaveFormatName(format) +
                           " files cannot hold " + (lost & (lost - 1) ? "them" : "it"));
        present &= ~lost;
    }
    if (present & kIcc) {
        if (std::string why = IccMismatch(items.icc); !why.empty()) {
            warnings.push_back(std::move(why));
            present &= ~kIcc;
        }
    }
    if (!present) return warnings;
    try {
        file = WithKinds(items, file, present);
        if (std::string why = ExifLeftOutOfJpeg(items.exif, file); !why.empty())
            warnings.push_back(std::move(why));
        return warnings;
    } catch (const exiv::AnyError&) {
        // Fall through: add the kinds one at a time and leave out those exiv2 refuses.
    }
    const std::vector<unsigned char> original = file;
    int written = 0;
    for (ItemKind kind : kKinds) {
        if (!(present & kind)) continue;
        try {
            file = WithKinds(items, original, written | kind);
            written |= kind;
            if (kind != kExif) continue;
            if (std::string why = ExifLeftOutOfJpeg(items.exif, file); !why.empty())
                warnings.push_back(std::move(why));
        } catch (const exiv::AnyError& e) {
            warnings.push_back(Refusal(kind, e));
        }
    }
    return warnings;
}

RawMetadata RawBlocksOf(const ImageMetadata::Items& items, ImageFormat format,
                        std::vector<std::string>& notices) {
    InitMetadataLibrary();
    if (StatesColour(items) && (KindsCarried(format) & kColour)) {
        ImageMetadata::Items stated = items;
        stated.colour.reset();
        if (format != ImageFormat::Avif || !NclxOf(items)) stated.icc = ColourAsIcc(items, notices);
        return RawBlocksOf(stated, format, notices);
    }
    RawMetadata raw;
    int present = KindsPresent(items);
    if (const int lost = present & ~KindsCarried(format)) {
        notices.push_back(KindList(lost) + " left out: " + SaveFormatName(format) +
                          " files cannot hold " + (lost & (lost - 1) ? "them" : "it"));
        present &= ~lost;
    }
    if (present & kExif) {
        try {
            Exiv2::Blob blob;
            exiv::EncodeExif(blob, Exiv2::littleEndian, items.exif);
            raw.exif.assign(blob.begin(), blob.end());
        } catch (const exiv::AnyError& e) {
            notices.push_back(Refusal(kExif, e));
        }
    }
    if (present & kXmp) {
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, items.xmp) == 0)
            raw.xmp = std::move(packet);
        else
            notices.push_back("XMP left out: it cannot be encoded");
    }
    if (present & kIcc) {
        if (std::string why = IccMismatch(items.icc); !why.empty())
            notices.push_back(std::move(why));
        else
            raw.icc = items.icc;
    }
    return raw;
}

std::optional<ColourCodes> NclxOf(const ImageMetadata::Items& items) {
    if (!items.colour || !items.colour->codes) return std::nullopt;
    const ColourCodes& codes = *items.colour->codes;
    if ((codes.primaries == 2 && codes.transfer == 2) || !KnownCodes(codes)) return std::nullopt;
    return codes;
}

int ExifOrientation(const ImageMetadata::Items& items) {
    const auto exif = items.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (exif == items.exif.end() || exif->count() == 0) return 1;
    const std::int64_t value = exiv::ToInt64(*exif);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

void MarkOrientationApplied(ImageMetadata::Items& items) {
    auto exif = items.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (exif != items.exif.end()) exif->setValue("1");
    auto xmp = items.xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (xmp != items.xmp.end()) xmp->setValue("1");
}

std::string MetadataNotCarried(const ImageMetadata::Items& items, const char* format) {
    const int present = KindsPresent(items);
    if (!present) return {};
    return KindList(present) + " left out: " + format + " files cannot hold metadata";
}

}  // namespace veltane
