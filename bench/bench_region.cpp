// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's refresh: the whole run's pixels of a 448x512 region of a 6000x4000 photograph
// on one thread, against filtering the bare crop as an image of its own (the peer) in the same
// run. The region is the dialog's centred one, which crosses a working-image seam on one thread;
// for 8 and 32 threads it is still filtered on the calling thread, as the preview does.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "bench/bench_inputs.h"
#include "engine/c_filter.h"
#include "engine/noise_params.h"
#include "engine/region_filter.h"

namespace {

using namespace veltane;
using namespace veltane::bench;

const cv::Rect& CentredRegion() {
    static const cv::Rect r((kBigWidth - 448) / 2, (kBigHeight - 512) / 2, 448, 512);
    return r;
}

void BM_BareCrop(benchmark::State& state) {
    const cv::Mat& big = BigImage();
    if (big.empty()) return state.SkipWithError("bench image missing");
    const cv::Mat crop = big(CentredRegion()).clone();
    CFilter filter;
    cv::Mat out(crop.size(), CV_8UC3);
    for (auto _ : state) {
        filter.Denoise(crop, out, &Params(), 0, true);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_BareCrop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewRegion(benchmark::State& state) {
    const cv::Mat& big = BigImage();
    if (big.empty()) return state.SkipWithError("bench image missing");
    cv::Mat out;
    for (auto _ : state) {
        if (!FilterRegion(big, &Params(), int(state.range(0)), CentredRegion(), out))
            return state.SkipWithError("region refused");
        benchmark::DoNotOptimize(out.data);
    }
}
// The argument is the whole run's thread count: more strips, more seams inside the region.
BENCHMARK(BM_PreviewRegion)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
