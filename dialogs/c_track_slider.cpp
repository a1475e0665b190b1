// SPDX-License-Identifier: GPL-3.0-or-later
// A slider that reports the end of each user interaction.
#include "dialogs/c_track_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace veltane {

CTrackSlider::CTrackSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {
    setRange(0, 100);
    setTickPosition(QSlider::NoTicks);
}

void CTrackSlider::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) emit endTrack();
}

void CTrackSlider::keyReleaseEvent(QKeyEvent* event) {
    QSlider::keyReleaseEvent(event);
    if (event->isAutoRepeat()) return;
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            emit endTrack();
            break;
        default:
            break;
    }
}

void CTrackSlider::wheelEvent(QWheelEvent* event) {
    // A wheel turn has no release; each notch is an interaction of its own.
    const int before = value();
    QSlider::wheelEvent(event);
    if (value() != before) emit endTrack();
}

}  // namespace veltane
