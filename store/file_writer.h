// SPDX-License-Identifier: GPL-3.0-or-later
// The one writer of every file Veltane writes (images, parameter files, preset libraries,
// backups), and the one bounded reader of the files it reads whole.
#pragma once

#include <cstddef>
#include <string>

#include "engine/failure.h"

namespace veltane {

// Writes size bytes to path; false with `reason` ("cannot write the file: …") when anything fails.
//
// - A regular file, or a name that does not exist yet, is replaced atomically: the bytes go to an
//   unnamed temporary file in the target's folder (O_TMPFILE), which gets a short name (".vt…tmp")
//   only once it is complete and fsynced, and that name is renamed over the target. The replaced
//   file's permission bits are kept. Where the file system has no O_TMPFILE the temporary file is
//   named from the start and removed on failure and on SIGINT, SIGTERM and SIGHUP. The temporary
//   name's length does not depend on the target's, so every name the file system takes can be written.
// - A symbolic link stays a link: the name at the end of its chain (followed like the kernel
//   does, relative targets from the link's folder) is written by these rules, even when it does
//   not exist yet, as long as its folder does. Otherwise (a loop, a missing folder) it is refused
//   with a reason naming the link and its target.
// - A character device (/dev/null, a terminal) or a FIFO/pipe (/dev/stdout into a pipe) is written
//   through, as asked, and never replaced; a FIFO that no process reads is refused, never waited on.
// - A directory, a block device, a socket or anything else is refused and left as it is.
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                         std::string* reason = nullptr);
// The same write with why it failed: always Io, with the errno of the call that failed where one
// said why (ENOSPC for a full disk, EACCES, ENOENT for a missing folder, EISDIR for a folder).
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size, Failure* why);
bool WriteFileAtomically(const std::string& path, const std::string& content,
                         std::string* reason = nullptr);

// Where a write to `path` lands: `path` itself, or the end of its chain of symbolic links.
// false with `reason` when the chain loops or the end's folder does not exist.
bool WritePathThroughLinks(const std::string& path, std::string& target,
                           std::string* reason = nullptr);

// What ReadBoundedFile accepts besides regular files.
enum class ReadableKinds {
    RegularOnly,    // preset libraries
    RegularOrPipe,  // parameter files: `--params /dev/stdin` from a pipe works
};

// Reads the whole file into `bytes`, at most `limit` bytes, in one pass (a pipe is read once).
// Never blocks on a FIFO without a writer (it reads as empty) and refuses, without reading,
// directories, devices, sockets and regular files larger than `limit`. On failure `error` says why
// and `errnoValue` holds the errno (ENOENT for a missing file, 0 for a refusal by kind or size).
bool ReadBoundedFile(const std::string& path, std::size_t limit, ReadableKinds kinds,
                     std::string& bytes, std::string& error, int* errnoValue = nullptr);

}  // namespace veltane
