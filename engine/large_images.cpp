// SPDX-License-Identifier: GPL-3.0-or-later
// Storage for images and file buffers of tens of megabytes, each byte touched about once.
#include "engine/large_images.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace veltane {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kAutoStep = 0x7fffffff;  // OpenCV's "no step given" for allocators

struct Block {
    void* data;
    std::size_t bytes;  // a multiple of kHugePage
};

std::atomic<std::size_t> mappedBytes{0};

// Maps `bytes` (a multiple of kHugePage) on a huge-page boundary; null when there is no room.
void* MapBlock(std::size_t bytes) {
    const std::size_t mapped = bytes + kHugePage;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
    if (begin > at) ::munmap(p, begin - at);
    if (const std::size_t tail = at + mapped - (begin + bytes); tail > 0)
        ::munmap(reinterpret_cast<void*>(begin + bytes), tail);
    mappedBytes += bytes;
    return reinterpret_cast<void*>(begin);
}

// Blocks given back, kept mapped for the next request of about their size: the strips of a run
// and the next image of the same process then reuse pages already faulted in instead of paying
// the kernel to clear fresh ones.
class SpareBlocks {
public:
    // A spare block of `bytes` to twice that, the smallest such; null when none. A miss lets every
    // spare go: one that does not fit now would only hold memory while the run goes on.
    void* Take(std::size_t bytes, std::size_t& got) {
        std::lock_guard<std::mutex> hold(m_lock);
        auto best = m_spare.end();
        for (auto it = m_spare.begin(); it != m_spare.end(); ++it)
            if (it->bytes >= bytes && it->bytes / 2 <= bytes &&
                (best == m_spare.end() || it->bytes < best->bytes))
                best = it;
        if (best != m_spare.end()) {
            void* p = best->data;
            got = best->bytes;
            m_spareBytes -= best->bytes;
            m_spare.erase(best);
            return p;
        }
        ReleaseWhere([](const Block&) { return true; });
        return nullptr;
    }

    void Give(void* data, std::size_t bytes) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_closed || bytes > kLargeSpareBytes) {
            ::munmap(data, bytes);
            return;
        }
        while (m_spareBytes + bytes > kLargeSpareBytes) {  // the oldest go first
            ::munmap(m_spare.front().data, m_spare.front().bytes);
            m_spareBytes -= m_spare.front().bytes;
            m_spare.erase(m_spare.begin());
        }
        // Called where nothing may throw (a Mat released while an exception unwinds): a block
        // the list has no room for is handed back instead.
        try {
            m_spare.push_back({data, bytes});
        } catch (const std::bad_alloc&) {
            ::munmap(data, bytes);
            return;
        }
        m_spareBytes += bytes;
    }

    void ReleaseAll(bool close) {
        std::lock_guard<std::mutex> hold(m_lock);
        ReleaseWhere([](const Block&) { return true; });
        m_closed = m_closed || close;
    }

    std::size_t SpareBytes() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_spareBytes;
    }

    // Held across a fork, so that the child's copy is never locked by a thread it lacks.
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }

private:
    template <class Pred>
    void ReleaseWhere(Pred pred) {
        for (auto it = m_spare.begin(); it != m_spare.end();) {
            if (!pred(*it)) {
                ++it;
                continue;
            }
            ::munmap(it->data, it->bytes);
            m_spareBytes -= it->bytes;
            it = m_spare.erase(it);
        }
    }

    std::mutex m_lock;
    std::vector<Block> m_spare;  // oldest first
    std::size_t m_spareBytes = 0;
    bool m_closed = false;
};

SpareBlocks& Spares() {
    // Never destroyed, like the allocator: Mats released during static destruction still find
    // it. The closer below hands the blocks back when the program ends or the plug-in unloads.
    alignas(SpareBlocks) static unsigned char storage[sizeof(SpareBlocks)];
    static auto* spares = [] {
        auto* made = new (storage) SpareBlocks();
        ::pthread_atfork([] { Spares().Lock(); }, [] { Spares().Unlock(); },
                         [] { Spares().Unlock(); });
        return made;
    }();
    return *spares;
}

// Made when the program (or the plug-in) is loaded, before any thread could be inside the first
// call: a child forked then would wait for that call for ever.
struct CloseSpares {
    CloseSpares() { Spares(); }
    ~CloseSpares() { Spares().ReleaseAll(true); }
} closeSpares;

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
            // In steps of kLargeBlockBytes: sizes that differ a little (the first and last strips
            // are 32 rows shorter) share their spares. What a block never touches costs nothing.
            std::size_t bytes =
                (total + kLargeBlockBytes - 1) / kLargeBlockBytes * kLargeBlockBytes;
            void* p = Spares().Take(bytes, bytes);
            if (p == nullptr) p = MapBlock(bytes);
            if (p == nullptr) {
                // The spares may be what stands in the way.
                Spares().ReleaseAll(false);
                p = MapBlock(bytes);
            }
            if (p == nullptr) {
                delete u;
                throw std::bad_alloc();
            }
            AdviseHugePages(p, bytes);
            u->data = u->origdata = static_cast<uchar*>(p);
            u->userdata = &m_largeTag;
            u->allocatorFlags_ = static_cast<int>(bytes / kHugePage);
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
                Spares().Give(u->origdata, std::size_t(u->allocatorFlags_) * kHugePage);
            else
                cv::fastFree(u->origdata);
            u->origdata = nullptr;
        }
        delete u;
    }

private:
    // Marks the blocks that were mapped here rather than taken from fastMalloc.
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

std::size_t SpareLargeBlockBytes() { return Spares().SpareBytes(); }

void ReleaseSpareLargeBlocks() { Spares().ReleaseAll(false); }

std::size_t LargeBlockBytesMapped() { return mappedBytes.load(); }

void AdviseHugePages(void* data, std::size_t bytes) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    // A hint: where it is not taken the pages are plain ones.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace veltane
