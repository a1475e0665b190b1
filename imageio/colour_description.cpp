// SPDX-License-Identifier: GPL-3.0-or-later
// Colour descriptions read from nclx, cICP, sRGB, gAMA and cHRM, and the ICC profiles (lcms2)
// that state them again in formats without those boxes.
#include "imageio/colour_description.h"

#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace veltane {
namespace {

using Chromaticities = std::array<double, 8>;  // white, red, green, blue: x, y

constexpr double kD65x = 0.3127, kD65y = 0.3290;
constexpr Chromaticities kSrgbPrimaries{kD65x, kD65y, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060};

struct NamedPrimaries {
    int code;
    const char* name;
    Chromaticities xy;
};

// The code points of H.273 that name real primaries; 10 (CIE XYZ) has none an RGB profile holds.
constexpr NamedPrimaries kPrimaries[] = {
    {1, "sRGB", kSrgbPrimaries},
    {4, "BT.470 M", {0.310, 0.316, 0.67, 0.33, 0.21, 0.71, 0.14, 0.08}},
    {5, "BT.470 B/G", {kD65x, kD65y, 0.64, 0.33, 0.29, 0.60, 0.15, 0.06}},
    {6, "BT.601", {kD65x, kD65y, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070}},
    {7, "SMPTE 240M", {kD65x, kD65y, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070}},
    {8, "generic film", {0.310, 0.316, 0.681, 0.319, 0.243, 0.692, 0.145, 0.049}},
    {9, "BT.2020", {kD65x, kD65y, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046}},
    {11, "DCI-P3", {0.314, 0.351, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060}},
    {12, "Display P3", {kD65x, kD65y, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060}},
    {22, "EBU 3213", {kD65x, kD65y, 0.630, 0.340, 0.295, 0.605, 0.155, 0.077}},
};

const NamedPrimaries* PrimariesOf(int code) {
    if (code == 2) code = 1;  // unspecified: what every reader assumes
    for (const NamedPrimaries& p : kPrimaries)
        if (p.code == code) return &p;
    return nullptr;
}

// A tone curve as lcms2's parametric types state it: type 1 (aX+b)^g, type 4 with a linear
// segment below d.
struct Curve {
    int type;
    std::array<double, 5> params;
    const char* name;
};

constexpr Curve kSrgbCurve{4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}, "sRGB"};
// BT.709's camera curve inverted, as colour-managed viewers read transfer 1.
constexpr Curve kBt709Curve{4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}, "BT.709"};

std::optional<Curve> CurveOf(int transfer, std::string& why) {
    switch (transfer) {
        case 2:  // unspecified: sRGB, as every reader assumes
        case 13:
            return kSrgbCurve;
        case 1:
        case 6:
        case 11:  // 11 and 12 extend BT.709's curve below black and above white only
        case 12:
        case 14:
        case 15:
            return kBt709Curve;
        case 4:
            return Curve{1, {2.2, 1, 0}, "gamma 2.2"};
        case 5:
            return Curve{1, {2.8, 1, 0}, "gamma 2.8"};
        case 7:
            return Curve{4, {1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0912}, "SMPTE 240M"};
        case 8:
            return Curve{1, {1.0, 1, 0}, "linear"};
        case 17:
            return Curve{1, {2.6, std::pow(48 / 52.37, 1 / 2.6), 0}, "SMPTE 428"};
        case 16:
            why = "its PQ transfer (HDR) has no ICC tone curve";
            return std::nullopt;
        case 18:
            why = "its HLG transfer (HDR) has no ICC tone curve";
            return std::nullopt;
        case 9:
        case 10:
            why = "its logarithmic transfer has no ICC tone curve";
            return std::nullopt;
        default:
            why = "its transfer code " + std::to_string(transfer) + " is not a known one";
            return std::nullopt;
    }
}

bool Near(const Chromaticities& a, const Chromaticities& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 0.0015) return false;
    return true;
}

// What PNG encoders write beside sRGB pixels (gAMA 45455): a pure 2.2 that means sRGB.
bool NearSrgbGamma(double gamma) { return std::abs(gamma - 2.2) < 0.025; }

std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct CurveFreer {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
struct MluFreer {
    void operator()(cmsMLU* mlu) const { cmsMLUfree(mlu); }
};

}  // namespace

bool DescribesSrgb(const ColourDescription& colour) {
    if (colour.codes) {
        const ColourCodes& c = *colour.codes;
        return (c.primaries == 1 || c.primaries == 2) && (c.transfer == 13 || c.transfer == 2);
    }
    const bool srgbPrimaries =
        !colour.chromaticities || Near(*colour.chromaticities, kSrgbPrimaries);
    return srgbPrimaries && (!colour.gamma || NearSrgbGamma(*colour.gamma));
}

bool KnownCodes(const ColourCodes& codes) {
    const bool primaries = PrimariesOf(codes.primaries) || codes.primaries == 10;
    const bool transfer = codes.transfer >= 1 && codes.transfer <= 18 && codes.transfer != 3;
    const bool matrix = codes.matrix >= 0 && codes.matrix <= 14 && codes.matrix != 3;
    return primaries && transfer && matrix;
}

std::optional<ColourDescription> FromPngChunks(const unsigned char* cicp, std::size_t cicpSize,
                                               bool srgb, const unsigned char* gama,
                                               std::size_t gamaSize, const unsigned char* chrm,
                                               std::size_t chrmSize) {
    ColourDescription colour;
    // cICP outranks the older chunks; sRGB outranks gAMA and cHRM. A malformed chunk is ignored
    // as libpng ignores it.
    if (cicp && cicpSize == 4) {
        colour.codes = ColourCodes{cicp[0], cicp[1], cicp[2], cicp[3] != 0};
        return colour;
    }
    if (srgb) {
        colour.codes = ColourCodes{1, 13, 0, true};
        return colour;
    }
    if (gama && gamaSize == 4 && Be32(gama) != 0) colour.gamma = 100000.0 / Be32(gama);
    if (chrm && chrmSize == 32) {
        Chromaticities xy{};
        for (std::size_t i = 0; i < xy.size(); ++i) xy[i] = Be32(chrm + 4 * i) / 100000.0;
        colour.chromaticities = xy;
    }
    if (!colour.gamma && !colour.chromaticities) return std::nullopt;
    return colour;
}

std::vector<unsigned char> IccProfileFor(const ColourDescription& colour, std::string& why) {
    Chromaticities xy = kSrgbPrimaries;
    std::string name;
    std::optional<Curve> curve = kSrgbCurve;
    if (colour.codes) {
        const NamedPrimaries* primaries = PrimariesOf(colour.codes->primaries);
        if (!primaries) {
            why = "its primaries code " + std::to_string(colour.codes->primaries) +
                  " names no RGB primaries";
            return {};
        }
        xy = primaries->xy;
        curve = CurveOf(colour.codes->transfer, why);
        if (!curve) return {};
        name = std::string(primaries->name) + ", " + curve->name + " curve";
    } else {
        if (colour.chromaticities) xy = *colour.chromaticities;
        if (colour.gamma) curve = Curve{1, {*colour.gamma, 1, 0}, "gamma"};
        char text[48];
        std::snprintf(text, sizeof text, "PNG chromaticities, gamma %.3g",
                      colour.gamma ? *colour.gamma : 2.2);
        name = colour.gamma ? text : "PNG chromaticities, sRGB curve";
    }
    for (std::size_t i = 0; i < xy.size(); i += 2) {
        if (!(xy[i] >= 0 && xy[i] <= 1 && xy[i + 1] > 0 && xy[i + 1] <= 1)) {
            why = "its chromaticities are not those of real colours";
            return {};
        }
    }
    const cmsCIExyY white{xy[0], xy[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}, {xy[6], xy[7], 1.0}};
    std::unique_ptr<cmsToneCurve, CurveFreer> tone(
        cmsBuildParametricToneCurve(nullptr, curve->type, curve->params.data()));
    if (!tone) {
        why = "its tone curve cannot be built";
        return {};
    }
    cmsToneCurve* curves[3] = {tone.get(), tone.get(), tone.get()};
    std::unique_ptr<void, ProfileCloser> profile(cmsCreateRGBProfile(&white, &primaries, curves));
    if (!profile) {
        why = "its primaries make no RGB profile";
        return {};
    }
    std::unique_ptr<cmsMLU, MluFreer> description(cmsMLUalloc(nullptr, 1));
    if (description && cmsMLUsetASCII(description.get(), "en", "US", name.c_str()))
        cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description.get());
    cmsUInt32Number size = 0;
    std::vector<unsigned char> icc;
    if (cmsSaveProfileToMem(profile.get(), nullptr, &size) && size > 0) {
        icc.resize(size);
        if (!cmsSaveProfileToMem(profile.get(), icc.data(), &size)) icc.clear();
    }
    if (icc.empty()) why = "its ICC profile cannot be written";
    return icc;
}

std::string ColourLeftOut(const std::string& why) { return "colour description left out: " + why; }

}  // namespace veltane
