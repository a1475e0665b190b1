// SPDX-License-Identifier: GPL-3.0-or-later
// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <cerrno>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace veltane::test {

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
