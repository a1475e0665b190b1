// SPDX-License-Identifier: GPL-3.0-or-later
// The whole process as a user runs it: veltane-cli reading a 6000x4000 photograph (JPEG at
// quality 95, PNG or BMP), filtering it with a parameter file and writing the result in the same
// format, against OpenCV's coloured non-local means doing the same read, filter and write on 2
// threads, and against the I/O floor of a JPEG run (jpeg_floor), in the same run; and the tool's
// start-up alone (--version). The tool runs as a child
// process, so its peak memory (maxrss) is its own.
//
// VELTANE_BENCH_CLI names another veltane-cli to measure instead of the one built here.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/photo.hpp>

#include "bench/bench_inputs.h"
#include "engine/processor_count.h"

namespace {

namespace fs = std::filesystem;
using namespace veltane::bench;

std::map<std::string, double>& Timings() {
    static std::map<std::string, double> t;
    return t;
}

const fs::path& WorkDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("veltane-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

constexpr const char* kFormats[] = {"jpg", "png", "bmp"};

// The tiled 6000x4000 image in format `index` of kFormats, written once.
const std::string& BigFile(int index) {
    static std::map<int, std::string> paths;
    auto& path = paths[index];
    if (path.empty()) {
        const std::string p = (WorkDir() / (std::string("big.") + kFormats[index])).string();
        if (cv::imwrite(p, BigImage(), {cv::IMWRITE_JPEG_QUALITY, 95})) path = p;
    }
    return path;
}

std::string CliPath() {
    const char* other = std::getenv("VELTANE_BENCH_CLI");
    return other != nullptr && *other != '\0' ? other : VELTANE_CLI_PATH;
}

// Runs argv as a child; its wall time in seconds, or a negative value when it failed.
double RunChild(const std::vector<std::string>& args, long& maxRssKb) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    maxRssKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Times `args` as a child once per iteration: the mean seconds, or a negative value when a run
// failed (the benchmark then says so). `peakKb` receives the largest maxrss.
double TimeChildRuns(benchmark::State& state, const std::vector<std::string>& args, long& peakKb) {
    double total = 0;
    peakKb = 0;
    for (auto _ : state) {
        long rss = 0;
        const double s = RunChild(args, rss);
        if (s < 0) {
            state.SkipWithError("veltane-cli failed");
            return -1;
        }
        state.SetIterationTime(s);
        total += s;
        peakKb = std::max(peakKb, rss);
    }
    return total / double(state.iterations());
}

// Start-up and exit with nothing to do: what every run pays before it reads a byte.
void BM_StartUp(benchmark::State& state) {
    long peakKb = 0;
    const double mean = TimeChildRuns(state, {CliPath(), "--version"}, peakKb);
    if (mean >= 0) Timings()["start-up"] = mean;
}
BENCHMARK(BM_StartUp)
    ->Name("StartUp/veltane-cli --version")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

void BM_ProcessCli(benchmark::State& state) {
    const int format = static_cast<int>(state.range(1));
    if (BigFile(format).empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    const std::string threads = std::to_string(state.range(0));
    const std::string ext = kFormats[format];
    const std::vector<std::string> args = {CliPath(),
                                           "denoise",
                                           BigFile(format),
                                           "--params",
                                           kData + "vectors/estimate/coffee_noisy.params.txt",
                                           "--threads",
                                           threads,
                                           "--quiet",
                                           "--quality",
                                           "95",
                                           "-o",
                                           (WorkDir() / ("out." + ext)).string()};
    long peakKb = 0;
    const double mean = TimeChildRuns(state, args, peakKb);
    if (mean < 0) return;
    Timings()["cli/" + threads + "/" + ext] = mean;
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
}
BENCHMARK(BM_ProcessCli)
    ->Name("Process/veltane-cli")
    ->ArgNames({"threads", "format"})
    ->ArgsProduct({{2, 1}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The I/O floor of the JPEG runs: libjpeg-turbo's decode piped into its encode at quality 95,
// as its djpeg and cjpeg tools do.
void BM_ProcessFloor(benchmark::State& state) {
    if (BigFile(0).empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    const std::string tool = VELTANE_JPEG_FLOOR_PATH;
    const std::string command = "'" + tool + "' decode '" + BigFile(0) + "' | '" + tool +
                                "' encode '" + (WorkDir() / "floor.jpg").string() + "' 95";
    long peakKb = 0;
    const double mean = TimeChildRuns(state, {"/bin/sh", "-c", command}, peakKb);
    if (mean >= 0) Timings()["floor"] = mean;
}
BENCHMARK(BM_ProcessFloor)
    ->Name("Process/jpeg-io-floor")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The peer: read, fastNlMeansDenoisingColored (h = 10, template 7, search 5), write.
void BM_ProcessPeer(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    if (BigFile(format).empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    const int previous = cv::getNumThreads();
    cv::setNumThreads(2);
    const std::string ext = kFormats[format];
    const std::string out = (WorkDir() / ("peer." + ext)).string();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const cv::Mat in = cv::imread(BigFile(format), cv::IMREAD_COLOR);
        cv::Mat result;
        cv::fastNlMeansDenoisingColored(in, result, 10, 10, 7, 5);
        cv::imwrite(out, result, {cv::IMWRITE_JPEG_QUALITY, 95});
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    cv::setNumThreads(previous);
    Timings()["peer/" + ext] = total / double(state.iterations());
}
BENCHMARK(BM_ProcessPeer)
    ->Name("Process/opencv-nlm-2threads")
    ->ArgName("format")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The image's own strips against the program's (--exact), on 2 threads and on every processor,
// for a 24 MP JPEG: the price of the same bytes on every machine.
void BM_ProcessLayout(benchmark::State& state) {
    if (BigFile(0).empty()) {
        state.SkipWithError("bench image missing");
        return;
    }
    const int threads = state.range(0) > 0 ? int(state.range(0)) : veltane::WorkerCount(0);
    const bool exact = state.range(1) != 0;
    std::vector<std::string> args = {CliPath(),
                                     "denoise",
                                     BigFile(0),
                                     "--params",
                                     kData + "vectors/estimate/coffee_noisy.params.txt",
                                     "--threads",
                                     std::to_string(threads),
                                     "--quiet",
                                     "--quality",
                                     "95",
                                     "-o",
                                     (WorkDir() / "layout.jpg").string()};
    if (exact) args.push_back("--exact");
    long peakKb = 0;
    const double mean = TimeChildRuns(state, args, peakKb);
    if (mean < 0) return;
    Timings()[std::string(exact ? "exact/" : "image/") + (state.range(0) > 0 ? "2" : "all")] = mean;
    state.counters["threads"] = threads;
}
BENCHMARK(BM_ProcessLayout)
    ->Name("Process/strips")
    ->ArgNames({"threads", "exact"})
    ->ArgsProduct({{2, 0}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& t = Timings();
    if (const auto s = t.find("start-up"); s != t.end())
        std::printf("start-up (--version): %.1f ms (target at most 20 ms)\n", s->second * 1e3);
    for (const char* ext : kFormats) {
        const std::string e = ext;
        const auto two = t.find("cli/2/" + e), one = t.find("cli/1/" + e),
                   peer = t.find("peer/" + e);
        if (two != t.end() && peer != t.end())
            std::printf("%s whole process, 2 threads, against the peer: %.2fx\n", ext,
                        peer->second / two->second);
        if (two != t.end()) std::printf("%s whole process, 2 threads: %.2f s\n", ext, two->second);
        if (one != t.end() && two != t.end())
            std::printf("%s whole process, 2 threads against 1: %.2fx\n", ext,
                        one->second / two->second);
    }
    for (const char* n : {"2", "all"}) {
        const auto image = t.find(std::string("image/") + n),
                   exact = t.find(std::string("exact/") + n);
        if (image != t.end() && exact != t.end())
            std::printf("jpg, %s threads: image's strips %.3f s, --exact %.3f s (%.2fx)\n", n,
                        image->second, exact->second, image->second / exact->second);
    }
    if (const auto floor = t.find("floor"); floor != t.end()) {
        for (const char* n : {"2", "all"})
            if (const auto image = t.find(std::string("image/") + n); image != t.end())
                std::printf("jpg, %s threads, against the I/O floor (%.3f s): %.2fx\n", n,
                            floor->second, image->second / floor->second);
    }
    std::error_code ec;
    fs::remove_all(WorkDir(), ec);
    return 0;
}
