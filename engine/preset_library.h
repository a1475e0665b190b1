// SPDX-License-Identifier: GPL-3.0-or-later
// Where the preset library (myPresets.vtp) lives: one rule for the program, the plug-in and the CLI.
#pragma once

#include <string>

namespace veltane {

enum class PresetLibraryUse {
    ReadWrite,  // the program and the plug-in: the library's folder is created when missing
    ReadOnly,   // veltane-cli, which never writes the library
};

// The rule: beside the executable when that folder is writable, except when the executable is
// installed (its folder is the install prefix's bin or lib folder), where it is always the per-user
// data folder, Veltane under UserDataHome() ($XDG_DATA_HOME, else ~/.local/share).
// ReadWrite returns that path (empty when there is no per-user folder either: the built-ins only).
// ReadOnly returns the same path when a library is there; otherwise the per-user library when one
// exists (a build tree's executables each have their own folder); otherwise empty.
// `executable` defaults to this process's executable (/proc/self/exe; for the plug-in, its host).
std::string PresetLibraryPath(PresetLibraryUse use, const std::string& executable = {});

// Whether `folder` is where installed executables live (CMAKE_INSTALL_FULL_BINDIR or _LIBDIR).
bool IsInstalledFolder(const std::string& folder);

}  // namespace veltane
