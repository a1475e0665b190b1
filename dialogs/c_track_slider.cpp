// SPDX-License-Identifier: GPL-3.0-or-later
// A slider that reports the end of each user interaction, and its number box.
#include "dialogs/c_track_slider.h"

#include <cmath>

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

CValueEdit::CValueEdit(double minimum, double maximum, bool percent, QWidget* parent)
    : QLineEdit(parent), m_minimum(minimum), m_maximum(maximum), m_percent(percent) {
    setAlignment(Qt::AlignCenter);
}

void CValueEdit::ShowValue(const QString& text) {
    m_shown = text;
    setText(text);
}

std::optional<double> CValueEdit::Parse(const QString& text) const {
    QString t = text.trimmed();
    if (m_percent && t.endsWith(u'%')) t = t.chopped(1).trimmed();
    // The values are shown with a point; a comma is what many keyboards offer instead.
    t.replace(u',', u'.');
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < m_minimum || value > m_maximum) return {};
    return value;
}

void CValueEdit::Commit() {
    // Untouched text is no entry: leaving the box must not round the stored value.
    if (text() == m_shown) return;
    if (const std::optional<double> value = Parse(text())) {
        emit valueEntered(*value);
        return;
    }
    setText(m_shown);
}

void CValueEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Taken here: passed on, the dialog would press its default button (OK).
            Commit();
            selectAll();
            event->accept();
            return;
        case Qt::Key_Escape:
            if (text() != m_shown) {
                setText(m_shown);
                event->accept();
                return;
            }
            break;
        default:
            break;
    }
    QLineEdit::keyPressEvent(event);
}

void CValueEdit::focusOutEvent(QFocusEvent* event) {
    Commit();
    QLineEdit::focusOutEvent(event);
}

}  // namespace veltane
