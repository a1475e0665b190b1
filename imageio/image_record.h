// SPDX-License-Identifier: GPL-3.0-or-later
// The metadata record of an image file, shared by the file reader and the exiv2 side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace veltane {

// The metadata of the last file read. Copies share the (immutable) items.
struct ImageMetadata {
    struct Items;  // exiv2's Exif, IPTC and XMP data and the ICC profile; private to imageio

    std::uint32_t bufferSize = 0;        // bytes of Exif, IPTC, XMP and ICC data held
    std::uint32_t itemCount = 0;         // Exif, IPTC and XMP entries, plus one for an ICC profile
    std::shared_ptr<const Items> items;  // null when the file carried none
    std::string sourcePath;              // path of the file last read

    // Empty record; sourcePath is kept.
    void ClearItems();
};

}  // namespace veltane
