// SPDX-License-Identifier: GPL-3.0-or-later
// How a file states its colour without an ICC profile (a HEIF/AVIF nclx box, PNG's cICP, sRGB,
// gAMA and cHRM chunks), and what a saved file gets in its place: an ICC profile, AVIF's nclx
// box, or a notice. The pixels are never converted: the output says what they are.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imageio/codecs.h"

namespace veltane {

// Code points of ITU-T H.273, as an nclx box or a cICP chunk gives them.
struct ColourCodes {
    int primaries = 2;  // 2 everywhere: unspecified
    int transfer = 2;
    int matrix = 2;
    bool fullRange = true;
};

struct ColourDescription {
    // An nclx box or a cICP chunk.
    std::optional<ColourCodes> codes;
    // PNG's cHRM: white, red, green and blue as x, y pairs; without it, sRGB's primaries.
    std::optional<std::array<double, 8>> chromaticities;
    // PNG's gAMA as the exponent from sample to light (2.2 for 45455); without it, sRGB's curve.
    std::optional<double> gamma;
};

// True when the description says sRGB, or says nothing a reader would not assume anyway: such a
// file needs neither a profile nor a notice.
bool DescribesSrgb(const ColourDescription& colour);

// True when every code point is one H.273 defines, so that an nclx box can state it again.
bool KnownCodes(const ColourCodes& codes);

// The PNG chunks' description; nullopt when none of them is there. sRGB gives sRGB's codes.
std::optional<ColourDescription> FromPngChunks(const unsigned char* cicp, std::size_t cicpSize,
                                               bool srgb, const unsigned char* gama,
                                               std::size_t gamaSize, const unsigned char* chrm,
                                               std::size_t chrmSize);

// An RGB ICC profile (lcms2) stating the same primaries, white and tone curve. Empty, with `why`
// completing "colour description left out: ", when no simple curve or primaries hold it
// (PQ, HLG, logarithmic transfers, unknown code points).
std::vector<unsigned char> IccProfileFor(const ColourDescription& colour, std::string& why);

// The sentence for a description that a save leaves out.
std::string ColourLeftOut(const std::string& why);

// The primary image's nclx box, when it has one (the HEIF module).
bool ReadHeifColour(const unsigned char* data, std::size_t size, std::optional<ColourCodes>& codes,
                    std::string& reason);

// EncodeAvif writing `nclx` (when given) as the file's colour box.
bool EncodeAvifStating(const cv::Mat& image, const EncodeOptions& options, const ColourCodes* nclx,
                       std::vector<unsigned char>& file, Failure& why);

}  // namespace veltane
