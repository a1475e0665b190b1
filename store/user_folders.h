// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user data and configuration folders, by the XDG Base Directory rules.
#pragma once

#include <string>

namespace veltane {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; empty without either.
// A relative value is invalid by the rules and ignored, so no folder appears under the current one.
std::string UserDataHome();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; empty without either.
std::string UserConfigHome();

}  // namespace veltane
