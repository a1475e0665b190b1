// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user settings store and the link addresses kept in it, shared by program and plug-in.
#pragma once

#include <QString>

class QSettings;

namespace veltane {

// The per-user store every part of the program shares (Veltane/Veltane.ini under
// UserConfigHome(): $XDG_CONFIG_HOME when absolute, else ~/.config).
QSettings* OpenSettingsStore();
// Address behind link 32940 (home page), 32941 (online help) or 32942 (support mail): the
// "Links" settings "home", "help", "mail", defaulting to the project's example addresses.
QString LinkAddress(int linkId);

}  // namespace veltane
