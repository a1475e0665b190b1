// SPDX-License-Identifier: GPL-3.0-or-later
// Work split into numbered bands of an image, taken in turn by a few threads: for the stages
// around the engine, whose results must not depend on how many threads share them.
#pragma once

#include <functional>

namespace veltane {

// Runs `work(band, worker)` once for each band 0..bands-1 on up to `workers` threads, the
// caller's among them; `worker` (0..workers-1) names the thread, for buffers it keeps from band
// to band. A thread that cannot be started leaves its share to the others. The first exception
// stops the handing out of bands and is rethrown once every thread is done.
void RunBands(int bands, int workers, const std::function<void(int band, int worker)>& work);

}  // namespace veltane
