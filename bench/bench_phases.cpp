// SPDX-License-Identifier: GPL-3.0-or-later
// Where one veltane-cli run spends its time and its memory: the run of DenoiseFile cut into its
// steps (load, estimate, filter, save), each with its wall time, the fresh pages it faulted in
// and the process's peak resident size after it. Repeats the run in the same process to show
// what a second image (--jobs, Python, Dask) pays once the first has warmed the heap.
//
// bench_phases IMAGE [THREADS] [RUNS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/large_images.h"
#include "engine/noise_params.h"
#include "engine/processor_count.h"
#include "pipeline/denoise_run.h"
#include "pipeline/run_image.h"

namespace {

struct Mark {
    std::chrono::steady_clock::time_point at;
    long minorFaults;
    long peakKb;
    std::size_t mapped;
};

Mark Now() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return {std::chrono::steady_clock::now(), u.ru_minflt, u.ru_maxrss,
            veltane::LargeBlockBytesMapped()};
}

// Minor faults count a huge page once: the large blocks mapped fresh say more.
void Report(const char* step, const Mark& from, const Mark& to) {
    std::printf(
        "  %-9s %7.1f ms %7ld minor faults, %6.1f MB of large blocks mapped, peak %6.1f MB\n", step,
        std::chrono::duration<double, std::milli>(to.at - from.at).count(),
        to.minorFaults - from.minorFaults, double(to.mapped - from.mapped) / (1 << 20),
        to.peakKb / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_phases IMAGE [THREADS] [RUNS]\n");
        return 2;
    }
    const std::string input = argv[1];
    const int threads = veltane::WorkerCount(argc > 2 ? std::atoi(argv[2]) : 2);
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    const std::string output = "/tmp/bench_phases_out.jpg";
    for (int run = 0; run < runs; ++run) {
        std::printf("run %d, %d threads\n", run + 1, threads);
        const Mark start = Now();
        veltane::RunImage image;
        veltane::Failure why;
        if (!veltane::LoadRunImage(input, image, &why, nullptr)) {
            std::fprintf(stderr, "%s: %s\n", input.c_str(), why.text.c_str());
            return 1;
        }
        const Mark loaded = Now();
        veltane::NoiseParams params;
        veltane::DenoiseJob job;
        job.params = &params;
        job.threads = threads;
        job.quality = 95;
        job.overwriteImage = true;  // as DenoiseFile filters its own image
        job.settings = params.settings;
        const veltane::DenoiseHooks hooks;
        if (!veltane::MeasureProfile(image.bgr, input, params, job.settings, threads, hooks,
                                     nullptr)
                 .Ok())
            return 1;
        job.haveCurves = true;
        const Mark estimated = Now();
        cv::Mat filtered;
        if (!veltane::Run(image, input, job, hooks, filtered).Ok()) return 1;
        const Mark denoised = Now();
        std::vector<std::string> warnings;
        if (!veltane::SaveRunResult(image, filtered, output, job.quality, warnings, &why)) {
            std::fprintf(stderr, "%s: %s\n", output.c_str(), why.text.c_str());
            return 1;
        }
        const Mark saved = Now();
        Report("load", start, loaded);
        Report("estimate", loaded, estimated);
        Report("filter", estimated, denoised);
        Report("save", denoised, saved);
        Report("all", start, saved);
    }
    std::remove(output.c_str());
    return 0;
}
