// SPDX-License-Identifier: GPL-3.0-or-later
// Storage for images and file buffers of tens of megabytes, each byte touched about once.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

namespace veltane {

// Blocks of this size and more start on a 2 MB boundary and are offered to the kernel as huge
// pages: in 4 KB pages a fresh block costs a page fault every 4 KB, which dominates a pass that
// touches each byte once. Smaller blocks come from OpenCV's own allocator.
constexpr std::size_t kLargeBlockBytes = std::size_t(4) << 20;

// The allocator behind LargeImage; set it as a Mat's `allocator` before a codec fills the Mat.
cv::MatAllocator* LargeImageAllocator();

// A rows x cols image of `type`, contents undefined, on such storage.
cv::Mat LargeImage(int rows, int cols, int type);

// Large blocks a released Mat gave back stay mapped, up to this many bytes in all, for the next
// block of about their size (up to twice the size asked for): a run's strips, its images and the
// next run of the same process then reuse pages already faulted in. An allocation that finds no
// room releases them first.
constexpr std::size_t kLargeSpareBytes = std::size_t(256) << 20;
// The bytes so kept now.
std::size_t SpareLargeBlockBytes();
// The bytes of large blocks mapped so far, each a fresh page to fault in where it is touched:
// what the spares saved shows here.
std::size_t LargeBlockBytesMapped();
// Unmaps them: at the end of a filter run (its strips' working images are of no use to what
// follows), or for a shell that goes idle.
void ReleaseSpareLargeBlocks();

// Offers the whole huge pages inside [data, data + bytes) as such: for buffers owned elsewhere.
void AdviseHugePages(void* data, std::size_t bytes);

}  // namespace veltane
