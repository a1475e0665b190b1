// SPDX-License-Identifier: GPL-3.0-or-later
// How many processors this process may run on: the one answer the program, plug-in and CLI share.
#pragma once

namespace veltane {

// Processors in this process's CPU affinity mask (taskset, cgroup cpusets), at least 1; the
// machine's count where the mask can't be read.
int SystemProcessorCount();

}  // namespace veltane
