// SPDX-License-Identifier: GPL-3.0-or-later
// The processors this process may run on.
#include "engine/processor_count.h"

#include <sched.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <mutex>
#include <thread>

namespace veltane {

int SystemProcessorCount() {
    // hardware_concurrency counts the machine; a process pinned to fewer processors would
    // start workers that only wait for each other.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void KeepLibraryThreadsOff() {
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(0); });
}

namespace {

std::atomic<int> busyWorkers{0};

}  // namespace

void BusyWorkers::Hold(int n) { busyWorkers += n - m_held.exchange(n); }

int SurveyWorkers(int requested) {
    const int idle = SystemProcessorCount() - busyWorkers.load();
    return std::max(WorkerCount(requested), std::min(idle, kMaxWorkers));
}

int WorkerCount(int requested) {
    KeepLibraryThreadsOff();
    return std::clamp(requested > 0 ? requested : SystemProcessorCount(), 1, kMaxWorkers);
}

}  // namespace veltane
