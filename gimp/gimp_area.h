// SPDX-License-Identifier: GPL-3.0-or-later
// The pixels veltane-gimp exchanges with GIMP: the selection's bounds on a drawable, at its precision.
#pragma once

#include <libgimp/gimp.h>
#include <opencv2/core.hpp>

namespace veltane {

// GIMP 2.10 names its objects by number, GIMP 3 hands out the objects; the calls keep their names.
#if GIMP_MAJOR_VERSION >= 3
using DrawableRef = GimpDrawable*;
using ImageRef = GimpImage*;
using ItemRef = GimpItem*;
inline ItemRef ItemOf(DrawableRef d) { return GIMP_ITEM(d); }
inline bool IsValid(ItemRef item) { return item && gimp_item_is_valid(item); }
#else
using DrawableRef = gint32;
using ImageRef = gint32;
using ItemRef = gint32;
inline ItemRef ItemOf(DrawableRef d) { return d; }
inline bool IsValid(ItemRef item) { return gimp_item_is_valid(item); }
#endif

// How the area's samples travel: 8-bit as they are, 16-bit integer, or float (every other
// precision), the deeper two carrying the filter's 8-bit change back onto their own values.
enum class AreaDepth { Shallow, Deep, Float };

struct GimpArea {
    DrawableRef drawable{};
    int x = 0, y = 0, width = 0, height = 0;  // drawable coordinates
    bool hasAlpha = false;
    AreaDepth depth = AreaDepth::Shallow;
    cv::Mat rgb;      // what the filter sees, R'G'B' 8-bit
    cv::Mat alpha;    // 8-bit areas: kept to be written back unchanged; empty without alpha
    cv::Mat samples;  // deeper areas: R'G'B'(A) u16 or float as read, alpha included
    cv::Mat rgbRead;  // float areas: rgb as read, GIMP's own 8-bit conversion of samples
};

// The selection's bounds on the drawable, and how its precision travels; false when the
// bounds do not meet it.
bool FindArea(DrawableRef drawable, GimpArea& area);
// Reads the area's pixels: rgb always, alpha or samples as its depth needs.
void ReadArea(GimpArea& area);
// Writes the filtered rgb, carried onto the samples read for a deeper area, to the shadow
// buffer, merges it with undo and updates the area. Call inside an undo group. false when GIMP
// refused the merge (nothing changed).
bool WriteArea(const GimpArea& area);

// Float R'G'B'(A) samples moved by the filter's change to their 8-bit values: v + (r8 - v8) / 255
// per colour sample, kept within 0..1 or v's own side of it; alpha unchanged.
void ApplyFloatCorrection(const cv::Mat& before, const cv::Mat& after, cv::Mat& samples);

}  // namespace veltane
