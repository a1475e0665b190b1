// SPDX-License-Identifier: GPL-3.0-or-later
// The hand cursors, drawn as vector shapes so they need no image files.
#include "dialogs/hand_cursors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

namespace veltane {
namespace {

constexpr int kCursorSize = 32;

QPainterPath RoundedBox(qreal x, qreal y, qreal w, qreal h, qreal r) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

QPixmap DrawHand(const QPainterPath& outline, const QList<QLineF>& creases) {
    QPixmap pixmap(kCursorSize, kCursorSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(0.5, 0.5);
    painter.setPen(QPen(Qt::black, 1.2));
    painter.setBrush(Qt::white);
    QPainterPath filled = outline;
    filled.setFillRule(Qt::WindingFill);
    painter.drawPath(filled.simplified());
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1.0));
    for (const QLineF& line : creases) painter.drawLine(line);
    return pixmap;
}

}  // namespace

QCursor OpenHandCursor() {
    // Four spread fingers, the middle one's tip at the hot spot, and the thumb to the left.
    QPainterPath hand;
    hand.addPath(RoundedBox(9.5, 7, 4, 12, 2));        // index
    hand.addPath(RoundedBox(13.5, 4, 4, 14, 2));       // middle
    hand.addPath(RoundedBox(17.5, 5, 4, 13, 2));       // ring
    hand.addPath(RoundedBox(21.5, 8, 3.5, 11, 1.75));  // little
    hand.addPath(RoundedBox(9.5, 14, 15.5, 14, 4));    // palm
    QPainterPath thumb = RoundedBox(-2, -2, 4, 11, 2);
    hand.addPath(QTransform().translate(8, 18).rotate(-40).map(thumb));
    const QList<QLineF> creases = {QLineF(13, 12, 13, 17), QLineF(17, 10, 17, 17),
                                   QLineF(21, 12, 21, 17)};
    return QCursor(DrawHand(hand, creases), 15, 4);
}

QCursor ClosedHandCursor() {
    // A fist seen from the back: knuckles on top, the thumb folded across the palm.
    QPainterPath fist;
    fist.addPath(RoundedBox(9.5, 11, 4, 7, 2));
    fist.addPath(RoundedBox(13.5, 10, 4, 7, 2));
    fist.addPath(RoundedBox(17.5, 10, 4, 7, 2));
    fist.addPath(RoundedBox(21.5, 11, 3.5, 7, 1.75));
    fist.addPath(RoundedBox(9.5, 14, 15.5, 13, 4));
    fist.addPath(RoundedBox(6.5, 15, 6, 6, 3));  // folded thumb
    const QList<QLineF> creases = {QLineF(13, 12, 13, 15), QLineF(17, 11, 17, 15),
                                   QLineF(21, 12, 21, 15), QLineF(9, 19, 13, 19)};
    return QCursor(DrawHand(fist, creases), 16, 14);
}

}  // namespace veltane
