// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing Exif, IPTC, XMP and ICC items with exiv2, on files held in memory.
#include "imageio/image_metadata.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <cstring>

namespace veltane {
namespace {

enum ItemKind : int { kExif = 1, kIptc = 2, kXmp = 4, kIcc = 8 };
constexpr ItemKind kKinds[] = {kExif, kIptc, kXmp, kIcc};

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
    }
    return "";
}

int KindsPresent(const ImageMetadata::Items& items) {
    return (items.exif.empty() ? 0 : kExif) | (items.iptc.empty() ? 0 : kIptc) |
           (items.xmp.empty() ? 0 : kXmp) | (items.icc.empty() ? 0 : kIcc);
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

std::string Refusal(ItemKind kind, const Exiv2::AnyError& e) {
    if (e.code() == Exiv2::kerTooLargeJpegSegment)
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
        Exiv2::DataBuf icc(items.icc.data(), static_cast<long>(items.icc.size()));
        image->setIccProfile(icc, true);
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, "memory");
    std::vector<unsigned char> out(io.size());
    if (!out.empty() &&
        io.read(out.data(), static_cast<long>(out.size())) != static_cast<long>(out.size()))
        throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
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

void ReadMetadataItems(const unsigned char* data, std::size_t size, ImageMetadata& metadata) {
    InitMetadataLibrary();
    auto image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
    image->readMetadata();
    auto items = std::make_shared<ImageMetadata::Items>();
    items->exif = image->exifData();
    items->iptc = image->iptcData();
    items->xmp = image->xmpData();
    if (image->iccProfileDefined()) {
        const Exiv2::DataBuf* icc = image->iccProfile();
        items->icc.assign(icc->pData_, icc->pData_ + icc->size_);
    }
    if (!KindsPresent(*items)) return;

    std::size_t bytes = items->icc.size();
    for (const auto& d : items->exif) bytes += d.size();
    for (const auto& d : items->iptc) bytes += d.size();
    for (const auto& d : items->xmp) bytes += d.size();
    metadata.itemCount =
        static_cast<std::uint32_t>(items->exif.count() + items->iptc.size() + items->xmp.count() +
                                   (items->icc.empty() ? 0 : 1));
    metadata.bufferSize = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, UINT32_MAX));
    metadata.items = std::move(items);
}

std::vector<std::string> WriteMetadataItems(const ImageMetadata::Items& items,
                                            std::vector<unsigned char>& file) {
    InitMetadataLibrary();
    std::vector<std::string> warnings;
    int present = KindsPresent(items);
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
    } catch (const Exiv2::AnyError&) {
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
        } catch (const Exiv2::AnyError& e) {
            warnings.push_back(Refusal(kind, e));
        }
    }
    return warnings;
}

std::string MetadataNotCarried(const ImageMetadata::Items& items, const char* format) {
    const int present = KindsPresent(items);
    if (!present) return {};
    return KindList(present) + " left out: " + format + " files cannot hold metadata";
}

}  // namespace veltane
