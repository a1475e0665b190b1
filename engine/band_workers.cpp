// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/band_workers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/processor_count.h"

namespace veltane {

void RunBands(int bands, int workers, const std::function<void(int band, int worker)>& work) {
    KeepLibraryThreadsOff();
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto run = [&](int worker) {
        try {
            for (int i = next++; i < bands; i = next++) work(i, worker);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureLock);
            if (!failure) failure = std::current_exception();
            next = bands;
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < std::min(workers, bands); ++t) {
        try {
            helpers.emplace_back(run, t);
        } catch (...) {
            // No more threads to be had (system_error, or bad_alloc for the thread's state):
            // the ones running share the bands. Nothing may leave here with helpers unjoined.
            break;
        }
    }
    run(0);
    for (std::thread& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace veltane
