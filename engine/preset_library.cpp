// SPDX-License-Identifier: GPL-3.0-or-later
// The preset library's place.
#include "engine/preset_library.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "engine/preset_table.h"
#include "engine/user_folders.h"

#ifndef VELTANE_INSTALL_BINDIR
#define VELTANE_INSTALL_BINDIR "/usr/local/bin"
#endif
#ifndef VELTANE_INSTALL_PREFIX
#define VELTANE_INSTALL_PREFIX "/usr/local"
#endif
#ifndef VELTANE_INSTALL_LIBDIR
#define VELTANE_INSTALL_LIBDIR "/usr/local/lib"
#endif

namespace veltane {

namespace fs = std::filesystem;

namespace {

fs::path Canonical(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

fs::path UserDataFolder() {
    const std::string base = UserDataHome();
    return base.empty() ? fs::path() : fs::path(base) / "Veltane";
}

}  // namespace

bool IsInstalledFolder(const std::string& folder) {
    if (folder.empty()) return false;
    const fs::path f = Canonical(folder);
    if (f == Canonical(VELTANE_INSTALL_BINDIR) || f == Canonical(VELTANE_INSTALL_LIBDIR))
        return true;
    // Anything else under the prefix too: the plug-in's folder, GIMP's plug-in folder.
    const fs::path prefix = Canonical(VELTANE_INSTALL_PREFIX);
    const auto end = std::mismatch(prefix.begin(), prefix.end(), f.begin(), f.end()).first;
    return end == prefix.end() && prefix != fs::path("/");
}

std::string PresetLibraryPath(PresetLibraryUse use, const std::string& executable) {
    std::error_code ec;
    fs::path exe = executable;
    if (exe.empty()) exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path exeDir = ec || exe.empty() ? fs::path() : exe.parent_path();
    const bool beside = !exeDir.empty() && !IsInstalledFolder(exeDir.string()) &&
                        ::access(exeDir.c_str(), W_OK) == 0;
    const fs::path user = UserDataFolder();
    const fs::path ruled = beside         ? exeDir / kPresetLibraryName
                           : user.empty() ? fs::path()
                                          : user / kPresetLibraryName;
    if (use == PresetLibraryUse::ReadWrite) {
        if (!beside && !user.empty()) fs::create_directories(user, ec);
        return ruled.string();
    }
    if (!ruled.empty() && fs::exists(ruled, ec)) return ruled.string();
    if (!user.empty() && fs::exists(user / kPresetLibraryName, ec))
        return (user / kPresetLibraryName).string();
    return {};
}

}  // namespace veltane
