// SPDX-License-Identifier: GPL-3.0-or-later
// How many processors this process may run on, and how many workers a run gets: the one answer
// the program, plug-in, CLI and preview share.
#pragma once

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

// Keeps OpenCV's own functions on the calling thread, once per process: the engine's workers are
// then the only threads a run starts (never a library pool of one thread per core beside them),
// and a thread that cannot start is a share left to the others instead of an exception thrown
// inside the library's pool, where nothing can catch it. WorkerCount, StartWorker and RunBands
// call it; a shell that calls OpenCV before any of them calls it first.
void KeepLibraryThreadsOff();

}  // namespace veltane
