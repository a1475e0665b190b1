// SPDX-License-Identifier: GPL-3.0-or-later
// Address-space limits for tests that run out of memory on purpose, in a child process.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace veltane::test {

// Limits the calling process to `extraBytes` above what it maps now; ends it with status 2
// when that cannot be done, so a test never runs unlimited by mistake.
inline void LimitAddressSpaceAboveNow(unsigned long long extraBytes) {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + extraBytes;
    const struct rlimit rl = {limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(2);
}

}  // namespace veltane::test
