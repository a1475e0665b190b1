// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user folders: relative XDG values are ignored, and nothing lands in the current folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "store/preset_library.h"
#include "engine/preset_table.h"
#include "store/user_folders.h"
#include "tests/temp_dir.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

// Sets a variable for one scope and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const fs::path& to) : m_old(fs::current_path()) {
        fs::current_path(to);
    }
    ~ScopedCurrentFolder() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

TEST(UserFolders, OnlyAnAbsoluteXdgValueCounts) {
    test::TempDir dir;
    const std::string home = dir.File("home");
    ScopedEnv homeEnv("HOME", home);
    struct Case {
        std::optional<std::string> value;
        std::string data, config;  // expected
    };
    const Case cases[] = {
        {std::nullopt, home + "/.local/share", home + "/.config"},
        {"", home + "/.local/share", home + "/.config"},
        {"relative/dir", home + "/.local/share", home + "/.config"},
        {"./x", home + "/.local/share", home + "/.config"},
        {"~/x", home + "/.local/share", home + "/.config"},  // no shell expands it
        {"/abs/dir", "/abs/dir", "/abs/dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv data("XDG_DATA_HOME", c.value), config("XDG_CONFIG_HOME", c.value);
        EXPECT_EQ(UserDataHome(), c.data);
        EXPECT_EQ(UserConfigHome(), c.config);
    }
}

TEST(UserFolders, ARelativeDataHomeMakesNoFolderHere) {
    test::TempDir dir;
    fs::create_directories(dir.File("here"));
    ScopedEnv home("HOME", dir.File("home"));
    ScopedEnv data("XDG_DATA_HOME", "relative");
    ScopedCurrentFolder here(dir.File("here"));
    // An installed executable keeps its library in the per-user folder, created for writing.
    const std::string installed = std::string(VELTANE_TEST_INSTALL_BINDIR) + "/Veltane";
    EXPECT_EQ(PresetLibraryPath(PresetLibraryUse::ReadWrite, installed),
              dir.File("home/.local/share/Veltane/") + kPresetLibraryName);
    EXPECT_TRUE(fs::is_empty(dir.File("here")));
}

}  // namespace
}  // namespace veltane
