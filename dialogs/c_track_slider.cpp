// SPDX-License-Identifier: GPL-3.0-or-later
// A slider that reports the end of each user interaction, and its number box.
#include "dialogs/c_track_slider.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QLabel>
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
    connect(this, &QLineEdit::textEdited, this, &CValueEdit::HideRefusal);
}

void CValueEdit::ShowValue(const QString& text) {
    HideRefusal();
    m_shown = text;
    setText(text);
}

QString CValueEdit::Refusal() const {
    return m_refusal && m_refusal->isVisible() ? m_refusal->text() : QString();
}

void CValueEdit::Refuse(const QString& typed) {
    setText(m_shown);
    const auto bound = [this](double value) {
        return m_percent ? QStringLiteral("%1%").arg(value, 0, 'f', 0)
                         : QString::number(value, 'f', 2);
    };
    if (!m_refusal) {
        m_refusal = new QLabel(window());
        m_refusal->setObjectName(QStringLiteral("valueRefusal"));
        m_refusal->setFrameShape(QFrame::Box);
        m_refusal->setAutoFillBackground(true);
        m_refusal->setBackgroundRole(QPalette::ToolTipBase);
        m_refusal->setForegroundRole(QPalette::ToolTipText);
        m_refusal->setMargin(2);
    }
    m_refusal->setText(tr("“%1”未采用：请输入 %2 到 %3 之间的数值")
                           .arg(typed.trimmed(), bound(m_minimum), bound(m_maximum)));
    m_refusal->adjustSize();
    // Under the box, or above it at the window's foot; never past the window's right edge.
    QWidget* const area = window();
    QPoint at = mapTo(area, QPoint(0, height()));
    if (at.y() + m_refusal->height() > area->height())
        at.setY(mapTo(area, QPoint(0, 0)).y() - m_refusal->height());
    at.setX(std::max(0, std::min(at.x(), area->width() - m_refusal->width())));
    m_refusal->move(at);
    m_refusal->raise();
    // A box already hidden (its window closing) has no one to tell.
    m_refusal->setVisible(isVisible());
}

void CValueEdit::HideRefusal() {
    if (m_refusal) m_refusal->hide();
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
        HideRefusal();
        emit valueEntered(*value);
        return;
    }
    Refuse(text());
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

void CValueEdit::hideEvent(QHideEvent* event) {
    HideRefusal();
    QLineEdit::hideEvent(event);
}

}  // namespace veltane
