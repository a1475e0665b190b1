// SPDX-License-Identifier: GPL-3.0-or-later
// Files under faults: odd targets, killed writers, long names, damaged or endless parameter files,
// unreadable preset libraries and backup generations.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/file_writer.h"
#include "engine/noise_params.h"
#include "store/preset_library.h"
#include "tests/temp_dir.h"
#include "store/parameter_file.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs fn in a child process; false when it has not finished within `seconds` (then it is killed).
bool FinishesInAChild(const std::function<void()>& fn, int seconds = 10) {
    const pid_t child = ::fork();
    if (child == 0) {
        fn();
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

// A parameter file of 1052 distinct numbers; integers where integers belong.
std::string ExactParameterText() {
    std::string s;
    for (int i = 1; i <= kParameterFileNumbers; ++i)
        s += std::to_string(i) + (i % 8 == 0 ? "\n" : " ");
    return s;
}

// ---- the writer ---------------------------------------------------------------------------------

TEST(FileWriter, DevicesAndFifosAreWrittenThroughOthersRefusedNoneReplaced) {
    TempDir dir;
    const std::string fifo = dir.File("fifo"), lonelyFifo = dir.File("lonely"),
                      socketPath = dir.File("sock");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(lonelyFifo.c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_directory(dir.File("folder"));
    Spit(dir.File("folder/keep.txt"), "keep");
    // A reader for the FIFO, so that its write goes through into the pipe buffer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    struct Case {
        std::string path;
        bool written;
        fs::file_type typeAfter;
    };
    std::vector<Case> cases = {
        {fifo, true, fs::file_type::fifo},
        {lonelyFifo, false, fs::file_type::fifo},  // nobody reads it: refused, not waited on
        {socketPath, false, fs::file_type::socket},
        {dir.File("folder"), false, fs::file_type::directory},
    };
    // A device node: a copy of /dev/null made here, so that a fault replaces only the copy.
    const std::string null = dir.File("null");
    if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        cases.push_back({null, true, fs::file_type::character});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        EXPECT_EQ(WriteFileAtomically(c.path, std::string("hello"), &reason), c.written) << reason;
        EXPECT_EQ(c.written, reason.empty()) << reason;
        EXPECT_EQ(fs::symlink_status(c.path).type(), c.typeAfter);
    }
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 5);
    EXPECT_STREQ(got, "hello");
    EXPECT_EQ(Slurp(dir.File("folder/keep.txt")), "keep");
    ::close(reader);
    ::close(listener);
    std::set<std::string> names = dir.Names();
    names.erase("null");
    EXPECT_EQ(names, (std::set<std::string>{"fifo", "lonely", "sock", "folder"}));
}

TEST(FileWriter, KilledWriterLeavesNoTemporaryFile) {
    const std::string big(48 << 20, 'x');
    for (int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            for (bool first = true;; first = false) {
                if (first) (void)!::write(ready[1], "!", 1);
                WriteFileAtomically(dir.File("big.bin"), big);
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        for (const std::string& name : dir.Names()) EXPECT_EQ(name, "big.bin");
        if (fs::exists(dir.File("big.bin"))) {
            EXPECT_EQ(fs::file_size(dir.File("big.bin")), big.size());
        }
    }
}

TEST(FileWriter, EveryNameTheFileSystemTakesCanBeWritten) {
    TempDir dir;
    for (std::size_t length : {251u, 255u}) {
        const std::string path = dir.File(std::string(length - 4, 'n') + ".jpg");
        std::string reason;
        EXPECT_TRUE(WriteFileAtomically(path, std::string("first"), &reason))
            << length << ": " << reason;
        EXPECT_TRUE(WriteFileAtomically(path, std::string("second"), &reason))
            << length << ": " << reason;
        EXPECT_EQ(Slurp(path), "second");
    }
    EXPECT_EQ(dir.Names().size(), 2u);
}

TEST(FileWriter, ALinkStaysALinkAndItsTargetIsWritten) {
    TempDir dir;
    fs::create_directory(dir.File("sub"));
    Spit(dir.File("old.txt"), "old");
    struct Case {
        std::string link;
        std::vector<std::pair<std::string, std::string>> chain;  // link -> target, as stored
        std::string written;  // the file that holds the bytes afterwards, empty when refused
    };
    const std::vector<Case> cases = {
        {"to-existing", {{"to-existing", "old.txt"}}, "old.txt"},
        {"dangling", {{"dangling", dir.File("new.txt")}}, "new.txt"},
        {"no-folder", {{"no-folder", dir.File("gone/new.txt")}}, ""},
        {"chain", {{"chain", "hop"}, {"hop", "end.txt"}}, "end.txt"},
        // Relative to the link's folder, whatever the current folder is.
        {"sub/relative", {{"sub/relative", "../rel.txt"}}, "rel.txt"},
        {"loop", {{"loop", "loop2"}, {"loop2", "loop"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        for (const auto& [link, target] : c.chain) fs::create_symlink(target, dir.File(link));
        std::string reason;
        EXPECT_EQ(WriteFileAtomically(dir.File(c.link), std::string("hello"), &reason),
                  !c.written.empty())
            << reason;
        for (const auto& [link, target] : c.chain) {
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(dir.File(link), ec), target) << link;
        }
        if (c.written.empty()) {
            EXPECT_NE(reason.find(dir.File(c.link)), std::string::npos) << reason;
        } else {
            EXPECT_EQ(Slurp(dir.File(c.written)), "hello");
        }
    }
    // The refusal names where the link leads, and makes no folder.
    std::string reason;
    EXPECT_FALSE(WriteFileAtomically(dir.File("no-folder"), std::string("x"), &reason));
    EXPECT_NE(reason.find(dir.File("gone/new.txt")), std::string::npos) << reason;
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"sub", "old.txt", "to-existing", "dangling",
                                                  "new.txt", "no-folder", "chain", "hop", "end.txt",
                                                  "rel.txt", "loop", "loop2"}));
}

// ---- the parameter file -------------------------------------------------------------------------

// A refused write is Io with the errno of the call that failed, for the caller to act on (an
// OSError's subclass in Python).
TEST(FileWriter, ARefusedWriteSaysTheErrnoOfTheCallThatFailed) {
    TempDir dir;
    fs::create_directory(dir.File("folder"));
    fs::create_symlink("loop2", dir.File("loop"));
    fs::create_symlink("loop", dir.File("loop2"));
    ASSERT_EQ(::mkfifo(dir.File("lonely").c_str(), 0600), 0);
    std::vector<std::pair<std::string, int>> cases = {
        {dir.File("gone/file.txt"), ENOENT},
        {dir.File("folder"), EISDIR},
        {dir.File("loop"), ELOOP},
        {dir.File("lonely"), ENXIO},  // a FIFO nobody reads
    };
    // A full disk: a copy of /dev/full made here, where device nodes can be made.
    if (::mknod(dir.File("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0)
        cases.push_back({dir.File("full"), ENOSPC});
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        Failure why;
        EXPECT_FALSE(WriteFileAtomically(path, "hello", 5, &why));
        EXPECT_EQ(why.kind, FailureKind::Io) << why.text;
        EXPECT_EQ(why.errnoValue, error) << why.text;
        EXPECT_FALSE(why.text.empty());
    }
    std::set<std::string> names = dir.Names();
    names.erase("full");
    EXPECT_EQ(names, (std::set<std::string>{"folder", "loop", "loop2", "lonely"}));
}

TEST(ParameterFileReading, SaysHowManyValuesAndWhereItStopped) {
    const std::string exact = ExactParameterText();
    // Line 3 holds values 17..24: 17 is the last luma knot, 18..21 the thresholds, 22.. the settings.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = exact;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
        bool exact;
        int values;  // taken by the lenient reading
        std::string description;
    };
    const Case cases[] = {
        {"exact", exact, true, 1052, "1052 values"},
        {"real in a threshold", replace(" 18 ", " 144.5 "), false, 18,
         "line 3, \"144.5\": value 18 of 1052 must be a whole number"},
        {"whole real in a setting", replace(" 22 ", " 119.0 "), false, 22,
         "line 3, \"119.0\": value 22 of 1052 must be a whole number"},
        {"NUL byte in a curve", replace(" 500 ", std::string(" 500\0 ", 6)), false, 500,
         std::string("line 63, \"500\0\": value 500 of 1052 must be a number", 51)},
        {"word", replace(" 7 ", " seven "), false, 6,
         "line 1, \"seven\": value 7 of 1052 must be a number"},
        {"integer too large", replace(" 19 ", " 4294967296 "), false, 18,
         "line 3, \"4294967296\": value 19 of 1052 must be a whole number"},
        {"one value more", exact + "1053\n", false, 1052,
         "line 132, \"1053\": more than 1052 values"},
        {"short", exact.substr(0, exact.find(" 12 ")), false, 11,
         "the file ends after 11 of 1052 values"},
        {"empty", "", false, 0, "the file ends after 0 of 1052 values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NoiseParams p;
        ParameterFileReading r;
        p.ReadParameterText(c.text, &r);
        EXPECT_EQ(r.Exact(), c.exact);
        EXPECT_EQ(r.values, c.values);
        EXPECT_EQ(r.Describe(), c.description);
    }
}

TEST(ParameterFileReading, PipesAreReadOnceEndlessAndBlockingInputsRefused) {
    TempDir dir;
    // A pipe (as `--params /dev/stdin`): read once, all of it.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = ExactParameterText();
    ASSERT_LT(text.size(), 65536u);  // fits the pipe's buffer: no writer thread needed
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    NoiseParams p;
    ParameterFileReading r;
    EXPECT_TRUE(ReadParameterFile(p, "/proc/self/fd/" + std::to_string(fds[0]), &r));
    ::close(fds[0]);
    EXPECT_TRUE(r.Exact()) << r.Describe();
    EXPECT_EQ(p.bandCurve[3][255], 1052.0);

    // Endless, blocking or oversized inputs end at once with a reason.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Spit(dir.File("huge.txt"), std::string(kMaxParameterFileBytes + 1, ' '));
    struct Case {
        std::string path;
        bool read;
        std::string description;
    };
    const Case cases[] = {
        {"/dev/zero", false, "cannot read the parameter file: a device, not a file"},
        {fifo, true, "the file ends after 0 of 1052 values"},  // no writer: empty, never waited on
        {dir.File("huge.txt"), false,
         "cannot read the parameter file: too large: 1048577 bytes, at most 1048576 expected"},
        {dir.Path().string(), false, "cannot read the parameter file: a folder, not a file"},
        {dir.File("absent.txt"), false,
         "cannot read the parameter file: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(FinishesInAChild([&] {
            NoiseParams q;
            ParameterFileReading reading;
            EXPECT_EQ(ReadParameterFile(q, c.path, &reading), c.read);
            EXPECT_EQ(reading.Describe(), c.description);
        }));
    }
}

// ---- the preset library -------------------------------------------------------------------------

TEST(PresetLibraryFaults, AnUnreadableLibraryIsNeverRewritten) {
    TempDir dir;
    const std::string mine = "Mine\r\n50 60 30 30 30 30 5 0 0 0 \r\n";
    // Permissions: as root every file is readable, so the block is built as "nobody".
    {
        const std::string library = dir.File("locked.vtp");
        Spit(library, mine);
        fs::permissions(dir.Path(), fs::perms::all);
        fs::permissions(library,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
        EXPECT_TRUE(FinishesInAChild([&] {
            if (::geteuid() == 0) {
                const passwd* nobody = ::getpwnam("nobody");
                ASSERT_NE(nobody, nullptr);
                ASSERT_EQ(::setgid(nobody->pw_gid), 0);
                ASSERT_EQ(::setuid(nobody->pw_uid), 0);
            }
            PresetLibrary presets;
            presets.Load(library);
            EXPECT_EQ(presets.Count(), kBuiltInPresets);
            EXPECT_NE(presets.Problem().find("Permission denied"), std::string::npos)
                << presets.Problem();
            ASSERT_TRUE(presets.Add("x", presets.Settings(0)));
            std::string reason;
            EXPECT_FALSE(presets.Save(&reason));  // never the built-ins over the user's file
            EXPECT_EQ(reason, presets.Problem());
        }));
        fs::permissions(library, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(Slurp(library), mine);
    }
    // Not a regular file: a FIFO (which must not hang the program either) and a folder.
    const std::string fifo = dir.File("fifo.vtp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir.File("folder.vtp"));
    for (const std::string& library : {fifo, dir.File("folder.vtp")}) {
        SCOPED_TRACE(library);
        EXPECT_TRUE(FinishesInAChild([&] {
            PresetLibrary presets;
            presets.Load(library);
            EXPECT_FALSE(presets.Problem().empty());
            ASSERT_TRUE(presets.Add("x", presets.Settings(0)));
            EXPECT_FALSE(presets.Save());
        }));
    }
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"locked.vtp", "fifo.vtp", "folder.vtp"}));
}

// A library that is a symbolic link (into a sync folder, say) stays one: its target gets the
// presets, and a link whose folder is away is left alone with a problem named.
TEST(PresetLibraryFaults, ALinkedLibraryStaysALink) {
    TempDir dir;
    fs::create_directory(dir.File("sync"));
    const std::string present = dir.File("present.vtp"), away = dir.File("away.vtp");
    fs::create_symlink("sync/" + std::string(kPresetLibraryName), present);
    fs::create_symlink(dir.File("unmounted/") + kPresetLibraryName, away);
    {
        PresetLibrary presets;
        presets.Load(present);
        EXPECT_TRUE(presets.Problem().empty()) << presets.Problem();
        ASSERT_TRUE(presets.Add("Mine", presets.Settings(0)));
        ASSERT_TRUE(presets.Save());
    }
    EXPECT_TRUE(fs::is_symlink(present));
    EXPECT_NE(Slurp(dir.File("sync/") + kPresetLibraryName).find("Mine\r\n"), std::string::npos);
    {
        PresetLibrary presets;
        presets.Load(away);
        EXPECT_EQ(presets.Count(), kBuiltInPresets);
        EXPECT_NE(presets.Problem().find(dir.File("unmounted/")), std::string::npos)
            << presets.Problem();
        ASSERT_TRUE(presets.Add("Mine", presets.Settings(0)));
        EXPECT_FALSE(presets.Save());
    }
    EXPECT_TRUE(fs::is_symlink(away));
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"sync", "present.vtp", "away.vtp"}));
}

// A change saved to `library`: the moment a library the table cannot hold is backed up.
bool SaveAChange(const std::string& library) {
    PresetLibrary presets;
    presets.Load(library);
    presets.Delete(presets.Count() - 1);
    return presets.Save();
}

TEST(PresetLibraryFaults, BackupsKeepEveryGeneration) {
    TempDir dir;
    const std::string library = dir.File(kPresetLibraryName);
    auto many = [](const std::string& prefix) {
        std::string text;
        for (int i = 0; i < 30; ++i)
            text += prefix + std::to_string(i) + "\r\n1 2 3 4 5 6 7 0 0 0 \r\n";
        return text;
    };
    const std::string first = many("a"), second = many("b");
    Spit(library, first);
    ASSERT_TRUE(SaveAChange(library));
    Spit(library, second);
    ASSERT_TRUE(SaveAChange(library));
    EXPECT_EQ(Slurp(library + ".bak"), second);  // the newest
    EXPECT_EQ(Slurp(library + ".bak.1"), first);
    // The same bytes again: no third backup.
    Spit(library, second);
    ASSERT_TRUE(SaveAChange(library));
    EXPECT_EQ(dir.Names(),
              (std::set<std::string>{kPresetLibraryName, std::string(kPresetLibraryName) + ".bak",
                                     std::string(kPresetLibraryName) + ".bak.1"}));
    // A third generation goes after the others.
    const std::string third = many("c");
    Spit(library, third);
    ASSERT_TRUE(SaveAChange(library));
    EXPECT_EQ(Slurp(library + ".bak"), third);
    EXPECT_EQ(Slurp(library + ".bak.1"), first);
    EXPECT_EQ(Slurp(library + ".bak.2"), second);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A huge older backup is compared by size, never read into memory, and kept as a generation.
TEST(PresetLibraryFaults, AHugeBackupIsMovedOnUnread) {
    TempDir dir;
    const std::string library = dir.File(kPresetLibraryName);
    std::string text;
    for (int i = 0; i < 30; ++i) {
        text += 'p';
        text += std::to_string(i) + "\r\n1 2 3 4 5 6 7 0 0 0 \r\n";
    }
    Spit(library, text);
    const std::string bak = library + ".bak";
    Spit(bak, "");
    ASSERT_EQ(::truncate(bak.c_str(), off_t(1) << 30), 0);  // sparse: 1 GiB of zeros
    EXPECT_TRUE(FinishesInAChild([&] {
        struct rlimit rl {};
        ::getrlimit(RLIMIT_AS, &rl);
        rl.rlim_cur = rlim_t(512) << 20;
        if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(2);
        EXPECT_TRUE(SaveAChange(library));
    }));
    EXPECT_EQ(Slurp(bak), text);
    EXPECT_EQ(fs::file_size(bak + ".1"), std::uintmax_t(1) << 30);
}
#endif

TEST(PresetLibraryPlace, BesideAWritableExecutableElseThePerUserFolder) {
    TempDir dir;
    const std::string data = dir.File("data");
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string user = data + "/Veltane/" + kPresetLibraryName;
    const std::string portable = dir.File("bin/Veltane");
    fs::create_directories(dir.File("bin"));

    EXPECT_EQ(PresetLibraryPath(PresetLibraryUse::ReadWrite, portable),
              dir.File("bin/") + kPresetLibraryName);
    // Installed: always the per-user folder, created for writing.
    const std::string installed = std::string(VELTANE_TEST_INSTALL_BINDIR) + "/Veltane";
    EXPECT_TRUE(IsInstalledFolder(VELTANE_TEST_INSTALL_BINDIR));
    EXPECT_TRUE(IsInstalledFolder(VELTANE_TEST_INSTALL_LIBDIR));
    EXPECT_TRUE(
        IsInstalledFolder(std::string(VELTANE_TEST_INSTALL_LIBDIR) + "/veltane"));  // the plug-in
    EXPECT_EQ(PresetLibraryPath(PresetLibraryUse::ReadWrite, installed), user);
    EXPECT_TRUE(fs::is_directory(data + "/Veltane"));
    // Reading only (the CLI): the ruled library when there is one, else the per-user one, else none.
    EXPECT_EQ(PresetLibraryPath(PresetLibraryUse::ReadOnly, portable), "");
    Spit(user, "x");
    EXPECT_EQ(PresetLibraryPath(PresetLibraryUse::ReadOnly, portable), user);
    EXPECT_EQ(PresetLibraryPath(PresetLibraryUse::ReadOnly, installed), user);
    Spit(dir.File("bin/") + kPresetLibraryName, "x");
    EXPECT_EQ(PresetLibraryPath(PresetLibraryUse::ReadOnly, portable),
              dir.File("bin/") + kPresetLibraryName);

    oldXdg ? ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace veltane
