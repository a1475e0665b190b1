// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-image filtering of a 6000x4000 photograph on 1 and 2 strip threads, and the estimator
// on the same image and thread counts; the peers are each other, measured in the same run. The image is the
// shared noisy enlargement tiled (not resized, so the noise keeps its grain) to 6000x4000;
// its noise model is the coffee sample's, so the coffee estimate serves as parameter block.
//
// Peak memory of one whole-image run: /usr/bin/time -v with --benchmark_filter=Filter/2.
// Only the estimator benchmark makes the YCrCb copy, so that figure is source + destination
// + the strips' working images.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/c_estimator.h"
#include "engine/noise_params.h"
#include "bench/bench_inputs.h"
#include "engine/whole_image_filter.h"

namespace {

using namespace veltane;
using namespace veltane::bench;

constexpr int kWidth = kBigWidth;
constexpr int kHeight = kBigHeight;

// Seconds per iteration of each benchmark, for the ratios printed at the end.
std::map<std::string, double>& Timings() {
    static std::map<std::string, double> t;
    return t;
}

void Record(benchmark::State& state, const std::string& name, double seconds) {
    Timings()[name] = seconds / double(state.iterations());
    const double pixels = double(kWidth) * kHeight * double(state.iterations());
    state.counters["MPix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

// The whole job as an owner sees it: start, wait until every strip has finished.
void BM_FilterWholeImage(benchmark::State& state) {
    const cv::Mat& source = BigImage();
    if (source.empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    CWholeImageFilter owner;
    owner.threadCount = static_cast<int>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        owner.FilterWholeImage(source, &Params());
        owner.WaitFilters(std::chrono::hours(1));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(owner.destination.data);
        owner.ReleaseFilterRun();
    }
    Record(state, "filter/" + std::to_string(state.range(0)), seconds);
}
BENCHMARK(BM_FilterWholeImage)
    ->Name("Filter")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_Estimate(benchmark::State& state) {
    const cv::Mat& source = BigImage();
    if (source.empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    cv::Mat ycc;
    cv::cvtColor(source, ycc, cv::COLOR_BGR2YCrCb);
    NoiseParams params;
    CEstimator estimator;
    estimator.input = ycc;
    estimator.threadCount = static_cast<int>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        estimator.target = &params;
        estimator.Estimate();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(params.bandNoise[0]);
    }
    Record(state, "estimate/" + std::to_string(state.range(0)), seconds);
}
BENCHMARK(BM_Estimate)
    ->Name("Estimate")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& t = Timings();
    const auto one = t.find("filter/1"), two = t.find("filter/2");
    if (one != t.end() && two != t.end())
        std::printf("speed-up, 2 threads against 1: %.2fx (target at least 1.85x)\n",
                    one->second / two->second);
    // Each thread count against the filter on as many threads: the estimator runs on the
    // owner's thread setting, as the filter does.
    for (const int n : {1, 2}) {
        const auto est = t.find("estimate/" + std::to_string(n));
        const auto filter = t.find("filter/" + std::to_string(n));
        if (est != t.end() && filter != t.end())
            std::printf(
                "estimator on %d thread%s against %d-thread filtering: %.1f %% (target at "
                "most 10 %%)\n",
                n, n == 1 ? "" : "s", n, 100.0 * est->second / filter->second);
    }
    return 0;
}
