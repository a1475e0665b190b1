// SPDX-License-Identifier: GPL-3.0-or-later
// What the HEIF module offers the loader: its codec functions, behind one C entry point.
#pragma once

#include "imageio/codecs.h"

namespace veltane {

// Raised whenever HeifEntryPoints or the codec signatures change: a stale module is refused.
constexpr int kHeifModuleVersion = 1;

struct HeifEntryPoints {
    int version;
    bool (*decode)(const unsigned char*, std::size_t, const DecodeOptions&, DecodedImage&,
                   std::string&);
    bool (*readMetadata)(const unsigned char*, std::size_t, RawMetadata&, std::string&);
    bool (*encodeAvif)(const cv::Mat&, const EncodeOptions&, std::vector<unsigned char>&,
                       std::string&);
};

}  // namespace veltane

extern "C" const veltane::HeifEntryPoints* veltane_heif_entry_points();
