// SPDX-License-Identifier: GPL-3.0-or-later
// The exiv2 side of ImageMetadata. Functions here throw Exiv2::AnyError; image_file.cpp catches.
#pragma once

#include <string>
#include <vector>

// exiv2 0.27 declares std::auto_ptr typedefs, deprecated under C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "imageio/image_file.h"

namespace veltane {

struct ImageMetadata::Items {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    std::vector<unsigned char> icc;
};

// Quiets exiv2's own warnings on stderr and sets up its XMP toolkit, once per process.
void InitMetadataLibrary();

// Fills the record's items and counters from a file held in memory.
void ReadMetadataItems(const unsigned char* data, std::size_t size, ImageMetadata& metadata);

// Writes the items into an encoded JPEG, PNG or TIFF held in memory. A kind of item (Exif,
// IPTC, XMP, ICC) that exiv2 refuses is left out, and so is an ICC profile whose colour space
// is not RGB; returns one sentence for each kind left out.
std::vector<std::string> WriteMetadataItems(const ImageMetadata::Items& items,
                                            std::vector<unsigned char>& file);

// The sentence for metadata a format cannot hold at all; empty when the record has none.
std::string MetadataNotCarried(const ImageMetadata::Items& items, const char* format);

}  // namespace veltane
