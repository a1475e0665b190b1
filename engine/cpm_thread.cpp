// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads: start, cooperative stop with a pump, progress.
#include "engine/cpm_thread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace veltane {

CPMThread::~CPMThread() {
    // Derived parts are gone by now; owners stop their workers in their own destructors,
    // so this only catches a worker whose owner forgot.
    StopWorker(*this);
}

void CPMThread::AddProgress(int points) {
    int p = progress.load(std::memory_order_relaxed) + points;
    progress.store(std::clamp(p, 0, 100), std::memory_order_relaxed);
}

void WorkerEntry(CPMThread* worker) {
    if (worker == nullptr) return;
    worker->Run();
    worker->threadEnded.store(true, std::memory_order_release);
}

void StartWorker(CPMThread& worker) {
    StopWorker(worker);
    worker.progress.store(0, std::memory_order_relaxed);
    // Always start, even when running was left at 1 without a thread: the caller waits
    // for this worker's 100 and has no other way to learn it will never come.
    worker.running.store(1);
    worker.threadEnded.store(false);
    try {
        worker.thread = std::thread(WorkerEntry, &worker);
    } catch (const std::system_error&) {
        // No thread to be had: do the work here rather than leave a worker that never
        // reaches 100 and a caller polling forever.
        worker.Run();
        worker.running.store(0);
    }
}

void StopWorker(CPMThread& worker, const MessagePump& pump) {
    if (!worker.thread.joinable()) return;
    worker.running.store(0);
    // The pump may re-enter StopWorker for this worker and join the thread itself;
    // the joinable test before each round notices that.
    while (worker.thread.joinable() && !worker.threadEnded.load(std::memory_order_acquire)) {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (worker.thread.joinable()) worker.thread.join();
}

}  // namespace veltane
