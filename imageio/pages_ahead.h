// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh block's pages faulted in on a second processor while the decoder fills it from the top.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

#include "engine/large_images.h"

namespace veltane {

// While it lives, a thread of its own asks the kernel to fault in [data, data + bytes) from the
// start (MADV_POPULATE_WRITE: pages mapped as a write would map them, no byte read or written),
// so that the caller writing the block from the start finds them ready instead of stopping at
// each one. The kernel's clearing of a fresh page then runs beside the decoding, not in turn
// with it; pages already mapped cost a look-up. Nothing happens for a smaller block, on a single
// processor, where no thread starts or where the kernel cannot populate pages; nor for a block
// under kLargeBlockBytes, whose pages cost less than starting a thread.
class PagesAhead {
public:
    PagesAhead(void* data, std::size_t bytes);
    ~PagesAhead();  // stops at the next step and waits for the thread
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace veltane
