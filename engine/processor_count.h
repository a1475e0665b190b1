// SPDX-License-Identifier: GPL-3.0-or-later
// How many processors this process may run on, and how many workers a run gets: the one answer
// the program, plug-in, CLI and preview share.
#pragma once

#include <atomic>

namespace veltane {

// At most this many workers: one strip filter each.
constexpr int kMaxWorkers = 32;

// Processors in this process's CPU affinity mask (taskset, cgroup cpusets), at least 1; the
// machine's count where the mask can't be read.
int SystemProcessorCount();

// The workers a run uses when `requested` are asked for: `requested` limited to 1..kMaxWorkers,
// or, for 0 and less, the processor count limited so. The strips follow this count, so it decides
// the output pixels: every shell asks here.
int WorkerCount(int requested);

// Threads for work whose result is the same on any count (the estimator's surveys): `requested`
// limited as WorkerCount limits it, raised to the processors this process leaves idle: the
// processor count less the workers that filters and other surveys hold (BusyWorkers).
int SurveyWorkers(int requested);

// Counts `n` workers as held while it lives: what SurveyWorkers leaves to others.
class BusyWorkers {
public:
    explicit BusyWorkers(int n = 0) { Hold(n); }
    ~BusyWorkers() { Hold(0); }
    BusyWorkers(const BusyWorkers&) = delete;
    BusyWorkers& operator=(const BusyWorkers&) = delete;
    // Now `n` instead of the count held before; thread-safe.
    void Hold(int n);

private:
    std::atomic<int> m_held{0};
};

// Keeps OpenCV's own functions on the calling thread, once per process: the engine's workers are
// then the only threads a run starts (never a library pool of one thread per core beside them),
// and a thread that cannot start is a share left to the others instead of an exception thrown
// inside the library's pool, where nothing can catch it. WorkerCount, StartWorker and RunBands
// call it; a shell that calls OpenCV before any of them calls it first.
void KeepLibraryThreadsOff();

}  // namespace veltane
