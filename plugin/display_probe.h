// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a window system can be reached before Qt is asked to open one.
#pragma once

namespace veltane {

// Qt ends the whole process when its platform cannot connect, and inside a host that
// process is the host's. True when QT_QPA_PLATFORM names a platform (the user chose it),
// or when the X display or Wayland socket in the environment accepts a connection.
bool DisplayReachable();

}  // namespace veltane
