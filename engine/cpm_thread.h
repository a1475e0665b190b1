// SPDX-License-Identifier: GPL-3.0-or-later
// The worker base: one thread at a time, a percentage, a cooperative stop flag and a call when
// a run has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

namespace veltane {

struct NoiseParams;

// Runs while StopWorker waits, so a user interface can keep repainting; may re-enter StopWorker.
using MessagePump = std::function<void()>;

// The base of the engine's workers.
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
    // Set when the run ended by an exception (allocation failure included): its output is
    // incomplete and must not be used. Cleared by StartWorker.
    std::atomic<bool> failed{false};
    cv::Mat input;   // header over storage owned elsewhere
    cv::Mat output;  // CFilter: the output image header
    // Called on the worker's thread once a run has ended (finished, failed or stopped), after
    // every wait on it has been woken. Set before StartWorker; a user interface posts it on.
    std::function<void()> onEnded;

    // progress += points, clamped to 0..100.
    void AddProgress(int points);
    // The release store that publishes the finished rows; wakes anyone waiting for it.
    void FinishProgress();
    // Marks the run failed and finished, so nobody waits for a 100 that cannot come.
    void FailRun();
    // Waits until progress is 100 or the thread has ended, at most `timeout`; true when so.
    bool WaitFinished(std::chrono::milliseconds timeout) const;
    // Waits until the thread has ended, at most `timeout`; true when so.
    bool WaitEnded(std::chrono::milliseconds timeout) const;
    // Wakes every wait on this worker (after progress, running or threadEnded changed).
    void Notify();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
};

// Thread body: Run, then mark the thread as ended. An exception fails the run.
void WorkerEntry(CPMThread* worker);
// Stops any previous run, then starts a thread on the worker's stored arguments.
void StartWorker(CPMThread& worker);
// Asks the worker to stop and waits for its thread, running pump meanwhile.
void StopWorker(CPMThread& worker, const MessagePump& pump = {});

}  // namespace veltane
