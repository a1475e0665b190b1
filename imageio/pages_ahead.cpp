// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh block's pages faulted in on a second processor while the decoder fills it from the top.
#include "imageio/pages_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>

#include "engine/processor_count.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace veltane {
namespace {

// One huge page a step: the stop is seen soon, and a step is one fault of the kernel's.
constexpr std::size_t kStep = std::size_t(2) << 20;

}  // namespace

PagesAhead::PagesAhead(void* data, std::size_t bytes) {
    if (data == nullptr || bytes < kLargeBlockBytes || SystemProcessorCount() < 2) return;
    // madvise takes whole pages: the first one the block starts in, to the last it touches.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + bytes;
    try {
        m_thread = std::thread([this, begin, end] {
            for (std::uintptr_t at = begin; at < end && !m_stop.load(std::memory_order_relaxed);
                 at += kStep) {
                const std::size_t length = std::min<std::uintptr_t>(kStep, end - at);
                // An old kernel knows no such advice: the writer then faults the pages itself.
                if (::madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0)
                    return;
            }
        });
    } catch (const std::exception&) {
        // No thread (or no memory for one): the writer faults the pages in itself, as it would
        // anyway.
    }
}

PagesAhead::~PagesAhead() {
    m_stop.store(true, std::memory_order_relaxed);
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace veltane
