// SPDX-License-Identifier: GPL-3.0-or-later
// The denoise filter on one thread against cv::fastNlMeansDenoisingColored (7x7 patches, 5x5
// search, h = hColor = 10, one thread): a 2048x1536 photograph and a 448x512 preview crop; and
// whole-image filtering of 6000x4000 on two strip threads (colour conversions and amount mix
// included) against the same peer on two threads, by wall-clock time.
// The input is the shared noisy enlargement; its noise model is the one of the coffee sample,
// so the coffee estimate serves as its parameter block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/photo.hpp>

#include "engine/c_filter.h"
#include "engine/guided_chroma.h"
#include "engine/nlm_simd.h"
#include "engine/noise_params.h"
#include "bench/bench_inputs.h"
#include "engine/whole_image_filter.h"

namespace {

using veltane::CFilter;
using veltane::NoiseParams;
using namespace veltane::bench;

constexpr int kCropWidth = 448;
constexpr int kCropHeight = 512;

const cv::Mat& PreviewCrop() {
    static const cv::Mat crop = [] {
        const cv::Mat& full = BenchImage();
        if (full.empty()) return cv::Mat();
        const cv::Rect r((full.cols - kCropWidth) / 2, (full.rows - kCropHeight) / 2, kCropWidth,
                         kCropHeight);
        return full(r).clone();
    }();
    return crop;
}

void SetPixelRate(benchmark::State& state, const cv::Mat& image) {
    const double pixels = double(image.total()) * double(state.iterations());
    state.counters["MPix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

void DenoiseImage(benchmark::State& state, const cv::Mat& image) {
    if (image.empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    CFilter filter;
    cv::Mat out(image.size(), CV_8UC3);
    for (auto _ : state) {
        filter.Denoise(image, out, &Params(), 0, true);
        benchmark::DoNotOptimize(out.data);
    }
    SetPixelRate(state, image);
}

void BM_Denoise_2048x1536(benchmark::State& state) { DenoiseImage(state, BenchImage()); }
void BM_Denoise_Crop448x512(benchmark::State& state) { DenoiseImage(state, PreviewCrop()); }

void BM_OpenCvNlm_2048x1536(benchmark::State& state) {
    const cv::Mat& image = BenchImage();
    if (image.empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    cv::setNumThreads(1);
    cv::Mat out;
    for (auto _ : state) {
        cv::fastNlMeansDenoisingColored(image, out, 10.0f, 10.0f, 7, 5);
        benchmark::DoNotOptimize(out.data);
    }
    SetPixelRate(state, image);
}

// The whole image filtered on two strip threads, waited for; the result in `owner.destination`.
void FilterBigImage(veltane::CWholeImageFilter& owner) {
    owner.threadCount = 2;
    owner.FilterWholeImage(BigImage(), &Params());
    while (owner.OverallProgress() != 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_WholeImage_6000x4000_2threads(benchmark::State& state) {
    if (BigImage().empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    veltane::CWholeImageFilter owner;
    for (auto _ : state) {
        FilterBigImage(owner);
        benchmark::DoNotOptimize(owner.destination.data);
    }
    SetPixelRate(state, BigImage());
}

// The optional chroma stage on the whole image's result, to set against the run it follows
// (on one thread, its CPU time is the work on a busy machine).
void BM_GuidedChroma_6000x4000(benchmark::State& state) {
    const cv::Mat& image = BigImage();
    if (image.empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    veltane::CWholeImageFilter owner;
    FilterBigImage(owner);
    cv::Mat out;
    for (auto _ : state) {
        state.PauseTiming();
        owner.destination.copyTo(out);
        state.ResumeTiming();
        veltane::GuideChroma(image, out, Params().bandNoise[0], static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(out.data);
    }
    SetPixelRate(state, image);
}

void BM_OpenCvNlm_6000x4000_2threads(benchmark::State& state) {
    const cv::Mat& image = BigImage();
    if (image.empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    cv::setNumThreads(2);
    cv::Mat out;
    for (auto _ : state) {
        cv::fastNlMeansDenoisingColored(image, out, 10.0f, 10.0f, 7, 5);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(1);
    SetPixelRate(state, image);
}

BENCHMARK(BM_Denoise_2048x1536)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_OpenCvNlm_2048x1536)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Denoise_Crop448x512)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WholeImage_6000x4000_2threads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_GuidedChroma_6000x4000)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_OpenCvNlm_6000x4000_2threads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// A run that failed or was skipped: `error_occurred` before Benchmark 1.8, `skipped` since.
template <class R>
auto RunFailed(const R& r, int) -> decltype(bool(r.error_occurred)) {
    return r.error_occurred;
}
template <class R>
bool RunFailed(const R& r, long) {
    return static_cast<int>(r.skipped) != 0;
}

// Prints the runs as usual and, at the end, the throughput ratio against the peer and the time
// of one preview crop, by CPU time (the one thread's own work, steady on a busy machine) and by
// wall-clock time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (RunFailed(r, 0) || r.iterations == 0) continue;
            const double unit = benchmark::GetTimeUnitMultiplier(r.time_unit);
            // The name and its argument, without the run's options.
            const std::string full = r.benchmark_name();
            std::size_t cut = full.find('/');
            if (cut != std::string::npos && cut + 1 < full.size() &&
                std::isdigit(static_cast<unsigned char>(full[cut + 1])))
                cut = full.find('/', cut + 1);
            const std::string name = full.substr(0, cut);
            m_times[name] = {r.GetAdjustedCPUTime() / unit, r.GetAdjustedRealTime() / unit};
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = m_times.find("BM_Denoise_2048x1536");
        const auto peer = m_times.find("BM_OpenCvNlm_2048x1536");
        if (ours != m_times.end() && peer != m_times.end())
            std::printf(
                "throughput ratio Veltane / cv::fastNlMeansDenoisingColored, one thread: "
                "%.2f (CPU time), %.2f (real time)\n",
                peer->second.cpu / ours->second.cpu, peer->second.real / ours->second.real);
        const auto whole = m_times.find("BM_WholeImage_6000x4000_2threads");
        const auto wholePeer = m_times.find("BM_OpenCvNlm_6000x4000_2threads");
        if (whole != m_times.end())
            std::printf("whole image 6000x4000, 2 threads: %.2f s real (target at most 1.5 s)\n",
                        whole->second.real);
        if (whole != m_times.end() && wholePeer != m_times.end())
            std::printf(
                "throughput ratio against the peer, 2 threads: %.2f (real time, target "
                "at least 8)\n",
                wholePeer->second.real / whole->second.real);
        const auto chroma = m_times.find("BM_GuidedChroma_6000x4000/2");
        if (whole != m_times.end() && chroma != m_times.end())
            std::printf("guided chroma after the whole image: %.2f s real, %.0f %% of the run\n",
                        chroma->second.real, 100 * chroma->second.real / whole->second.real);
        const auto crop = m_times.find("BM_Denoise_Crop448x512");
        if (crop != m_times.end())
            std::printf("preview crop 448x512: %.1f ms CPU, %.1f ms real\n", crop->second.cpu * 1e3,
                        crop->second.real * 1e3);
    }

private:
    struct Seconds {
        double cpu;
        double real;
    };
    std::map<std::string, Seconds> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("level pass kernels: %s (VELTANE_NOVECTOR=1 forces the scalar path)\n",
                veltane::nlm::VectorTargetName());
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
