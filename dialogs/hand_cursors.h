// SPDX-License-Identifier: GPL-3.0-or-later
// The open and closed hand cursors (resources 311 and 312), drawn here.
#pragma once

#include <QCursor>

namespace veltane {

QCursor OpenHandCursor();    // hot spot 15,4
QCursor ClosedHandCursor();  // hot spot 16,14

}  // namespace veltane
