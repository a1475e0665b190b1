// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the dialog tests: an image document, test images, real mouse input.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <opencv2/core.hpp>

#include "dialogs/preview_dialog.h"

namespace veltane::test {

// The program's document reduced to what the dialog reads: its current image.
class ImageDocument : public PreviewSource {
public:
    explicit ImageDocument(cv::Mat image) : m_image(std::move(image)) {}
    const cv::Mat& CurrentImage() const override { return m_image; }
    cv::Mat& Image() { return m_image; }

private:
    cv::Mat m_image;
};

// A seeded noisy gradient whose pixels also encode their position, so a crop shows
// where it was taken from.
inline cv::Mat NoisyGradient(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(12345);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(x % 256), cv::saturate_cast<uchar>(y % 256),
                          cv::saturate_cast<uchar>(128 + rng.gaussian(12.0)));
    return image;
}

inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons,
                      Qt::MouseButton button = Qt::NoButton) {
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline QStyleOptionSlider SliderOption(const QSlider* slider) {
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.subControls = QStyle::SC_None;
    opt.activeSubControls = QStyle::SC_None;
    opt.orientation = slider->orientation();
    opt.maximum = slider->maximum();
    opt.minimum = slider->minimum();
    opt.tickPosition = slider->tickPosition();
    opt.tickInterval = slider->tickInterval();
    opt.upsideDown = slider->orientation() == Qt::Horizontal
                         ? (slider->invertedAppearance() != (opt.direction == Qt::RightToLeft))
                         : !slider->invertedAppearance();
    opt.sliderPosition = slider->sliderPosition();
    opt.sliderValue = slider->value();
    opt.singleStep = slider->singleStep();
    opt.pageStep = slider->pageStep();
    if (slider->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    return opt;
}

// Presses the left button on the thumb, moves it through `values` and releases it, as a
// user's drag does: one press, a move per value, one release.
inline void DragSlider(QSlider* slider, const std::vector<int>& values) {
    QStyleOptionSlider opt = SliderOption(slider);
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
    const QRect groove =
        slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, slider);
    const bool horizontal = slider->orientation() == Qt::Horizontal;
    const int length = horizontal ? handle.width() : handle.height();
    const int grooveStart = horizontal ? groove.x() : groove.y();
    const int span = (horizontal ? groove.right() : groove.bottom()) - length + 1 - grooveStart;
    const QPoint grab = handle.center();
    const int offset = (horizontal ? grab.x() - handle.x() : grab.y() - handle.y());
    SendMouse(slider, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    QPoint at = grab;
    for (int v : values) {
        const int pos = grooveStart + offset +
                        QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), v,
                                                        span, opt.upsideDown);
        at = horizontal ? QPoint(pos, grab.y()) : QPoint(grab.x(), pos);
        SendMouse(slider, QEvent::MouseMove, at, Qt::LeftButton);
    }
    SendMouse(slider, QEvent::MouseButtonRelease, at, Qt::NoButton, Qt::LeftButton);
}

}  // namespace veltane::test
