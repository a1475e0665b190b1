// SPDX-License-Identifier: GPL-3.0-or-later
// What the HEIF module offers the loader: its codec functions, behind one C entry point.
#pragma once

#include "imageio/codecs.h"
#include "imageio/colour_description.h"

namespace veltane {

// Raised whenever HeifEntryPoints or the codec signatures change: a stale module is refused.
constexpr int kHeifModuleVersion = 3;

struct HeifEntryPoints {
    int version;
    bool (*decode)(const unsigned char*, std::size_t, const DecodeOptions&, DecodedImage&,
                   Failure&);
    bool (*readMetadata)(const unsigned char*, std::size_t, RawMetadata&, std::string&);
    bool (*encodeAvif)(const cv::Mat&, const EncodeOptions&, std::vector<unsigned char>&, Failure&);
    bool (*readColour)(const unsigned char*, std::size_t, std::optional<ColourCodes>&,
                       std::string&);
    bool (*encodeAvifStating)(const cv::Mat&, const EncodeOptions&, const ColourCodes*,
                              std::vector<unsigned char>&, Failure&);
};

}  // namespace veltane

extern "C" const veltane::HeifEntryPoints* veltane_heif_entry_points();
