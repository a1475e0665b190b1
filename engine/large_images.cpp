// SPDX-License-Identifier: GPL-3.0-or-later
// Storage for images and file buffers of tens of megabytes, each byte touched about once.
#include "engine/large_images.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace veltane {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kAutoStep = 0x7fffffff;  // OpenCV's "no step given" for allocators

// OpenCV's standard allocation with huge-page blocks above kLargeBlockBytes.
class CLargeImageAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* given, std::size_t* step,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (given && step[i] != kAutoStep) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= std::size_t(sizes[i]);
        }
        auto* u = new cv::UMatData(this);
        u->size = total;
        if (given) {
            u->data = u->origdata = static_cast<uchar*>(given);
            u->flags |= cv::UMatData::USER_ALLOCATED;
        } else if (total >= kLargeBlockBytes) {
            const std::size_t rounded = (total + kHugePage - 1) / kHugePage * kHugePage;
            void* p = std::aligned_alloc(kHugePage, rounded);
            if (p == nullptr) {
                delete u;
                throw std::bad_alloc();
            }
            AdviseHugePages(p, rounded);
            u->data = u->origdata = static_cast<uchar*>(p);
            u->userdata = &m_largeTag;
        } else {
            u->data = u->origdata = static_cast<uchar*>(cv::fastMalloc(total));
        }
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override {
        if (u == nullptr) return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
            if (u->userdata == &m_largeTag)
                std::free(u->origdata);
            else
                cv::fastFree(u->origdata);
            u->origdata = nullptr;
        }
        delete u;
    }

private:
    // Marks the blocks that came from aligned_alloc rather than fastMalloc.
    static inline int m_largeTag = 0;
};

}  // namespace

cv::MatAllocator* LargeImageAllocator() {
    // Never destroyed, so Mats released during static destruction still find it; and in static
    // storage, not on the heap, so a host that unloads the plug-in sees nothing left behind.
    alignas(CLargeImageAllocator) static unsigned char storage[sizeof(CLargeImageAllocator)];
    static auto* allocator = new (storage) CLargeImageAllocator();
    return allocator;
}

cv::Mat LargeImage(int rows, int cols, int type) {
    cv::Mat m;
    m.allocator = LargeImageAllocator();
    m.create(rows, cols, type);
    return m;
}

void AdviseHugePages(void* data, std::size_t bytes) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    // A hint: where it is not taken the pages are plain ones.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace veltane
