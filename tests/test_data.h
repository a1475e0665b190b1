// SPDX-License-Identifier: GPL-3.0-or-later
// Where the tests find their reference data (tests/data), and a loud failure when a file is missing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace veltane::test {

// A missing file ends the test binary with its name: a test without its data must fail, never skip.
inline std::string DataPath(const std::string& relative) {
    const std::string path = std::string(VELTANE_TEST_DATA_DIR) + "/" + relative;
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "test data missing: %s (it belongs in the repository's tests/data)\n",
                     path.c_str());
        std::exit(3);
    }
    return path;
}

}  // namespace veltane::test
