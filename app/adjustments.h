// SPDX-License-Identifier: GPL-3.0-or-later
// Tone, colour and orientation adjustments as plain image functions (no Qt), and the
// value rules of the "其它处理" ribbon controls.
#pragma once

#include <array>
#include <string>

#include <opencv2/core.hpp>

namespace veltane {

// The six ribbon values, read from sliders IDC_PROY_SLIDER1..3 and IDC_PROC_SLIDER1..3.
struct AdjustValues {
    int brightness = 0;  // -255..255, added to the luminance
    int contrast = 0;    // -127..127, steepness of the logistic tone curve
    int gamma = 100;     // gamma x 100, 1..699
    int red = 0;         // -255..255
    int green = 0;
    int blue = 0;
    bool operator==(const AdjustValues&) const = default;
};

using ToneTable = std::array<int, 256>;

// Brightness, then the logistic contrast curve (k = (contrast + 120) / 6502.5), then gamma.
ToneTable BuildToneTable(const AdjustValues& v);

// BGR -> YCrCb, Y through the table, back to BGR, then (withOffsets) the blue, green and red
// offsets added with saturation. dst may be src (in place). Only the pixels of each row are
// visited, so padding bytes at row ends are left alone.
void ApplyToneAndOffsets(const cv::Mat& src, cv::Mat& dst, const ToneTable& table,
                         const std::array<int, 3>& offsetBgr, bool withOffsets);

// Size of the before/after previews: the image fitted into 320 x 240 (never enlarged,
// never below 1 x 1).
cv::Size PreviewSize(cv::Size image);
// The same fit into `area` (the before/after window's panes as the user sized them).
cv::Size PreviewSize(cv::Size image, cv::Size area);
// Nearest-neighbour reduction of a BGR image to PreviewSize (a copy when it already fits).
cv::Mat MakePreview(const cv::Mat& image);
cv::Mat MakePreview(const cv::Mat& image, cv::Size area);

// Ids are the ribbon's: sliders IDC_PROY_SLIDER1..3 (brightness, contrast, gamma x 100) and
// IDC_PROC_SLIDER1..3 (red, green, blue offsets), each with its edit partner ID_PROY_EDITOR1..3
// and ID_PROC_EDITOR1..3; rotations and mirrors ID_IMAGE_LEFT, ID_IMAGE_RIGHT, ID_IMAGE_HFLIP
// (left-right) and ID_IMAGE_VFLIP (top-bottom).
constexpr int kEditPartnerOffset = 5;  // edit id = slider id + 5

bool IsAdjustSlider(int id);
bool IsAdjustEdit(int id);
// Slider range of a slider id or of its edit partner.
int AdjustMinimum(int id);
int AdjustMaximum(int id);
int AdjustInitial(int id);
// "%.2f" of v x 0.01 for the gamma pair, "%d" otherwise.
std::string AdjustValueText(int id, int v);
// An edit's text as a slider value: read as a decimal number (anything else is 0), x 100 for
// gamma, truncated toward zero, then limited to the slider's range.
int ParseAdjustEdit(int id, const std::string& text);

// Rotation (transpose, then flip 0 for left, 1 for right) or mirror (1 left-right, 0
// top-bottom); `image` gets a new buffer, so other headers of the old one (the undo history)
// keep their pixels. The image changes size on a rotation. Empty images are left alone.
void RotateFlipImage(cv::Mat& image, int id);

}  // namespace veltane
