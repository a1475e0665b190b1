// SPDX-License-Identifier: GPL-3.0-or-later
// The preset library's place.
#include "store/preset_library.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "store/file_writer.h"
#include "engine/preset_table.h"
#include "store/user_folders.h"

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

bool BackUpPresetLibrary(const std::string& libraryPath, const std::string& bytes,
                         std::string* reason) {
    const std::string newest = libraryPath + ".bak";
    std::string held, error;
    int readErrno = 0;
    // A larger backup cannot hold these bytes: it is moved on unread, however large it is.
    const bool read =
        ReadBoundedFile(newest, bytes.size(), ReadableKinds::RegularOnly, held, error, &readErrno);
    if (read && held == bytes) return true;  // the newest backup holds these bytes already
    if (read || readErrno != ENOENT) {
        // Move the older generation out of the way, never over another one.
        bool moved = false;
        for (int n = 1; n < 100000 && !moved; ++n) {
            const std::string older = newest + "." + std::to_string(n);
            struct stat st;
            if (::lstat(older.c_str(), &st) == 0) continue;
            if (::renameat2(AT_FDCWD, newest.c_str(), AT_FDCWD, older.c_str(), RENAME_NOREPLACE) ==
                0) {
                moved = true;
            } else if (errno == EEXIST) {
                continue;
            } else if (errno == EINVAL || errno == ENOSYS) {
                moved = ::rename(newest.c_str(), older.c_str()) == 0;  // no RENAME_NOREPLACE here
                if (!moved) break;
            } else {
                break;
            }
        }
        if (!moved) {
            if (reason)
                *reason = std::string("cannot keep the older backup: ") + std::strerror(errno);
            return false;
        }
    }
    return WriteFileAtomically(newest, bytes, reason);
}

namespace {

PresetTable BuiltIns() {
    PresetTable t;
    t.LoadBuiltIns();
    return t;
}

// Holds an exclusive lock on a folder while one process reads, merges and replaces its library.
class FolderLock {
public:
    explicit FolderLock(const std::string& file) {
        const fs::path folder = fs::path(file).parent_path();
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~FolderLock() {
        if (fd >= 0) ::close(fd);  // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd = -1;
};

bool SameSettings(const int* a, const int* b) { return std::equal(a, a + kSettingCount, b); }

}  // namespace

PresetLibrary::PresetLibrary() { table.LoadBuiltIns(); }

void PresetLibrary::Load(const std::string& libraryPath) {
    table.LoadBuiltIns();
    path = libraryPath;
    problem.clear();
    fileBytes.clear();
    fileMissing = true;
    edits.clear();
    if (path.empty()) return;
    std::string bytes, error;
    int readErrno = 0;
    if (!ReadBoundedFile(path, kMaxPresetFileBytes, ReadableKinds::RegularOnly, bytes, error,
                         &readErrno)) {
        std::string target, reason;
        if (readErrno == ENOENT && WritePathThroughLinks(path, target, &reason))
            return;  // no library yet: the built-ins, written by the first Save
        if (readErrno == ENOENT) {
            // A link to a folder that is away (an unmounted sync folder): never write over it.
            const std::string prefix = "cannot write the file: ";
            if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
            problem =
                "the preset library cannot be used: " + reason + "; the built-in presets are used";
            return;
        }
        // A library that exists but cannot be read is never replaced by the built-ins.
        problem = "the preset library " + path + " cannot be read (" + error +
                  "); the built-in presets are used and the file is left as it is";
        return;
    }
    fileBytes = std::move(bytes);
    fileMissing = false;
    table.ReadPresetText(fileBytes);
}

DenoiseSettings PresetLibrary::Settings(int index) const {
    DenoiseSettings settings;
    if (index < 0 || index >= kPresetSlots) return settings;
    for (int i = 0; i < kSettingCount; ++i) settings[i] = table.presetValues[index][i];
    return settings;
}

bool PresetLibrary::Add(const std::string& name, const DenoiseSettings& settings) {
    Edit edit{Edit::Add, ClampPresetName(name), {}, {}};
    std::copy_n(settings.value.begin(), kSettingCount, edit.values);
    if (!table.AddPreset(edit.name, edit.values, kSettingCount)) return false;
    edits.push_back(std::move(edit));
    return true;
}

void PresetLibrary::Delete(int index) {
    if (index < 0 || index >= table.presetCount) return;
    Edit edit{Edit::Delete,
              static_cast<std::size_t>(index) < table.presetNames.size() ? table.presetNames[index]
                                                                         : std::string(),
              {},
              {}};
    std::copy_n(table.presetValues[index], kPresetInts, edit.values);
    table.DeletePreset(index);
    edits.push_back(std::move(edit));
}

void PresetLibrary::Replace(const PresetTable& restored) {
    table = restored;
    edits.push_back(Edit{Edit::Replace, {}, {}, restored});
}

void PresetLibrary::Apply(PresetTable& target, const Edit& edit) {
    switch (edit.kind) {
        case Edit::Add:
            target.AddPreset(edit.name, edit.values, kSettingCount);
            break;
        case Edit::Delete:
            // The same preset as this process saw it; gone already when another process deleted it.
            for (int i = 0; i < target.presetCount; ++i) {
                const std::string& name = static_cast<std::size_t>(i) < target.presetNames.size()
                                              ? target.presetNames[i]
                                              : std::string();
                if (name == edit.name && SameSettings(target.presetValues[i], edit.values)) {
                    target.DeletePreset(i);
                    break;
                }
            }
            break;
        case Edit::Replace:
            target = edit.all;
            break;
    }
}

bool PresetLibrary::Save(std::string* reason) {
    if (edits.empty() || path.empty()) return true;
    if (!problem.empty()) {
        if (reason) *reason = problem;
        return false;
    }
    std::string target, why;
    if (!WritePathThroughLinks(path, target, &why)) {
        if (reason) *reason = why;
        return false;
    }
    const FolderLock lock(target);
    std::string bytes, error;
    int readErrno = 0;
    const bool missing = !ReadBoundedFile(path, kMaxPresetFileBytes, ReadableKinds::RegularOnly,
                                          bytes, error, &readErrno);
    if (missing && readErrno != ENOENT) {
        // What cannot be read now is not overwritten: another process may have made it so.
        if (reason) *reason = "the preset library " + path + " cannot be read (" + error + ")";
        return false;
    }
    PresetTable asRead = missing ? BuiltIns() : PresetTable{};
    if (!missing) asRead.ReadPresetText(bytes);
    PresetTable merged;
    if (missing == fileMissing && bytes == fileBytes) {
        merged = table;  // nobody else wrote: the table is the file plus this process's edits
    } else {
        merged = asRead;
        for (const Edit& edit : edits) Apply(merged, edit);
    }
    if (!missing) {
        // A file the table cannot hold as it stands would lose its rest: kept as a backup first.
        if (!bytes.empty() && asRead.FileText() != bytes &&
            !BackUpPresetLibrary(path, bytes, &why)) {
            if (reason)
                *reason = "the preset library " + path + " cannot be backed up (" + why +
                          "); it is left as it is";
            return false;
        }
    }
    std::string text = merged.FileText();
    if (!WriteFileAtomically(path, text, reason)) return false;
    table = std::move(merged);
    fileBytes = std::move(text);
    fileMissing = false;
    edits.clear();
    return true;
}

}  // namespace veltane
