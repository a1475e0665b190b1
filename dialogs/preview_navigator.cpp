// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/preview_navigator.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <opencv2/imgproc.hpp>

namespace veltane {

namespace {

// Small beside the settings, large enough to aim at a face in a group.
constexpr int kSide = 160;

}  // namespace

CPreviewNavigator::CPreviewNavigator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewNavigator"));
    setCursor(Qt::CrossCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CPreviewNavigator::sizeHint() const { return {kSide, kSide * 3 / 4}; }

void CPreviewNavigator::SetImage(const cv::Mat* image) {
    m_thumbnail = QImage();
    m_imageSize = QSize();
    if (image != nullptr && !image->empty() && image->type() == CV_8UC3) {
        m_imageSize = QSize(image->cols, image->rows);
        const QSize room = sizeHint();
        const double scale = std::min(
            {1.0, double(room.width()) / image->cols, double(room.height()) / image->rows});
        cv::Mat small;
        cv::resize(*image, small,
                   cv::Size(std::max(1, int(std::lround(image->cols * scale))),
                            std::max(1, int(std::lround(image->rows * scale)))),
                   0, 0, cv::INTER_AREA);
        m_thumbnail = QImage(small.data, small.cols, small.rows, static_cast<qsizetype>(small.step),
                             QImage::Format_BGR888)
                          .copy();
    }
    update();
}

void CPreviewNavigator::SetCrop(const QRect& crop) {
    m_crop = crop;
    update();
}

QRect CPreviewNavigator::ThumbnailRect() const {
    if (m_thumbnail.isNull()) return {};
    const QSize t = m_thumbnail.size();
    return {(width() - t.width()) / 2, (height() - t.height()) / 2, t.width(), t.height()};
}

QPoint CPreviewNavigator::ImagePoint(QPoint p) const {
    const QRect t = ThumbnailRect();
    if (t.isEmpty()) return {};
    const double sx = double(m_imageSize.width()) / t.width();
    const double sy = double(m_imageSize.height()) / t.height();
    return {std::clamp(int(std::floor((p.x() - t.x() + 0.5) * sx)), 0, m_imageSize.width() - 1),
            std::clamp(int(std::floor((p.y() - t.y() + 0.5) * sy)), 0, m_imageSize.height() - 1)};
}

void CPreviewNavigator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    const QRect t = ThumbnailRect();
    if (t.isEmpty()) return;
    painter.drawImage(t.topLeft(), m_thumbnail);
    if (m_crop.isEmpty()) return;
    const double sx = double(t.width()) / m_imageSize.width();
    const double sy = double(t.height()) / m_imageSize.height();
    const QRectF crop(t.x() + m_crop.x() * sx, t.y() + m_crop.y() * sy,
                      std::max(2.0, m_crop.width() * sx), std::max(2.0, m_crop.height() * sy));
    // Light over dark, so the rectangle shows on any picture.
    painter.setPen(QPen(Qt::black, 3));
    painter.drawRect(crop);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(crop);
}

void CPreviewNavigator::Report(QPoint p, bool finished) {
    if (onMove && !ThumbnailRect().isEmpty()) onMove(ImagePoint(p), finished);
}

void CPreviewNavigator::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_dragging = true;
    Report(event->position().toPoint(), false);
}

void CPreviewNavigator::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) Report(event->position().toPoint(), false);
}

void CPreviewNavigator::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragging) return;
    m_dragging = false;
    Report(event->position().toPoint(), true);
}

}  // namespace veltane
