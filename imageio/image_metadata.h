// SPDX-License-Identifier: GPL-3.0-or-later
// The exiv2 side of ImageMetadata. Functions here throw exiv::AnyError; image_file.cpp catches.
#pragma once

#include <optional>
#include <string>
#include <vector>

// exiv2 0.27 declares std::auto_ptr typedefs, deprecated under C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "imageio/exiv2_compat.h"
#pragma GCC diagnostic pop

#include "imageio/codecs.h"
#include "imageio/colour_description.h"
#include "imageio/image_formats.h"
#include "imageio/image_record.h"
#include "imageio/image_probe.h"

namespace veltane {

struct ImageMetadata::Items {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    std::vector<unsigned char> icc;
    // What the file said of its colour besides (or instead of) a profile: saves state it again.
    std::optional<ColourDescription> colour;
};

// Quiets exiv2's own warnings on stderr and sets up its XMP toolkit, once per process.
void InitMetadataLibrary();

// Fills the record's items and counters from a file held in memory. Never throws: when exiv2
// cannot read the file as a whole, each block (Exif, IPTC, XMP, ICC) is read on its own, and a
// block that still cannot be read is left out and named in `notices`.
void ReadMetadataItems(const unsigned char* data, std::size_t size, ImageKind kind,
                       ImageMetadata& metadata, std::vector<std::string>& notices);

// Writes the items into an encoded JPEG, PNG, TIFF or WebP held in memory. A kind of item
// (Exif, IPTC, XMP, ICC) that the format cannot hold or that exiv2 refuses is left out, and so
// is an ICC profile whose colour space is not RGB; a colour description without a profile is
// written as one made from it. Returns one sentence for each kind left out.
std::vector<std::string> WriteMetadataItems(const ImageMetadata::Items& items,
                                            std::vector<unsigned char>& file, ImageFormat format);

// The items as blocks for a format library that writes them itself (AVIF); `notices` receives
// a sentence for each kind the format cannot hold or that cannot be encoded. A colour description
// becomes an ICC profile, except one that AVIF's nclx box holds (NclxOf).
RawMetadata RawBlocksOf(const ImageMetadata::Items& items, ImageFormat format,
                        std::vector<std::string>& notices);

// The code points an AVIF save writes in its nclx box: the file's own (a HEIF's nclx, a PNG's
// cICP); nullopt when it stated none.
std::optional<ColourCodes> NclxOf(const ImageMetadata::Items& items);

// The Exif orientation (1..8), 1 when absent or out of range.
int ExifOrientation(const ImageMetadata::Items& items);

// Sets Exif and XMP orientation to "top left": for pixels already turned upright.
void MarkOrientationApplied(ImageMetadata::Items& items);

// The sentence for metadata a format cannot hold at all; empty when the record has none.
std::string MetadataNotCarried(const ImageMetadata::Items& items, const char* format);

}  // namespace veltane
