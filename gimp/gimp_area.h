// SPDX-License-Identifier: GPL-3.0-or-later
// The pixels veltane-gimp exchanges with GIMP: the selection's bounds on a drawable, as 8-bit RGB.
#pragma once

#include <libgimp/gimp.h>
#include <opencv2/core.hpp>

namespace veltane {

struct GimpArea {
    gint32 drawable = -1;
    int x = 0, y = 0, width = 0, height = 0;  // drawable coordinates
    bool hasAlpha = false;
    cv::Mat rgb;    // what the filter sees, R'G'B' 8-bit
    cv::Mat alpha;  // kept to be written back unchanged; empty without an alpha channel
};

// The selection's bounds on the drawable; false when they do not meet it.
bool FindArea(gint32 drawable, GimpArea& area);
// Reads the area's pixels into rgb (and alpha) through the 8-bit exchange format.
void ReadArea(GimpArea& area);
// Writes rgb (with the alpha read before) to the shadow buffer, merges it with undo and
// updates the area. Call inside an undo group.
void WriteArea(const GimpArea& area);

}  // namespace veltane
