// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user settings store and the link addresses kept in it, shared by program and plug-in.
#pragma once

#include <QString>

#include "engine/stages.h"

class QSettings;
class QWidget;

namespace veltane {

// The per-user store every part of the program shares (Veltane/Veltane.ini under
// UserConfigHome(): $XDG_CONFIG_HOME when absolute, else ~/.config).
QSettings* OpenSettingsStore();
// The stages the user last chose in the preview dialog ("Stages"/"guidedChroma", "darkBias"),
// off until one is chosen; the program and the plug-in share them.
Stages StoredStages();
void StoreStages(const Stages& stages);

// Address behind link ID_SYSLINK1 (home page), ID_SYSLINK2 (help) or ID_SYSLINK3 (mail): the
// "Links" settings "home", "help", "mail"; empty when none is set (the project publishes no
// address of its own), except help, which defaults to the manual shipped with the program when
// there is one (LocalManualPath).
QString LinkAddress(int linkId);

// Opens `address` (a link's, or ID_SYSLINK2's manual) in the desktop's program for it; when
// nothing opens it, or there is no address, says so in a message over `parent`, with the
// manual's path for the manual, so that the user can open it another way.
void OpenLink(const QString& address, bool manual, QWidget* parent);

// The manual in the interface language: the installed copy, else the source tree's (a build
// run where it was built); empty when neither exists.
QString LocalManualPath();

}  // namespace veltane
