// SPDX-License-Identifier: GPL-3.0-or-later
// Tone, colour and orientation adjustments as plain image functions.
#include "app/adjustments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "engine/processor_count.h"
#include "engine/ycrcb_rows.h"
#include "resources/resource_ids.h"

namespace veltane {

namespace {

constexpr int kPreviewWidth = 320;
constexpr int kPreviewHeight = 240;

int SliderOf(int id) { return IsAdjustEdit(id) ? id - kEditPartnerOffset : id; }

int Clamp255(double t) { return static_cast<int>(std::clamp(t, 0.0, 255.0)); }

// Like the C library's atof, but independent of the process locale: optional blanks and
// sign, then the longest decimal number; no number at all reads as 0.
double ReadDecimal(const std::string& text) {
    size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string::npos) return 0.0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] == '+' || text[i] == '-') return 0.0;
    double x = 0.0;
    const char* first = text.data() + i;
    auto [end, ec] =
        std::from_chars(first, text.data() + text.size(), x, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(x)) return 0.0;
    return negative ? -x : x;
}

}  // namespace

ToneTable BuildToneTable(const AdjustValues& v) {
    ToneTable table{};
    for (int i = 0; i < 256; ++i) table[i] = std::clamp(i + v.brightness, 0, 255);
    if (v.contrast != 0) {
        const double k = (v.contrast + 120) / 6502.5;
        for (int& t : table) t = Clamp255(255.0 / (std::exp((127.5 - t) * k) + 1.0));
    }
    // Slider values below 1 never come from the ribbon; keep the division defined anyway.
    const double e = 100.0 / std::max(v.gamma, 1);
    for (int& t : table) t = Clamp255(std::pow(t / 255.0, e) * 255.0);
    return table;
}

void ApplyToneAndOffsets(const cv::Mat& src, cv::Mat& dst, const ToneTable& table,
                         const std::array<int, 3>& offsetBgr, bool withOffsets) {
    CV_Assert(src.type() == CV_8UC3);
    // Our own workers: the same bytes as cvtColor without OpenCV's pool.
    const int threads = WorkerCount(0);
    ConvertColours(src, dst, cv::COLOR_BGR2YCrCb, threads);
    for (int y = 0; y < dst.rows; ++y) {
        uchar* p = dst.ptr<uchar>(y);
        for (int x = 0; x < dst.cols; ++x) p[3 * x] = static_cast<uchar>(table[p[3 * x]]);
    }
    ConvertColours(dst, dst, cv::COLOR_YCrCb2BGR, threads);
    if (!withOffsets) return;
    for (int y = 0; y < dst.rows; ++y) {
        uchar* p = dst.ptr<uchar>(y);
        for (int x = 0; x < dst.cols * 3; x += 3) {
            for (int c = 0; c < 3; ++c)
                p[x + c] = cv::saturate_cast<uchar>(p[x + c] + offsetBgr[c]);
        }
    }
}

namespace {

double PreviewScale(cv::Size image, cv::Size area) {
    return std::max(image.height / double(area.height), image.width / double(area.width));
}

}  // namespace

cv::Size PreviewSize(cv::Size image) { return PreviewSize(image, {kPreviewWidth, kPreviewHeight}); }

cv::Size PreviewSize(cv::Size image, cv::Size area) {
    area = {std::max(1, area.width), std::max(1, area.height)};
    const double d = PreviewScale(image, area);
    if (d - 1.0 <= 0.001) return image;
    // A long thin strip would otherwise shrink to nothing along its short side.
    return {std::max(1, static_cast<int>(image.width / d)),
            std::max(1, static_cast<int>(image.height / d))};
}

cv::Mat MakePreview(const cv::Mat& image) {
    return MakePreview(image, {kPreviewWidth, kPreviewHeight});
}

cv::Mat MakePreview(const cv::Mat& image, cv::Size area) {
    CV_Assert(image.type() == CV_8UC3);
    const cv::Size size = PreviewSize(image.size(), area);
    if (size == image.size()) return image.clone();
    const double d =
        PreviewScale(image.size(), {std::max(1, area.width), std::max(1, area.height)});
    cv::Mat preview(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        const int sy = std::min(static_cast<int>(y * d), image.rows - 1);
        const cv::Vec3b* in = image.ptr<cv::Vec3b>(sy);
        cv::Vec3b* out = preview.ptr<cv::Vec3b>(y);
        for (int x = 0; x < size.width; ++x)
            out[x] = in[std::min(static_cast<int>(x * d), image.cols - 1)];
    }
    return preview;
}

bool IsAdjustSlider(int id) {
    return (id >= IDC_PROY_SLIDER1 && id <= IDC_PROY_SLIDER3) ||
           (id >= IDC_PROC_SLIDER1 && id <= IDC_PROC_SLIDER3);
}

bool IsAdjustEdit(int id) { return IsAdjustSlider(id - kEditPartnerOffset); }

int AdjustMinimum(int id) {
    switch (SliderOf(id)) {
        case IDC_PROY_SLIDER2:
            return -127;
        case IDC_PROY_SLIDER3:
            return 1;
        default:
            return -255;
    }
}

int AdjustMaximum(int id) {
    switch (SliderOf(id)) {
        case IDC_PROY_SLIDER2:
            return 127;
        case IDC_PROY_SLIDER3:
            return 699;
        default:
            return 255;
    }
}

int AdjustInitial(int id) { return SliderOf(id) == IDC_PROY_SLIDER3 ? 100 : 0; }

std::string AdjustValueText(int id, int v) {
    char buffer[32];
    if (SliderOf(id) == IDC_PROY_SLIDER3) {
        std::snprintf(buffer, sizeof buffer, "%.2f", v * 0.01);
    } else {
        std::snprintf(buffer, sizeof buffer, "%d", v);
    }
    return buffer;
}

int ParseAdjustEdit(int id, const std::string& text) {
    double x = ReadDecimal(text);
    if (SliderOf(id) == IDC_PROY_SLIDER3) {
        x *= 100.0;
        // 0.57 * 100 is 56.999...; a typed 0.57 must not turn into 0.56.
        const double nearest = std::round(x);
        if (std::abs(x - nearest) < 1e-7) x = nearest;
    }
    x = std::clamp(std::trunc(x), double(AdjustMinimum(id)), double(AdjustMaximum(id)));
    return static_cast<int>(x);
}

void RotateFlipImage(cv::Mat& image, int id) {
    if (image.empty()) return;
    const int flipCode = (id == ID_IMAGE_RIGHT || id == ID_IMAGE_HFLIP) ? 1 : 0;
    if (id == ID_IMAGE_LEFT || id == ID_IMAGE_RIGHT) {
        cv::Mat turned;
        cv::transpose(image, turned);
        cv::flip(turned, turned, flipCode);
        image = turned;
    } else if (id == ID_IMAGE_HFLIP || id == ID_IMAGE_VFLIP) {
        cv::Mat mirrored;
        cv::flip(image, mirrored, flipCode);
        image = mirrored;
    }
}

}  // namespace veltane
