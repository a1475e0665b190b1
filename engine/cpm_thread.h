// SPDX-License-Identifier: GPL-3.0-or-later
// The worker base: one thread at a time, a polled percentage, a cooperative stop flag.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <opencv2/core.hpp>

namespace veltane {

struct NoiseParams;

// Runs while StopWorker waits, so a user interface can keep repainting; may re-enter StopWorker.
using MessagePump = std::function<void()>;

class CPMThread {
public:
    CPMThread() = default;
    CPMThread(const CPMThread&) = delete;
    CPMThread& operator=(const CPMThread&) = delete;
    virtual ~CPMThread();  // stops the worker and waits for its thread

    virtual void Run() = 0;

    std::atomic<int> progress{0};  // 0..100; 100 (a release store) means the run has finished
    std::atomic<int> running{0};   // cleared by another thread to ask for a stop
    std::thread thread;            // joinable while the worker owns a thread
    std::atomic<bool> threadEnded{false};
    cv::Mat input;                 // header over storage owned elsewhere
    cv::Mat output;                // CFilter: the output image header

    // progress += points, clamped to 0..100.
    void AddProgress(int points);
    // The release store that publishes the finished rows.
    void FinishProgress() { progress.store(100, std::memory_order_release); }
};

// Thread body: Run, then mark the thread as ended.
void WorkerEntry(CPMThread* worker);
// Stops any previous run, then starts a thread on the worker's stored arguments.
void StartWorker(CPMThread& worker);
// Asks the worker to stop and waits for its thread, running pump meanwhile.
void StopWorker(CPMThread& worker, const MessagePump& pump = {});

}  // namespace veltane
