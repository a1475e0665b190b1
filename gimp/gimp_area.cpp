// SPDX-License-Identifier: GPL-3.0-or-later
// The pixels veltane-gimp exchanges with GIMP: the selection's bounds on a drawable, at its precision.
#include "gimp/gimp_area.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "engine/deep_samples.h"

namespace veltane {

namespace {

// Perceptual R'G'B' at every depth, as the filter sees 8-bit images; babl converts the rest.
const Babl* ExchangeFormat(AreaDepth depth, bool alpha) {
    switch (depth) {
        case AreaDepth::Deep:
            return babl_format(alpha ? "R'G'B'A u16" : "R'G'B' u16");
        case AreaDepth::Float:
            return babl_format(alpha ? "R'G'B'A float" : "R'G'B' float");
        case AreaDepth::Shallow:
            break;
    }
    return babl_format(alpha ? "R'G'B'A u8" : "R'G'B' u8");
}

// 32-bit integer goes through float: 24 bits of it survive there, 16 through u16.
AreaDepth DepthOf(DrawableRef drawable) {
    switch (gimp_image_get_precision(gimp_item_get_image(ItemOf(drawable)))) {
#if GIMP_MAJOR_VERSION >= 3
        case GIMP_PRECISION_U8_LINEAR:
        case GIMP_PRECISION_U8_NON_LINEAR:
        case GIMP_PRECISION_U8_PERCEPTUAL:
            return AreaDepth::Shallow;
        case GIMP_PRECISION_U16_LINEAR:
        case GIMP_PRECISION_U16_NON_LINEAR:
        case GIMP_PRECISION_U16_PERCEPTUAL:
            return AreaDepth::Deep;
#else
        case GIMP_PRECISION_U8_LINEAR:
        case GIMP_PRECISION_U8_GAMMA:
            return AreaDepth::Shallow;
        case GIMP_PRECISION_U16_LINEAR:
        case GIMP_PRECISION_U16_GAMMA:
            return AreaDepth::Deep;
#endif
        default:
            return AreaDepth::Float;
    }
}

int MatType(AreaDepth depth, int channels) {
    switch (depth) {
        case AreaDepth::Deep:
            return CV_16UC(channels);
        case AreaDepth::Float:
            return CV_32FC(channels);
        case AreaDepth::Shallow:
            break;
    }
    return CV_8UC(channels);
}

GeglRectangle Rect(const GimpArea& a) { return GeglRectangle{a.x, a.y, a.width, a.height}; }

cv::Mat Get(const GimpArea& area, AreaDepth depth, bool alpha) {
    GeglBuffer* buffer = gimp_drawable_get_buffer(area.drawable);
    const GeglRectangle rect = Rect(area);
    cv::Mat pixels(area.height, area.width, MatType(depth, alpha ? 4 : 3));
    gegl_buffer_get(buffer, &rect, 1.0, ExchangeFormat(depth, alpha), pixels.data, int(pixels.step),
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return pixels;
}

void ReadShallow(GimpArea& area) {
    cv::Mat pixels = Get(area, AreaDepth::Shallow, area.hasAlpha);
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

cv::Mat ShallowPixels(const GimpArea& area) {
    if (!area.hasAlpha) return area.rgb;
    cv::Mat pixels(area.height, area.width, CV_8UC4);
    const cv::Mat in[] = {area.rgb, area.alpha};
    const int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
    cv::mixChannels(in, 2, &pixels, 1, pairs, 4);
    return pixels;
}

}  // namespace

bool FindArea(DrawableRef drawable, GimpArea& area) {
    area.drawable = drawable;
    area.hasAlpha = gimp_drawable_has_alpha(drawable);
    area.depth = DepthOf(drawable);
    return gimp_drawable_mask_intersect(drawable, &area.x, &area.y, &area.width, &area.height) &&
           area.width > 0 && area.height > 0;
}

void ReadArea(GimpArea& area) {
    switch (area.depth) {
        case AreaDepth::Shallow:
            ReadShallow(area);
            break;
        case AreaDepth::Deep:
            area.samples = Get(area, AreaDepth::Deep, area.hasAlpha);
            MakeShallowImage(area.samples, area.rgb);
            break;
        case AreaDepth::Float:
            area.samples = Get(area, AreaDepth::Float, area.hasAlpha);
            area.rgb = Get(area, AreaDepth::Shallow, false);
            area.rgbRead = area.rgb.clone();
            break;
    }
}

bool WriteArea(const GimpArea& area) {
    cv::Mat pixels;
    switch (area.depth) {
        case AreaDepth::Shallow:
            pixels = ShallowPixels(area);
            break;
        case AreaDepth::Deep:
            ApplyShallowCorrection(area.samples, area.rgb, pixels);
            break;
        case AreaDepth::Float:
            pixels = area.samples.clone();
            ApplyFloatCorrection(area.rgbRead, area.rgb, pixels);
            break;
    }
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(area.drawable);
    const GeglRectangle rect = Rect(area);
    gegl_buffer_set(shadow, &rect, 0, ExchangeFormat(area.depth, area.hasAlpha), pixels.data,
                    int(pixels.step));
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    if (!gimp_drawable_merge_shadow(area.drawable, TRUE)) return false;
    gimp_drawable_update(area.drawable, area.x, area.y, area.width, area.height);
    return true;
}

void ApplyFloatCorrection(const cv::Mat& before, const cv::Mat& after, cv::Mat& samples) {
    const int channels = samples.channels();
    for (int y = 0; y < samples.rows; ++y) {
        const std::uint8_t* v8 = before.ptr<std::uint8_t>(y);
        const std::uint8_t* r8 = after.ptr<std::uint8_t>(y);
        float* s = samples.ptr<float>(y);
        for (int x = 0; x < samples.cols; ++x, v8 += 3, r8 += 3, s += channels) {
            for (int c = 0; c < 3; ++c) {
                // Like the 16-bit clamp for 0..1 data; values out there (high dynamic range)
                // are not pulled in, nor pushed further out.
                const float moved = s[c] + float(r8[c] - v8[c]) / 255.0f;
                s[c] = std::clamp(moved, std::min(s[c], 0.0f), std::max(s[c], 1.0f));
            }
        }
    }
}

}  // namespace veltane
