// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads: start, cooperative stop with a pump, progress.
#include "engine/cpm_thread.h"

#include <algorithm>
#include <chrono>

#include "engine/processor_count.h"

namespace veltane {

namespace {
constexpr auto kPumpPeriod = std::chrono::milliseconds(1);

void RunCatching(CPMThread& worker) {
    try {
        worker.Run();
    } catch (...) {
        // Nothing may escape a thread (that aborts the process); the owner reads `failed`.
        worker.FailRun();
    }
}
}  // namespace

CPMThread::~CPMThread() {
    // Derived parts are gone by now; owners stop their workers in their own destructors,
    // so this only catches a worker whose owner forgot.
    StopWorker(*this);
}

void CPMThread::AddProgress(int points) {
    int p = progress.load(std::memory_order_relaxed) + points;
    progress.store(std::clamp(p, 0, 100), std::memory_order_relaxed);
}

void CPMThread::Notify() {
    // Taking the lock orders the change before a waiter's test of it.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_changed.notify_all();
}

void CPMThread::FinishProgress() {
    progress.store(100, std::memory_order_release);
    Notify();
}

void CPMThread::FailRun() {
    failed.store(true, std::memory_order_release);
    FinishProgress();
}

bool CPMThread::WaitFinished(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] {
        return progress.load(std::memory_order_acquire) == 100 ||
               threadEnded.load(std::memory_order_acquire);
    });
}

bool CPMThread::WaitEnded(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout,
                              [this] { return threadEnded.load(std::memory_order_acquire); });
}

void WorkerEntry(CPMThread* worker) {
    if (worker == nullptr) return;
    RunCatching(*worker);
    worker->threadEnded.store(true, std::memory_order_release);
    worker->Notify();
    if (worker->onEnded) worker->onEnded();
}

void StartWorker(CPMThread& worker) {
    KeepLibraryThreadsOff();
    StopWorker(worker);
    worker.progress.store(0, std::memory_order_relaxed);
    worker.failed.store(false, std::memory_order_relaxed);
    // Always start, even when running was left at 1 without a thread: the caller waits
    // for this worker's 100 and has no other way to learn it will never come.
    worker.running.store(1);
    worker.threadEnded.store(false);
    try {
        worker.thread = std::thread(WorkerEntry, &worker);
    } catch (...) {
        // No thread to be had (or no memory for its state): do the work here rather than leave a worker that never
        // reaches 100 and a caller waiting forever.
        RunCatching(worker);
        worker.running.store(0);
        if (worker.onEnded) worker.onEnded();
    }
}

void StopWorker(CPMThread& worker, const MessagePump& pump) {
    if (!worker.thread.joinable()) return;
    worker.running.store(0);
    worker.Notify();
    // The pump may re-enter StopWorker for this worker and join the thread itself;
    // the joinable test before each round notices that.
    if (pump) {
        while (worker.thread.joinable() && !worker.threadEnded.load(std::memory_order_acquire)) {
            pump();
            worker.WaitEnded(kPumpPeriod);
        }
    }
    if (worker.thread.joinable()) worker.thread.join();
}

}  // namespace veltane
