// SPDX-License-Identifier: GPL-3.0-or-later
// Where the preset library (myPresets.vtp) lives: one rule for the program, the plug-in and the CLI.
#pragma once

#include <string>
#include <vector>

#include "engine/noise_params.h"
#include "engine/preset_table.h"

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

// Keeps `bytes`, the library as it stood before a rewrite, as the newest backup `libraryPath.bak`.
// Nothing is written when `.bak` already holds these bytes; a different `.bak` first moves to the
// next free `libraryPath.bak.N` (N = 1, 2, …: the higher, the newer), so no generation is lost.
bool BackUpPresetLibrary(const std::string& libraryPath, const std::string& bytes,
                         std::string* reason = nullptr);

// The user's named presets, read from and written to one file by explicit calls only.
// Several processes may share the file (two windows, the plug-in in a host): Save writes only what
// this process changed, replayed onto the file as it stands then, so presets another process saved
// in the meantime survive.
class PresetLibrary {
public:
    PresetLibrary();  // the built-in presets, tied to no file

    // Reads the library at `path` (empty: the built-ins, no file). A missing file gives the
    // built-ins and is created by the first Save. A library that exists but cannot be read
    // (permissions, not a regular file, too large), or a link to a folder that is away, gives the
    // built-ins and is never written: Problem() says so. Nothing is written by Load.
    void Load(const std::string& path);

    // Writes this process's changes since Load or the last Save; true when there were none.
    // The file as it stands is read first: changes are applied to what another process wrote,
    // and a file the table cannot hold as it stands (more than 20 presets, long lines) is kept as
    // a backup before it is replaced. false with `reason` when nothing could be written.
    bool Save(std::string* reason = nullptr);

    const PresetTable& Table() const { return table; }
    int Count() const { return table.presetCount; }
    // The seven settings of preset `index`; zeros past the slots.
    DenoiseSettings Settings(int index) const;
    // Appends `settings` as a preset named `name` (code page 936 bytes); false when full.
    bool Add(const std::string& name, const DenoiseSettings& settings);
    void Delete(int index);
    // Replaces every preset (a backup restored); Save writes this table as it is.
    void Replace(const PresetTable& restored);

    const std::string& Path() const { return path; }
    const std::string& Problem() const { return problem; }
    bool HasChanges() const { return !edits.empty(); }

private:
    struct Edit {
        enum Kind { Add, Delete, Replace } kind;
        std::string name;
        int values[kPresetInts] = {};
        PresetTable all;  // Replace only
    };
    static void Apply(PresetTable& target, const Edit& edit);

    PresetTable table;
    std::string path;
    std::string problem;
    std::string fileBytes;    // the file as last read or written; another process may change it
    bool fileMissing = true;  // there was no file then: the built-ins stood for it
    std::vector<Edit> edits;
};

}  // namespace veltane
