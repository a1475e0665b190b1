// SPDX-License-Identifier: GPL-3.0-or-later
// The preview dialog's overview: the whole photograph small, the crop's rectangle on it; a press
// or a drag puts the crop's centre under the pointer, so a large photograph is not searched blind.
#pragma once

#include <functional>

#include <QImage>
#include <QRect>
#include <QWidget>
#include <opencv2/core.hpp>

namespace veltane {

class CPreviewNavigator : public QWidget {
public:
    explicit CPreviewNavigator(QWidget* parent);

    // The image shown (8-bit BGR, reduced once here); empty or null clears the overview.
    void SetImage(const cv::Mat* image);
    // The crop, in the image's pixels.
    void SetCrop(const QRect& crop);

    // Where the crop's centre should go, in the image's pixels; `finished` on release.
    std::function<void(QPoint centre, bool finished)> onMove;

    // The thumbnail's place inside the widget.
    QRect ThumbnailRect() const;
    // A point of the widget as the image's pixel under it (clamped to the image).
    QPoint ImagePoint(QPoint widgetPoint) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Report(QPoint widgetPoint, bool finished);

    QImage m_thumbnail;
    QSize m_imageSize;
    QRect m_crop;
    bool m_dragging = false;
};

}  // namespace veltane
