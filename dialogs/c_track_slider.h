// SPDX-License-Identifier: GPL-3.0-or-later
// A slider that reports the end of each user interaction (mouse release, key release, wheel).
#pragma once

#include <QSlider>

namespace veltane {

class CTrackSlider : public QSlider {
    Q_OBJECT

public:
    explicit CTrackSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

signals:
    // Emitted after the slider has taken the event's value change, so a handler reads the
    // final position; once per interaction.
    void endTrack();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace veltane
