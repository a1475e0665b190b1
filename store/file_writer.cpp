// SPDX-License-Identifier: GPL-3.0-or-later
// The one file writer (atomic replace through an unnamed temporary file) and the bounded reader.
#include "store/file_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace veltane {

namespace {

// Every refusal of the writer is Io; `error` the errno of the call that failed, 0 when none did.
bool Refuse(Failure* why, std::string text, int error = 0) {
    return Fail(why, FailureKind::Io, std::move(text), error);
}

bool SystemFail(Failure* why, const char* what, int error) {
    return Refuse(why, std::string(what) + ": " + std::strerror(error), error);
}

// The text form of a writer's failure.
bool FailText(std::string* reason, Failure&& why) {
    if (reason) *reason = std::move(why.text);
    return false;
}

// ---- temporary names removed on SIGINT, SIGTERM and SIGHUP -------------------------------------

// A named temporary file exists only between its creation and its rename. Its folder's descriptor
// and its short name sit in a slot the signal handler reads with async-signal-safe calls only.
constexpr int kSlots = 64;
constexpr int kNameBytes = 48;
struct TempSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a name to remove
    int dirFd = -1;
    char name[kNameBytes] = {};
};
TempSlot g_slots[kSlots];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveTemporariesAndDie(int sig) {
    const int saved = errno;
    for (TempSlot& slot : g_slots)
        if (slot.state.load(std::memory_order_acquire) == 2)
            (void)::unlinkat(slot.dirFd, slot.name, 0);
    // The handler was installed only over the default action: restore it and let it end the process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)::sigaction(sig, &dfl, nullptr);
    (void)::raise(sig);
    errno = saved;
}

// Installed once, and only for signals whose action is still the default (termination): a program
// that handles or ignores them itself keeps running and the writer removes its files as usual.
void InstallCleanupHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kCleanupSignals) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0) continue;
            if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
            struct sigaction act {};
            act.sa_handler = RemoveTemporariesAndDie;
            sigemptyset(&act.sa_mask);
            act.sa_flags = SA_RESTART;
            (void)::sigaction(sig, &act, nullptr);
        }
    });
}

class TempRegistration {
public:
    TempRegistration(int dirFd, const std::string& name) {
        if (name.size() >= static_cast<std::size_t>(kNameBytes)) return;
        InstallCleanupHandlers();
        for (TempSlot& slot : g_slots) {
            int expected = 0;
            if (!slot.state.compare_exchange_strong(expected, 1)) continue;
            slot.dirFd = dirFd;
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.state.store(2, std::memory_order_release);
            m_slot = &slot;
            return;
        }
        // All slots busy: the file is still removed on every failure, only not on a signal.
    }
    ~TempRegistration() {
        if (m_slot) m_slot->state.store(0, std::memory_order_release);
    }
    TempRegistration(const TempRegistration&) = delete;
    TempRegistration& operator=(const TempRegistration&) = delete;

private:
    TempSlot* m_slot = nullptr;
};

// Short, independent of the target's name: ".vt<pid>.<n>.tmp", at most 28 bytes.
std::string TemporaryName() {
    static std::atomic<unsigned> counter{0};
    return ".vt" + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
}

int WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes a new regular file's bytes so that the closing fsync has little left to wait for: the
// blocks are reserved first (a full disk fails before anything is written) and each chunk's
// writeback starts while the next is copied.
int WriteAndFlushAhead(int fd, const void* data, std::size_t size) {
    constexpr std::size_t kChunk = std::size_t(8) << 20;
    if (size > kChunk && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 && errno == ENOSPC)
        return ENOSPC;
    const char* p = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(kChunk, size - done);
        if (const int e = WriteAll(fd, p + done, n)) return e;
        (void)::sync_file_range(fd, static_cast<off_t>(done), static_cast<off_t>(n),
                                SYNC_FILE_RANGE_WRITE);
        done += n;
    }
    return 0;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    int Close() {
        int r = 0;
        if (m_fd >= 0) r = ::close(m_fd) == 0 ? 0 : errno;
        m_fd = -1;
        return r;
    }

private:
    int m_fd;
};

// A device or a FIFO the user named: written through, never replaced. false when the descriptor
// turned out to be something else after all (the caller then replaces the file as usual).
bool WriteThrough(const std::string& path, const void* data, std::size_t size, Failure* why,
                  bool& handled) {
    handled = true;
    // O_NONBLOCK: a FIFO that nobody reads fails at once (ENXIO) instead of waiting for a reader.
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENXIO)
            return Refuse(why, "cannot write the file: no process reads this FIFO", ENXIO);
        return SystemFail(why, "cannot write the file", errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return SystemFail(why, "cannot write the file", errno);
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        handled = false;  // replaced by a regular file meanwhile: never write it in place
        return false;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (const int e = WriteAll(fd.get(), data, size))
        return SystemFail(why, "cannot write the file", e);
    if (const int e = fd.Close()) return SystemFail(why, "cannot write the file", e);
    return true;
}

// Names the complete temporary file `fd` in dirFd and renames it over `base`.
// Returns 0, or the errno of the step that failed; `linkFailed` tells a link failure apart.
int LinkAndRename(int fd, int dirFd, const std::string& base, bool& linkFailed) {
    linkFailed = false;
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    const auto link = [&](const std::string& name) {
        int r = ::linkat(AT_FDCWD, procPath.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == ENOENT) r = ::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH);
        return r;
    };
    // A new file gets its name in one step: no named temporary exists even for an instant, so
    // a run killed at any moment leaves nothing behind. Only a replacement needs the rename.
    if (link(base) == 0) return 0;
    if (errno != EEXIST) {
        linkFailed = true;
        return errno;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = TemporaryName();
        TempRegistration registered(dirFd, temp);
        const int r = link(temp);
        if (r != 0) {
            if (errno == EEXIST) continue;
            linkFailed = true;
            return errno;
        }
        if (::renameat(dirFd, temp.c_str(), dirFd, base.c_str()) != 0) {
            const int e = errno;
            (void)::unlinkat(dirFd, temp.c_str(), 0);
            return e;
        }
        return 0;
    }
    linkFailed = true;
    return EEXIST;
}

// Like the kernel's own limit: a longer chain is taken for a loop.
constexpr int kMaxLinkHops = 40;

std::string ReadLink(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < target.size()) return target.substr(0, std::size_t(n));
        target.resize(target.size() * 2);
    }
}

}  // namespace

namespace {

bool FollowLinks(const std::string& path, std::string& target, Failure* why) {
    target = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == kMaxLinkHops)
            return Refuse(
                why,
                "cannot write the file: " + path + " is a symbolic link that leads round in a loop",
                ELOOP);
        const std::string next = ReadLink(target);
        if (next.empty()) return SystemFail(why, "cannot write the file", errno);
        // A relative target is relative to the link's own folder.
        const std::size_t slash = target.find_last_of('/');
        target = next.front() == '/' || slash == std::string::npos
                     ? next
                     : target.substr(0, slash + 1) + next;
    }
    if (target == path) return true;
    if (target.back() == '/')
        return Refuse(why, "cannot write the file: the symbolic link " + path + " points to " +
                               target + ", which names no file");
    const std::size_t slash = target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Refuse(why,
                      "cannot write the file: the symbolic link " + path + " points to " + target +
                          ", whose folder does not exist; the link is left as it is",
                      ENOENT);
    return true;
}

}  // namespace

bool WritePathThroughLinks(const std::string& path, std::string& target, std::string* reason) {
    Failure why;
    return FollowLinks(path, target, &why) || FailText(reason, std::move(why));
}

bool WriteFileAtomically(const std::string& pathGiven, const void* data, std::size_t size,
                         Failure* why) {
    if (pathGiven.empty() || pathGiven.back() == '/')
        return Refuse(why, "output path names no file");
    // A link stays a link: the file at the end of its chain is what gets replaced.
    std::string path;
    if (!FollowLinks(pathGiven, path, why)) return false;
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        if (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode)) {
            bool handled = true;
            const bool ok = WriteThrough(path, data, size, why, handled);
            if (handled) return ok;
            if (::stat(path.c_str(), &existing) != 0) existing.st_mode = 0;
        } else if (S_ISDIR(existing.st_mode)) {
            return SystemFail(why, "cannot write the file", EISDIR);
        } else if (S_ISBLK(existing.st_mode)) {
            return Refuse(why, "cannot write the file: refusing to write to a block device");
        } else if (S_ISSOCK(existing.st_mode)) {
            return Refuse(why, "cannot write the file: refusing to write to a socket");
        } else {
            return Refuse(why, "cannot write the file: not a regular file");
        }
    }
    const bool keepMode = exists && S_ISREG(existing.st_mode);

    const std::size_t slash = path.find_last_of('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0 && errno == EACCES)
        dirFd.Reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) return SystemFail(why, "cannot create a file in the output folder", errno);

    auto fill = [&](int fd) -> int {
        if (keepMode) (void)::fchmod(fd, existing.st_mode & 07777);
        if (const int e = WriteAndFlushAhead(fd, data, size)) return e;
        return ::fsync(fd) == 0 ? 0 : errno;
    };

    // Unnamed first: until it is complete the file has no name, so even SIGKILL leaves nothing.
    {
        Fd fd(::openat(dirFd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));  // umask applies
        if (fd.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL &&
            errno != ENOTSUP)
            return SystemFail(why, "cannot create a file in the output folder", errno);
        if (fd.get() >= 0) {
            if (const int e = fill(fd.get())) return SystemFail(why, "cannot write the file", e);
            bool linkFailed = false;
            const int e = LinkAndRename(fd.get(), dirFd.get(), base, linkFailed);
            if (!e) {
                (void)::fsync(dirFd.get());
                return true;
            }
            if (!linkFailed) return SystemFail(why, "cannot write the file", e);
            // No way to name an unnamed file here: write a named one instead.
        }
    }

    // Named temporary file, removed on failure and on SIGINT, SIGTERM and SIGHUP.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = TemporaryName();
        TempRegistration registered(dirFd.get(), temp);
        Fd fd(::openat(dirFd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return SystemFail(why, "cannot create a file in the output folder", errno);
        }
        int e = fill(fd.get());
        const int closed = fd.Close();
        if (!e) e = closed;
        if (!e && ::renameat(dirFd.get(), temp.c_str(), dirFd.get(), base.c_str()) != 0) e = errno;
        if (e) {
            (void)::unlinkat(dirFd.get(), temp.c_str(), 0);
            return SystemFail(why, "cannot write the file", e);
        }
        (void)::fsync(dirFd.get());
        return true;
    }
    return SystemFail(why, "cannot create a file in the output folder", EEXIST);
}

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                         std::string* reason) {
    Failure why;
    return WriteFileAtomically(path, data, size, &why) || FailText(reason, std::move(why));
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* reason) {
    return WriteFileAtomically(path, content.data(), content.size(), reason);
}

bool ReadBoundedFile(const std::string& path, std::size_t limit, ReadableKinds kinds,
                     std::string& bytes, std::string& error, int* errnoValue) {
    bytes.clear();
    auto refuse = [&](const std::string& text, int e) {
        error = text;
        if (errnoValue) *errnoValue = e;
        return false;
    };
    // O_NONBLOCK: opening a FIFO without a writer returns at once (and then reads as empty).
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int e = errno;
        if (e == ENXIO) return refuse("a socket or a device without a driver, not a file", e);
        return refuse(std::strerror(e), e);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refuse(std::strerror(errno), errno);
    if (S_ISDIR(st.st_mode)) return refuse("a folder, not a file", 0);
    if (S_ISFIFO(st.st_mode)) {
        if (kinds != ReadableKinds::RegularOrPipe)
            return refuse("a pipe (FIFO), not a regular file", 0);
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        return refuse("a device, not a file", 0);
    } else if (!S_ISREG(st.st_mode)) {
        return refuse("not a regular file", 0);
    } else if (static_cast<unsigned long long>(st.st_size) > limit) {
        return refuse("too large: " + std::to_string(st.st_size) + " bytes, at most " +
                          std::to_string(limit) + " expected",
                      0);
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            bytes.clear();
            return refuse(std::strerror(e), e);
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            bytes.clear();
            return refuse("too large: more than " + std::to_string(limit) + " bytes", 0);
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace veltane
