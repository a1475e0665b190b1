// SPDX-License-Identifier: GPL-3.0-or-later
// The pixels veltane-gimp exchanges with GIMP: the selection's bounds on a drawable, as 8-bit RGB.
#include "gimp/gimp_area.h"

#include <opencv2/imgproc.hpp>

namespace veltane {

namespace {

// The filter works on 8-bit R'G'B'; babl converts every other precision to and from it here.
const Babl* ExchangeFormat(bool alpha) { return babl_format(alpha ? "R'G'B'A u8" : "R'G'B' u8"); }

GeglRectangle Rect(const GimpArea& a) { return GeglRectangle{a.x, a.y, a.width, a.height}; }

}  // namespace

bool FindArea(gint32 drawable, GimpArea& area) {
    area.drawable = drawable;
    area.hasAlpha = gimp_drawable_has_alpha(drawable);
    return gimp_drawable_mask_intersect(drawable, &area.x, &area.y, &area.width, &area.height) &&
           area.width > 0 && area.height > 0;
}

void ReadArea(GimpArea& area) {
    GeglBuffer* buffer = gimp_drawable_get_buffer(area.drawable);
    const GeglRectangle rect = Rect(area);
    cv::Mat pixels(area.height, area.width, area.hasAlpha ? CV_8UC4 : CV_8UC3);
    gegl_buffer_get(buffer, &rect, 1.0, ExchangeFormat(area.hasAlpha), pixels.data, int(pixels.step),
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    if (!area.hasAlpha) {
        area.rgb = pixels;
        return;
    }
    area.rgb.create(area.height, area.width, CV_8UC3);
    area.alpha.create(area.height, area.width, CV_8UC1);
    cv::Mat out[] = {area.rgb, area.alpha};
    const int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
    cv::mixChannels(&pixels, 1, out, 2, pairs, 4);
}

void WriteArea(const GimpArea& area) {
    cv::Mat pixels = area.rgb;
    if (area.hasAlpha) {
        pixels.create(area.height, area.width, CV_8UC4);
        const cv::Mat in[] = {area.rgb, area.alpha};
        const int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
        cv::mixChannels(in, 2, &pixels, 1, pairs, 4);
    }
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(area.drawable);
    const GeglRectangle rect = Rect(area);
    gegl_buffer_set(shadow, &rect, 0, ExchangeFormat(area.hasAlpha), pixels.data, int(pixels.step));
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(area.drawable, TRUE);
    gimp_drawable_update(area.drawable, area.x, area.y, area.width, area.height);
}

}  // namespace veltane
