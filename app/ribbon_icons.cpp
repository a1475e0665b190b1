// SPDX-License-Identifier: GPL-3.0-or-later
// Command images drawn with QPainter: no icon theme or image plug-in is needed to run.
#include "app/ribbon_icons.h"

#include <cmath>
#include <functional>
#include <map>
#include <random>

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace veltane {

namespace {

const QColor kInk(232, 232, 232);
const QColor kAccent(92, 170, 255);
const QColor kWarm(240, 184, 72);
const QColor kRed(226, 82, 72);

// Everything is drawn on a 32-unit grid and scaled to the pixmap.
void Arrowhead(QPainter& p, QPointF tip, double angle) {
    const double a = 0.5;
    QPolygonF head{tip, tip - QPointF(7 * std::cos(angle - a), 7 * std::sin(angle - a)),
                   tip - QPointF(7 * std::cos(angle + a), 7 * std::sin(angle + a))};
    p.setBrush(p.pen().color());
    p.drawPolygon(head);
    p.setBrush(Qt::NoBrush);
}

void Arc(QPainter& p, bool clockwise) {
    QRectF r(6, 7, 20, 20);
    p.drawArc(r, clockwise ? 200 * 16 : -20 * 16, clockwise ? -250 * 16 : 250 * 16);
    const double end = clockwise ? (200.0 - 250.0) : (-20.0 + 250.0);
    const double rad = end * M_PI / 180.0;
    QPointF tip(16 + 10 * std::cos(rad), 17 - 10 * std::sin(rad));
    const double dir = clockwise ? rad - M_PI / 2 : rad + M_PI / 2;
    Arrowhead(p, tip, -dir);
}

void Magnifier(QPainter& p, bool plus) {
    p.drawEllipse(QRectF(5, 5, 16, 16));
    p.setPen(QPen(kInk, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(19, 19), QPointF(27, 27));
    p.setPen(QPen(kAccent, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 13), QPointF(17, 13));
    if (plus) p.drawLine(QPointF(13, 9), QPointF(13, 17));
}

void Floppy(QPainter& p) {
    QPainterPath body;
    body.moveTo(5, 5);
    body.lineTo(23, 5);
    body.lineTo(27, 9);
    body.lineTo(27, 27);
    body.lineTo(5, 27);
    body.closeSubpath();
    p.setBrush(QColor(60, 110, 180));
    p.drawPath(body);
    p.setBrush(kInk);
    p.drawRect(QRectF(10, 5, 11, 7));
    p.setBrush(QColor(245, 245, 245));
    p.drawRect(QRectF(9, 17, 14, 10));
    p.setBrush(Qt::NoBrush);
}

void Chip(QPainter& p, const QString& label) {
    p.setBrush(QColor(70, 70, 76));
    p.drawRoundedRect(QRectF(7, 7, 18, 18), 2, 2);
    for (int i = 0; i < 3; ++i) {
        const double c = 11 + 5 * i;
        p.drawLine(QPointF(c, 3), QPointF(c, 7));
        p.drawLine(QPointF(c, 25), QPointF(c, 29));
        p.drawLine(QPointF(3, c), QPointF(7, c));
        p.drawLine(QPointF(25, c), QPointF(29, c));
    }
    p.setPen(kAccent);
    QFont f = p.font();
    f.setPixelSize(label.size() > 1 ? 8 : 12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(7, 7, 18, 18), Qt::AlignCenter, label);
}

void NoisyToClean(QPainter& p) {
    // Left half grainy, right half smooth: what the command does.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> jitter(-70, 70);
    for (int y = 4; y < 28; y += 2)
        for (int x = 4; x < 16; x += 2) {
            const int base = 60 + (y - 4) * 6;
            const int v = std::clamp(base + jitter(rng), 0, 255);
            p.fillRect(QRectF(x, y, 2, 2), QColor(v, v, std::min(255, v + 20)));
        }
    QLinearGradient g(0, 4, 0, 28);
    g.setColorAt(0, QColor(60, 60, 80));
    g.setColorAt(1, QColor(204, 204, 224));
    p.fillRect(QRectF(16, 4, 12, 24), g);
    p.setPen(QPen(kInk, 1.2));
    p.drawRect(QRectF(4, 4, 24, 24));
    p.setPen(QPen(kWarm, 1.6));
    p.drawLine(QPointF(16, 2), QPointF(16, 30));
}

void OpenFolder(QPainter& p) {
    p.setBrush(kWarm);
    p.drawPolygon(QPolygonF{{4, 8}, {12, 8}, {15, 11}, {27, 11}, {27, 25}, {4, 25}});
    p.setBrush(QColor(255, 214, 120));
    p.drawPolygon(QPolygonF{{4, 25}, {8, 15}, {30, 15}, {27, 25}});
}

void Printer(QPainter& p) {
    p.drawRect(QRectF(9, 4, 14, 8));
    p.setBrush(QColor(90, 90, 96));
    p.drawRoundedRect(QRectF(4, 12, 24, 11), 2, 2);
    p.setBrush(QColor(245, 245, 245));
    p.drawRect(QRectF(9, 19, 14, 9));
}

void CrossedBox(QPainter& p) {
    p.drawRect(QRectF(4, 6, 24, 20));
    p.setPen(QPen(kRed, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
}

void ExitDoor(QPainter& p) {
    p.drawRect(QRectF(5, 4, 13, 24));
    p.setPen(QPen(kAccent, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(13, 16), QPointF(27, 16));
    Arrowhead(p, QPointF(29, 16), 0);
}

void StopSign(QPainter& p) {
    p.setPen(QPen(QColor(255, 255, 255), 1.5));
    p.setBrush(kRed);
    p.drawRoundedRect(QRectF(7, 7, 18, 18), 3, 3);
}

void OneToOne(QPainter& p) {
    QFont f = p.font();
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, "1:1");
}

void FitCorners(QPainter& p) {
    const double a = 5, b = 27, s = 7;
    p.drawPolyline(QPolygonF{{a, a + s}, {a, a}, {a + s, a}});
    p.drawPolyline(QPolygonF{{b - s, a}, {b, a}, {b, a + s}});
    p.drawPolyline(QPolygonF{{a, b - s}, {a, b}, {a + s, b}});
    p.drawPolyline(QPolygonF{{b - s, b}, {b, b}, {b, b - s}});
    p.setBrush(kAccent);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(11, 11, 10, 10));
}

void InfoBadge(QPainter& p) {
    p.setBrush(kAccent);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(14, 7.5, 4, 4));
    p.drawRoundedRect(QRectF(14, 13.5, 4, 12), 1.5, 1.5);
}

void Turn(QPainter& p, bool left) {
    p.setBrush(QColor(70, 110, 160));
    p.drawRect(QRectF(10, 12, 12, 16));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kAccent, 2.2, Qt::SolidLine, Qt::RoundCap));
    QPainterPath arc;
    arc.moveTo(left ? 24 : 8, 9);
    arc.quadTo(16, 1, left ? 7 : 25, 8);
    p.drawPath(arc);
    Arrowhead(p, QPointF(left ? 6 : 26, 10), left ? M_PI * 0.62 : M_PI * 0.38);
}

void Mirror(QPainter& p, bool vertical) {
    p.save();
    if (vertical) {
        p.translate(16, 16);
        p.rotate(90);
        p.translate(-16, -16);
    }
    p.setPen(QPen(kWarm, 1.5, Qt::DashLine));
    p.drawLine(QPointF(16, 3), QPointF(16, 29));
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(kAccent);
    p.drawPolygon(QPolygonF{{13, 8}, {13, 24}, {4, 24}});
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF{{19, 8}, {19, 24}, {28, 24}});
    p.restore();
}

void CircleArrow(QPainter& p, const QColor& colour, bool clockwise) {
    p.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap));
    Arc(p, clockwise);
}

// A hooked arrow: back (left) for undo, forward (right) for redo.
void StepArrow(QPainter& p, bool back) {
    p.save();
    if (!back) {
        p.translate(32, 0);
        p.scale(-1, 1);
    }
    p.setPen(QPen(kAccent, 2.6, Qt::SolidLine, Qt::RoundCap));
    QPainterPath hook;
    hook.moveTo(9, 12);
    hook.lineTo(19, 12);
    hook.cubicTo(29, 12, 29, 26, 19, 26);
    hook.lineTo(12, 26);
    p.drawPath(hook);
    Arrowhead(p, QPointF(5, 12), M_PI);
    p.restore();
}

void SaveDefault(QPainter& p) {
    Floppy(p);
    p.scale(0.5, 0.5);
    p.translate(30, 30);
    CircleArrow(p, kWarm, false);
}

// The ribbon table's icon names and their drawings.
const std::map<QString, std::function<void(QPainter&)>>& Drawings() {
    static const std::map<QString, std::function<void(QPainter&)>> drawings{
        {"open", OpenFolder},
        {"save", Floppy},
        {"savelarge", Floppy},
        {"print", Printer},
        {"reopen", [](QPainter& p) { CircleArrow(p, kAccent, true); }},
        {"close", CrossedBox},
        {"exit", ExitDoor},
        {"denoise", NoisyToClean},
        {"stop", StopSign},
        {"zoom100", OneToOne},
        {"zoomfit", FitCorners},
        {"zoomin", [](QPainter& p) { Magnifier(p, true); }},
        {"zoomout", [](QPainter& p) { Magnifier(p, false); }},
        {"about", InfoBadge},
        {"aboutlarge", InfoBadge},
        {"reset", [](QPainter& p) { CircleArrow(p, kWarm, false); }},
        {"rotleft", [](QPainter& p) { Turn(p, true); }},
        {"rotright", [](QPainter& p) { Turn(p, false); }},
        {"hflip", [](QPainter& p) { Mirror(p, false); }},
        {"vflip", [](QPainter& p) { Mirror(p, true); }},
        {"cores", [](QPainter& p) { Chip(p, "CPU"); }},
        {"savedefault", SaveDefault},
        {"undo", [](QPainter& p) { StepArrow(p, true); }},
        {"redo", [](QPainter& p) { StepArrow(p, false); }},
    };
    return drawings;
}

void Draw(QPainter& p, const QString& name) {
    p.setPen(QPen(kInk, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const auto& drawings = Drawings();
    if (auto it = drawings.find(name); it != drawings.end())
        it->second(p);
    else if (name.startsWith("core") && name.size() == 5)  // "core1".."core4"
        Chip(p, name.right(1));
}

QPixmap Render(const QString& name, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    Draw(p, name);
    return pm;
}

}  // namespace

QIcon RibbonIcon(const QString& name) {
    if (name.isEmpty()) return {};
    QIcon icon;
    for (int size : {16, 24, 32, 48}) icon.addPixmap(Render(name, size));
    // Disabled commands: a dimmed copy rather than Qt's grey wash, which vanishes on dark grey.
    for (int size : {16, 24, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setOpacity(0.3);
        p.drawPixmap(0, 0, Render(name, size));
        p.end();
        icon.addPixmap(pm, QIcon::Disabled);
    }
    return icon;
}

QIcon AppIcon() {
    // The installed icon, as the desktop's menu shows it; else the renders of it built in.
    QIcon embedded;
    for (int size : {16, 32, 48, 64, 128, 256})
        embedded.addFile(QStringLiteral(":/icons/veltane-%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral(VELTANE_APP_ID), embedded);
}

QPixmap AboutArtwork(int w, int h) {
    QPixmap pm(w, h);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(18, 24, 38));
    sky.setColorAt(1, QColor(44, 58, 86));
    p.fillRect(pm.rect(), sky);
    // Grain on the left fading into a smooth band on the right: noise taken away.
    std::mt19937 rng(2012);
    std::uniform_int_distribution<int> grain(-60, 60);
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x < w; x += 3) {
            const double fade = 1.0 - std::min(1.0, x / (0.7 * w));
            if (fade <= 0) break;
            const int v = std::clamp(60 + grain(rng), 0, 255);
            p.fillRect(QRectF(x, y, 3, 3),
                       QColor(v, v, v + 20 > 255 ? 255 : v + 20, static_cast<int>(110 * fade)));
        }
    QPainterPath hills;
    hills.moveTo(0, h * 0.78);
    hills.cubicTo(w * 0.3, h * 0.55, w * 0.55, h * 0.9, w, h * 0.62);
    hills.lineTo(w, h);
    hills.lineTo(0, h);
    hills.closeSubpath();
    QLinearGradient land(0, h * 0.55, 0, h);
    land.setColorAt(0, QColor(64, 120, 200));
    land.setColorAt(1, QColor(20, 40, 80));
    p.fillPath(hills, land);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 184, 72));
    p.drawEllipse(QPointF(w * 0.78, h * 0.26), h * 0.08, h * 0.08);
    QFont title = p.font();
    title.setPixelSize(std::max(12, h / 6));
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(240, 240, 240));
    p.drawText(QRectF(0, h * 0.3, w, h * 0.22), Qt::AlignCenter, "Veltane");
    QFont small = p.font();
    small.setPixelSize(std::max(9, h / 18));
    small.setBold(false);
    p.setFont(small);
    p.setPen(QColor(200, 210, 230));
    p.drawText(QRectF(0, h * 0.52, w, h * 0.1), Qt::AlignCenter,
               QCoreApplication::translate("veltane::CAboutDlg", "图像降噪 %1")
                   .arg(QStringLiteral(VELTANE_VERSION)));
    p.drawText(QRectF(0, h * 0.86, w, h * 0.1), Qt::AlignCenter, "© Veltane developers, GPL-3.0");
    return pm;
}

}  // namespace veltane
