// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads and strip-parallel whole-image filtering.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <mutex>
#include <condition_variable>
#include <opencv2/imgcodecs.hpp>

#include "engine/noise_params.h"
#include "engine/processor_count.h"
#include "engine/whole_image_filter.h"
#include "tests/address_space.h"
#include "tests/test_data.h"
#include "store/parameter_file.h"

namespace veltane {
namespace {

using namespace std::chrono_literals;

// Works until released or asked to stop.
class GateWorker : public CPMThread {
public:
    ~GateWorker() override { StopWorker(*this); }
    void Run() override {
        runs.fetch_add(1);
        while ((ignoreStop || running.load() != 0) && !release.load())
            std::this_thread::sleep_for(1ms);
        FinishProgress();
    }
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    bool ignoreStop = false;  // like the estimator, which never tests running
};

void WaitFor100(const CPMThread& w) {
    while (w.progress.load(std::memory_order_acquire) != 100) std::this_thread::sleep_for(1ms);
}

// ---------------------------------------------------------------------------------------
// Start and stop

TEST(WorkerTest, StopOnAnIdleWorkerReturnsAtOnceAndKeepsRunning) {
    GateWorker w;
    w.running = 1;  // left over without a thread
    StopWorker(w);  // nothing to wait for
    EXPECT_EQ(w.running.load(), 1);
    // Even so, a start runs the worker: a caller waiting for 100 must get it.
    w.release = true;
    StartWorker(w);
    WaitFor100(w);
    StopWorker(w);
    EXPECT_EQ(w.runs.load(), 1);
}

TEST(WorkerTest, StopEndsARunAndStartAfterACompletedRunStartsAgain) {
    GateWorker w;
    StartWorker(w);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(w.progress.load(std::memory_order_acquire), 0);
    StopWorker(w);
    EXPECT_EQ(w.progress.load(std::memory_order_acquire), 100);
    EXPECT_EQ(w.running.load(), 0);
    EXPECT_FALSE(w.thread.joinable());

    w.release = true;
    StartWorker(w);
    WaitFor100(w);
    EXPECT_EQ(w.running.load(), 1);  // a completed run leaves it set
    StartWorker(w);                  // the old thread is joined first
    WaitFor100(w);
    StopWorker(w);
    EXPECT_EQ(w.runs.load(), 3);
    EXPECT_EQ(w.running.load(), 0);
}

TEST(WorkerTest, PumpRunsWhileWaitingAndMayReenterStop) {
    GateWorker w;
    w.ignoreStop = true;  // like the estimator, it finishes its work first
    StartWorker(w);
    int pumped = 0, reentered = 0;
    MessagePump pump = [&] {
        ++pumped;
        if (pumped == 3) {
            ++reentered;
            StopWorker(w, pump);  // a handler stopping the same worker from inside the wait
        }
        if (pumped == 6) w.release = true;  // only the inner wait can see the end
    };
    StopWorker(w, pump);
    EXPECT_EQ(reentered, 1);
    EXPECT_GE(pumped, 6);
    EXPECT_FALSE(w.thread.joinable());
    EXPECT_EQ(w.progress.load(std::memory_order_acquire), 100);
}

// Throws from Run, as an allocation failure inside the estimator or a filter would.
class ThrowingWorker : public CPMThread {
public:
    ~ThrowingWorker() override { StopWorker(*this); }
    void Run() override { throw std::bad_alloc(); }
};

TEST(WorkerTest, ARunThatThrowsIsFailedAndFinishedAndTheNextStartClearsIt) {
    ThrowingWorker w;
    StartWorker(w);
    ASSERT_TRUE(w.WaitFinished(std::chrono::minutes(1)));  // no abort, no endless wait
    StopWorker(w);
    EXPECT_TRUE(w.failed.load());
    EXPECT_EQ(w.progress.load(std::memory_order_acquire), 100);

    GateWorker ok;
    ok.failed = true;
    ok.release = true;
    StartWorker(ok);
    ASSERT_TRUE(ok.WaitFinished(std::chrono::minutes(1)));
    EXPECT_FALSE(ok.failed.load());
}

TEST(WorkerTest, DestructorStopsARunningWorker) {
    auto w = std::make_unique<GateWorker>();
    StartWorker(*w);
    std::this_thread::sleep_for(2ms);
    w.reset();  // must not hang or leave a thread running on a dead object
    SUCCEED();
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// With no address space left for a thread's stack, the work runs on the caller's thread
// and still ends at 100, rather than leaving a worker that never finishes.
void StartWithoutThreads() {
    test::LimitAddressSpaceAboveNow(1 << 20);
    GateWorker w;
    w.release = true;
    StartWorker(w);
    const bool ranHere = !w.thread.joinable() && w.runs.load() == 1 &&
                         w.progress.load(std::memory_order_acquire) == 100;
    std::_Exit(ranHere ? 0 : 1);
}

TEST(WorkerDeathTest, AThreadThatCannotBeCreatedRunsTheWorkHere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, no cached stacks
    EXPECT_EXIT(StartWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

uint64_t Fingerprint(const cv::Mat& m) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < m.rows; ++y) {
        const uchar* p = m.ptr(y);
        for (size_t i = 0; i < m.cols * m.elemSize(); ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

// In a child process, under an address-space limit `extraMb` above what it maps now (0: no
// limit): a whole-image run is refused (exit 6), reported failed (3), or complete (4), and
// then the result's fingerprint goes to `fd`. A refusal or failure that says anything but
// "no memory" exits 7.
void FilterUnderLimit(const cv::Mat& source, const NoiseParams& params, int extraMb, int fd) {
    // Big blocks from fresh mappings, so the limit is not softened by memory already mapped.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    if (extraMb > 0)
        test::LimitAddressSpaceAboveNow(static_cast<unsigned long long>(extraMb) << 20);
    CWholeImageFilter wif;
    wif.threadCount = 2;
    if (Failure why; !wif.FilterWholeImage(source, &params, nullptr, &why))
        std::_Exit(why.kind == FailureKind::NoMemory ? 6 : 7);
    if (!wif.WaitFilters(std::chrono::minutes(5))) std::_Exit(5);
    if (wif.FilterFailed()) std::_Exit(wif.RunFailure().kind == FailureKind::NoMemory ? 3 : 7);
    const uint64_t h = Fingerprint(wif.destination);
    std::_Exit(::write(fd, &h, sizeof h) == sizeof h ? 4 : 1);
}

// Runs FilterUnderLimit in a child: its exit code, and the fingerprint when it gave one.
int FilterInChild(const cv::Mat& source, const NoiseParams& params, int extraMb, uint64_t& print) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) FilterUnderLimit(source, params, extraMb, fds[1]);
    ::close(fds[1]);
    print = 0;
    if (::read(fds[0], &print, sizeof print) != sizeof print) print = 0;
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WorkerDeathTest, AFilterWithoutMemoryFailsTheWholeRunNeverPartOfIt) {
    const cv::Mat sample = cv::imread(test::DataPath("samples/coffee_noisy.png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(sample.empty());
    cv::Mat source;
    cv::repeat(sample, 4, 4, source);  // tall enough for three pieces in each strip
    NoiseParams params;
    ASSERT_TRUE(
        ReadParameterFile(params, test::DataPath("vectors/estimate/coffee_noisy.params.txt")));
    uint64_t want = 0;
    ASSERT_EQ(FilterInChild(source, params, 0, want), 4);
    // From too little for the destination, through the strips' working images, to enough.
    std::vector<int> outcomes;
    for (int extraMb : {4, 12, 20, 28, 40, 60, 100, 200, 400}) {
        uint64_t got = 0;
        const int code = FilterInChild(source, params, extraMb, got);
        EXPECT_TRUE(code == 3 || code == 6 || (code == 4 && got == want))
            << extraMb << " MB more: exit " << code;
        outcomes.push_back(code);
    }
    // The table reaches the failure inside a worker and a complete run.
    EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), 3), outcomes.end());
    EXPECT_EQ(outcomes.back(), 4);
}
#endif

// ---------------------------------------------------------------------------------------
// The strip table

// A process pinned to fewer processors (taskset, a container's cpuset) gets that many workers.
TEST(ProcessorCountTest, FollowsTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int pinned = SystemProcessorCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(pinned, 1);
    EXPECT_EQ(SystemProcessorCount(), CPU_COUNT(&original));
}

// Surveys, whose result is the same on any count, take the processors no worker holds, never
// fewer than asked for; a filter run holds its threads until it has ended.
TEST(ProcessorCountTest, SurveysTakeTheProcessorsNoWorkerHolds) {
    const int n = SystemProcessorCount();
    const int all = std::min(n, kMaxWorkers);
    EXPECT_EQ(SurveyWorkers(1), all);
    {
        BusyWorkers held(n);
        const struct {
            int requested, want;
        } cases[] = {{1, 1}, {3, 3}, {0, all}, {40, kMaxWorkers}};
        for (const auto& c : cases) EXPECT_EQ(SurveyWorkers(c.requested), c.want) << c.requested;
        held.Hold(n - 1);
        EXPECT_EQ(SurveyWorkers(0), all);
        EXPECT_EQ(SurveyWorkers(-1), all);
        held.Hold(n);
        EXPECT_EQ(SurveyWorkers(2), 2);
    }
    EXPECT_EQ(SurveyWorkers(1), all);

    NoiseParams params;
    params.BuildBandCurves();
    const cv::Mat source(1200, 64, CV_8UC3, cv::Scalar(90, 120, 150));
    for (const int layout : {0, 32}) {  // a thread per strip, and strips taken in turn
        CWholeImageFilter wif;
        wif.threadCount = 2;
        wif.layoutThreads = layout;
        ASSERT_TRUE(wif.FilterWholeImage(source, &params));
        ASSERT_TRUE(wif.WaitFilters(std::chrono::minutes(1)));
        wif.StopAll();
        EXPECT_EQ(SurveyWorkers(1), all) << layout;
    }
}

TEST(SplitIntoStripsTest, Table) {
    const struct {
        int height, threads;
        std::vector<StripSpec> strips;
    } cases[] = {
        {255, 8, {{0, 255, 0, true}}},
        {256, 1, {{0, 256, 0, true}}},
        {256, 8, {{0, 160, 32, true}, {96, 160, -32, false}}},
        {1000, 3, {{0, 365, 32, true}, {301, 397, 32, false}, {634, 366, -32, false}}},
        {511, 32, {{0, 287, 32, true}, {223, 288, -32, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "H " << c.height << ", " << c.threads << " threads");
        const std::vector<StripSpec> got = SplitIntoStrips(c.height, c.threads);
        ASSERT_EQ(got.size(), c.strips.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].firstRow, c.strips[k].firstRow) << "strip " << k;
            EXPECT_EQ(got[k].rowCount, c.strips[k].rowCount) << "strip " << k;
            EXPECT_EQ(got[k].overlap, c.strips[k].overlap) << "strip " << k;
            EXPECT_EQ(got[k].firstStrip, c.strips[k].firstStrip) << "strip " << k;
        }
    }
    const std::vector<StripSpec> big = SplitIntoStrips(10000, 32);
    ASSERT_EQ(big.size(), 32u);
    EXPECT_EQ(big.back().firstRow, 9640);
    EXPECT_EQ(big.back().firstRow + big.back().rowCount, 10000);
    EXPECT_EQ(big[5].firstRow, 312 * 5 - 32);
    EXPECT_EQ(SplitIntoStrips(10000, 40).size(), 32u);
}

// Rows a strip writes, from its overlap code (the filter's rule).
std::pair<int, int> OwnedRows(const StripSpec& s) {
    const int a = s.overlap < 0 ? -s.overlap : s.overlap;
    if (s.overlap == 0) return {s.firstRow, s.firstRow + s.rowCount};
    if (s.overlap < 0) return {s.firstRow + a, s.firstRow + s.rowCount};
    return {s.firstRow + (s.firstStrip ? 0 : a), s.firstRow + s.rowCount - a};
}

TEST(SplitIntoStripsTest, OwnedRowsCoverTheImageOnceWithContextInside) {
    for (int threads = 1; threads <= 33; ++threads) {
        for (int height :
             {1, 100, 255, 256, 257, 511, 512, 767, 768, 1000, 4097, 8191, 8192, 10000, 12345}) {
            SCOPED_TRACE(::testing::Message() << "H " << height << ", " << threads << " threads");
            const std::vector<StripSpec> strips = SplitIntoStrips(height, threads);
            ASSERT_LE(static_cast<int>(strips.size()), std::min(threads, kMaxWorkers));
            int next = 0;
            for (const StripSpec& s : strips) {
                ASSERT_GE(s.firstRow, 0);
                ASSERT_LE(s.firstRow + s.rowCount, height);
                const auto [from, to] = OwnedRows(s);
                ASSERT_EQ(from, next);
                if (strips.size() > 1) {
                    ASSERT_GE(to - from, 128);
                }
                next = to;
            }
            ASSERT_EQ(next, height);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Whole-image filtering

cv::Mat Sample(const std::string& name) {
    return cv::imread(test::DataPath(std::string("samples/") + name + "_noisy.png"),
                      cv::IMREAD_COLOR);
}

void WaitForOverall100(const CWholeImageFilter& wif) {
    while (wif.OverallProgress() != 100) std::this_thread::sleep_for(2ms);
}

bool SameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(OverallProgressTest, IsTheFlooredMeanOfTheStrips) {
    CWholeImageFilter wif;
    EXPECT_EQ(wif.OverallProgress(), 0);
    wif.stripCount = 3;
    wif.filters[0].progress = 100;
    wif.filters[1].progress = 100;
    wif.filters[2].progress = 99;
    EXPECT_EQ(wif.OverallProgress(), 99);
    wif.filters[2].progress = 100;
    EXPECT_EQ(wif.OverallProgress(), 100);
    wif.stripCount = 0;
}

TEST(FilterWholeImageTest, StripHeadersAreViewsOverTheImages) {
    NoiseParams params;
    params.BuildBandCurves();
    cv::Mat wide(600, 90, CV_8UC3, cv::Scalar(40, 128, 200));
    const cv::Mat source = wide(cv::Rect(5, 0, 80, 600));  // rows wider than the view
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "document");
        CWholeImageFilter wif(packed);
        wif.threadCount = 4;
        const cv::Mat src = packed ? source.clone() : source;
        ASSERT_TRUE(wif.FilterWholeImage(src, &params));
        ASSERT_EQ(wif.stripCount, 3);  // f = min(3, 600 / 256)
        const std::vector<StripSpec> strips = SplitIntoStrips(600, 4);
        for (int k = 0; k < wif.stripCount; ++k) {
            EXPECT_EQ(wif.inputStrips[k].data, src.ptr(strips[k].firstRow));
            EXPECT_EQ(wif.outputStrips[k].data, wif.destination.ptr(strips[k].firstRow));
            EXPECT_EQ(wif.inputStrips[k].rows, strips[k].rowCount);
            EXPECT_EQ(wif.inputStrips[k].step[0], packed ? 80u * 3 : src.step[0]);
        }
        EXPECT_TRUE(wif.inputStrips[3].empty());
        WaitForOverall100(wif);  // the workers write params; read it once they are done
        for (int k = 0; k < wif.stripCount; ++k) {
            EXPECT_EQ(wif.filters[k].overlap, strips[k].overlap);
            EXPECT_EQ(wif.filters[k].firstStrip, strips[k].firstStrip);
            // One copy for the run, not the caller's block, which may change meanwhile.
            EXPECT_EQ(wif.filters[k].params, wif.filters[0].params);
            EXPECT_NE(wif.filters[k].params, &params);
            EXPECT_EQ(std::memcmp(wif.filters[k].params->bandCurve, params.bandCurve,
                                  sizeof params.bandCurve),
                      0);
        }
        EXPECT_EQ(wif.destination.size(), source.size());
    }
}

// The end of a run is announced once, after every strip has finished, with the run's number; a
// run that was stopped and replaced announces its own number, which is no longer current.
TEST(FilterWholeImageTest, EachRunAnnouncesItsEndOnce) {
    NoiseParams params;
    params.BuildBandCurves();
    const cv::Mat source(700, 64, CV_8UC3, cv::Scalar(90, 120, 150));
    CWholeImageFilter wif;
    wif.threadCount = 3;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<unsigned, int>> ends;  // run, overall progress when it was announced
    wif.onFilterEnded = [&](unsigned run) {
        const int progress = wif.OverallProgress();
        std::lock_guard<std::mutex> lock(mutex);
        ends.emplace_back(run, progress);
        changed.notify_all();
    };
    const auto waitForEnds = [&](std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1),
                                [&] { return ends.size() >= count; });
    };
    ASSERT_TRUE(wif.FilterWholeImage(source, &params));
    const unsigned first = wif.FilterRun();
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(ends[0], std::make_pair(first, 100));

    ASSERT_TRUE(wif.FilterWholeImage(source, &params));
    wif.StopAll();  // stopped at once: its end still comes, with its own number
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(ends[1].first, first + 1);
    ASSERT_TRUE(wif.FilterWholeImage(source, &params));
    ASSERT_TRUE(waitForEnds(3));
    EXPECT_EQ(ends[2], std::make_pair(first + 2, 100));
    EXPECT_EQ(wif.FilterRun(), first + 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ends.size(), 3u);
}

TEST(FilterWholeImageTest, ThreadCountIsLimitedTo1To32) {
    NoiseParams params;
    params.BuildBandCurves();
    const cv::Mat source(10000, 8, CV_8UC3, cv::Scalar(90, 90, 90));
    struct Case {
        int setting, strips;
    };
    const Case cases[] = {{40, 32}, {32, 32}, {0, 1}, {-5, 1}, {2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        CWholeImageFilter wif;
        wif.threadCount = c.setting;
        ASSERT_TRUE(wif.FilterWholeImage(source, &params));
        EXPECT_EQ(wif.stripCount, c.strips);
        // A stop in the middle: every worker still reaches 100, the image stays whole.
        wif.StopAll();
        for (int k = 0; k < wif.stripCount; ++k)
            EXPECT_EQ(wif.filters[k].progress.load(std::memory_order_acquire), 100) << k;
        EXPECT_EQ(wif.OverallProgress(), 100);
        EXPECT_EQ(wif.destination.size(), source.size());
        EXPECT_EQ(wif.destination.type(), CV_8UC3);
    }
}

TEST(FilterWholeImageTest, RefusesBadInputAndStartsNothing) {
    NoiseParams params;
    params.BuildBandCurves();
    cv::Mat source(300, 40, CV_8UC3, cv::Scalar::all(1));
    const cv::Mat empty;
    cv::Mat small(10, 10, CV_8UC3);
    cv::Mat grey(300, 40, CV_8UC1);
    cv::Mat alias = source.rowRange(0, 300);
    cv::Mat shifted(301, 40, CV_8UC3);
    cv::Mat overlapping = shifted.rowRange(1, 301);
    cv::Mat partner = shifted.rowRange(0, 300);
    const struct {
        const char* name;
        const cv::Mat& src;
        const NoiseParams* params;
        const cv::Mat* dest;
    } cases[] = {
        {"empty source", empty, &params, nullptr},
        {"grey source", grey, &params, nullptr},
        {"no params", source, nullptr, nullptr},
        {"destination of another size", source, &params, &small},
        {"destination is the source", source, &params, &alias},
        {"destination overlaps the source", overlapping, &params, &partner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CWholeImageFilter wif;
        wif.threadCount = 2;
        Failure why;
        EXPECT_FALSE(wif.FilterWholeImage(c.src, c.params, c.dest, &why));
        EXPECT_EQ(why.kind, FailureKind::BadInput);  // never reported as a want of memory
        EXPECT_FALSE(why.text.empty());
        EXPECT_EQ(wif.stripCount, 0);
        EXPECT_EQ(wif.OverallProgress(), 0);
        EXPECT_TRUE(wif.destination.empty());
        for (const CFilter& f : wif.filters) EXPECT_FALSE(f.thread.joinable());
    }
    EXPECT_EQ(cv::countNonZero(source.reshape(1) != 1), 0);
}

// ---------------------------------------------------------------------------------------
// Reference results

struct RefCase {
    const char* sample;
    const char* params;  // file under vectors/
    const char* result;  // file under vectors/filter/, without _tN.png
};

void PrintTo(const RefCase& c, std::ostream* os) { *os << c.result; }

const RefCase kRefCases[] = {
    {"chelsea", "estimate/chelsea_noisy.params.txt", "chelsea_est"},
    {"astronaut", "estimate/astronaut_noisy.params.txt", "astronaut_est"},
    {"coffee", "estimate/coffee_noisy.params.txt", "coffee_est"},
    {"chelsea", "curves/chelsea_boost20_res45.params.txt", "chelsea_boost20_res45"},
    {"astronaut", "curves/astronaut_boost20_res45.params.txt", "astronaut_boost20_res45"},
    {"coffee", "curves/coffee_boost20_res45.params.txt", "coffee_boost20_res45"},
};

class ReferenceFilterTest : public ::testing::TestWithParam<RefCase> {};

TEST_P(ReferenceFilterTest, ReproducesOneAndTwoThreadResults) {
    const RefCase c = GetParam();
    const cv::Mat source = Sample(c.sample);
    ASSERT_FALSE(source.empty());
    NoiseParams params;
    ASSERT_TRUE(ReadParameterFile(params, test::DataPath(std::string("vectors/") + c.params)));
    CWholeImageFilter wif;
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        const cv::Mat want = cv::imread(test::DataPath(std::string("vectors/filter/") + c.result +
                                                       "_t" + std::to_string(threads) + ".png"),
                                        cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(want.empty());
        wif.threadCount = threads;
        ASSERT_TRUE(wif.FilterWholeImage(source, &params));
        WaitForOverall100(wif);
        EXPECT_TRUE(SameImage(wif.destination, want));
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, ReferenceFilterTest, ::testing::ValuesIn(kRefCases));

NoiseParams& ChelseaParams(NoiseParams& p) {
    EXPECT_TRUE(ReadParameterFile(p, test::DataPath("vectors/estimate/chelsea_noisy.params.txt")));
    return p;
}

TEST(FilterWholeImageTest, SameResultHoweverThreadsAreScheduledAndAsStripsOneByOne) {
    const cv::Mat source = Sample("astronaut");  // 512 rows: three strips with 4 threads
    NoiseParams params;
    ChelseaParams(params);

    cv::Mat sequential(source.size(), CV_8UC3, cv::Scalar::all(0));
    CFilter one;
    for (const StripSpec& s : SplitIntoStrips(source.rows, 4)) {
        one.firstStrip = s.firstStrip;
        cv::Mat out = sequential.rowRange(s.firstRow, s.firstRow + s.rowCount);
        one.Denoise(source.rowRange(s.firstRow, s.firstRow + s.rowCount), out, &params, s.overlap,
                    true);
    }

    CWholeImageFilter wif;
    wif.threadCount = 4;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(wif.FilterWholeImage(source, &params));
        ASSERT_EQ(wif.stripCount, 3);
        WaitForOverall100(wif);
        EXPECT_TRUE(SameImage(wif.destination, sequential));
    }
}

// More strips than threads: the threads take the strips in turn, and the layout alone decides
// the pixels. A stop ends queued strips too, and the next run over the same owner is whole.
TEST(FilterWholeImageTest, FewerThreadsThanStripsTakeThemInTurn) {
    cv::Mat source;
    cv::repeat(Sample("chelsea"), 4, 1, source);  // 1200 rows: 5 strips of the 32-thread layout
    NoiseParams params;
    ChelseaParams(params);
    for (const int layout : {3, 32}) {
        SCOPED_TRACE(layout);
        CWholeImageFilter reference;
        reference.threadCount = layout;
        ASSERT_TRUE(reference.FilterWholeImage(source, &params));
        ASSERT_TRUE(reference.WaitFilters(std::chrono::minutes(5)));
        for (const int threads : {1, 2, 4}) {
            SCOPED_TRACE(threads);
            CWholeImageFilter wif;
            wif.threadCount = threads;
            wif.layoutThreads = layout;
            std::atomic<int> ended{0};
            wif.onFilterEnded = [&](unsigned) { ++ended; };
            ASSERT_TRUE(wif.FilterWholeImage(source, &params));
            EXPECT_EQ(wif.stripCount, reference.stripCount);
            ASSERT_TRUE(wif.WaitFilters(std::chrono::minutes(5)));
            EXPECT_EQ(wif.OverallProgress(), 100);
            EXPECT_FALSE(wif.FilterFailed());
            EXPECT_TRUE(SameImage(wif.destination, reference.destination));

            ASSERT_TRUE(wif.FilterWholeImage(source, &params));
            wif.StopAll();
            for (int k = 0; k < wif.stripCount; ++k)
                EXPECT_EQ(wif.filters[k].progress.load(std::memory_order_acquire), 100);
            ASSERT_TRUE(wif.FilterWholeImage(source, &params));
            ASSERT_TRUE(wif.WaitFilters(std::chrono::minutes(5)));
            wif.StopAll();  // every runner has ended before the count is read
            EXPECT_TRUE(SameImage(wif.destination, reference.destination));
            EXPECT_EQ(ended.load(), 3);
        }
    }
}

// In place, a strip may finish before its neighbour has read the rows they share, and a piece
// before the next piece of its strip has read its context: the bytes are still those of a run
// into a separate destination, for every layout (one strip of three pieces, strips of three
// pieces, strips of one) and however many threads take the strips.
TEST(FilterWholeImageTest, InPlaceGivesTheBytesOfASeparateDestination) {
    cv::Mat source;
    cv::repeat(Sample("chelsea"), 4, 1, source);  // 1200 rows
    NoiseParams params;
    ASSERT_TRUE(ReadParameterFile(
        params, test::DataPath("vectors/curves/chelsea_boost20_res45.params.txt")));
    for (const int layout : {1, 2, 3, 32}) {
        SCOPED_TRACE(layout);
        CWholeImageFilter reference;
        reference.threadCount = layout;
        ASSERT_TRUE(reference.FilterWholeImage(source, &params));
        ASSERT_TRUE(reference.WaitFilters(std::chrono::minutes(5)));
        for (const int threads : {1, 2, 4}) {
            SCOPED_TRACE(threads);
            cv::Mat image = source.clone();
            CWholeImageFilter wif;
            wif.threadCount = threads;
            wif.layoutThreads = layout;
            ASSERT_TRUE(wif.FilterWholeImageInPlace(image, &params));
            EXPECT_EQ(wif.destination.data, image.data);
            ASSERT_TRUE(wif.WaitFilters(std::chrono::minutes(5)));
            EXPECT_FALSE(wif.FilterFailed());
            EXPECT_TRUE(SameImage(image, reference.destination));
        }
    }
}

TEST(FilterWholeImageTest, AStoppedRunLeavesAWholeImageAndTheNextRunIsComplete) {
    const cv::Mat source = Sample("coffee");
    NoiseParams params;
    ASSERT_TRUE(
        ReadParameterFile(params, test::DataPath("vectors/estimate/coffee_noisy.params.txt")));
    const cv::Mat want =
        cv::imread(test::DataPath("vectors/filter/coffee_est_t2.png"), cv::IMREAD_UNCHANGED);
    CWholeImageFilter wif;
    wif.threadCount = 2;
    for (int delayMs : {0, 30, 120}) {
        SCOPED_TRACE(delayMs);
        ASSERT_TRUE(wif.FilterWholeImage(source, &params));
        const cv::Mat stopped = wif.destination;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        int pumped = 0;
        wif.StopAll([&] { ++pumped; });
        for (int k = 0; k < wif.stripCount; ++k)
            EXPECT_EQ(wif.filters[k].progress.load(std::memory_order_acquire), 100);
        EXPECT_EQ(stopped.size(), source.size());
    }
    // A finished run is not disturbed by the stopped ones before it.
    ASSERT_TRUE(wif.FilterWholeImage(source, &params));
    WaitForOverall100(wif);
    EXPECT_TRUE(SameImage(wif.destination, want));
}

TEST(FilterWholeImageTest, PackedVariantWritesIntoTheGivenBuffer) {
    const cv::Mat source = Sample("chelsea");
    NoiseParams params;
    ChelseaParams(params);
    const cv::Mat want =
        cv::imread(test::DataPath("vectors/filter/chelsea_est_t2.png"), cv::IMREAD_UNCHANGED);
    std::vector<uchar> host(static_cast<size_t>(source.rows) * source.cols * 3, 0);
    cv::Mat buffer(source.rows, source.cols, CV_8UC3, host.data());
    CWholeImageFilter wif(true);
    EXPECT_EQ(wif.threadCount, std::clamp(SystemProcessorCount(), 1, kMaxWorkers));
    wif.threadCount = 2;
    ASSERT_TRUE(wif.FilterWholeImage(source, &params, &buffer));
    EXPECT_EQ(wif.destination.data, host.data());
    WaitForOverall100(wif);
    EXPECT_TRUE(SameImage(buffer, want));
}

}  // namespace
}  // namespace veltane
