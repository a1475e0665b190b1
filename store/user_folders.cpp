// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user base folders.
#include "store/user_folders.h"

#include <cstdlib>

namespace veltane {

namespace {

std::string BaseFolder(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/" + underHome;
    return {};
}

}  // namespace

std::string UserDataHome() { return BaseFolder("XDG_DATA_HOME", ".local/share"); }

std::string UserConfigHome() { return BaseFolder("XDG_CONFIG_HOME", ".config"); }

}  // namespace veltane
