// SPDX-License-Identifier: GPL-3.0-or-later
// The ribbon's command images, drawn here in light strokes for the dark ribbon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace veltane {

// name: the ribbon table's icon name; an unknown name gives an empty icon.
QIcon RibbonIcon(const QString& name);
// The about dialog's picture, w x h pixels.
QPixmap AboutArtwork(int w, int h);
// The program's window icon: the application icon of the desktop entry.
QIcon AppIcon();

}  // namespace veltane
