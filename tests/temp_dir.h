// SPDX-License-Identifier: GPL-3.0-or-later
// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace veltane::test {

// Ends a death test's child with `code`. gtest's "threadsafe" style runs the whole test again in
// a process of its own, with its own folders, whose teardown never runs: `folder` goes first, so
// that each run leaves nothing behind in the temporary directory.
[[noreturn]] inline void ExitRemoving(const std::filesystem::path& folder, int code) {
    try {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    } catch (...) {
        // Under the child's memory limit the walk may not fit: the code still counts.
    }
    std::_Exit(code);
}

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "veltane-test-XXXXXX").string();
        // A folder that could not be made fails the test where it is asked for, not later.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        m_path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return (m_path / name).string(); }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_path))
            names.insert(e.path().filename().string());
        return names;
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace veltane::test
