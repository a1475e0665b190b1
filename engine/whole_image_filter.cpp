// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-image work: the strip split, starting and stopping the workers, overall progress.
#include "engine/whole_image_filter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/large_images.h"
#include "engine/processor_count.h"
#include "engine/ycrcb_rows.h"

namespace veltane {

namespace {

constexpr int kStripContext = 32;    // rows each strip reads beyond its inner boundaries
constexpr int kRowsPerThread = 256;  // one more strip per 256 rows, so each owns >= 128

}  // namespace

std::vector<StripSpec> SplitIntoStrips(int height, int threads) {
    const int n = std::clamp(threads, 1, kMaxWorkers);
    if (height < kRowsPerThread || n < 2) return {StripSpec{0, std::max(height, 0), 0, true}};
    const int f = std::min(n - 1, height / kRowsPerThread);
    const int g = height / (f + 1);
    std::vector<StripSpec> strips;
    strips.reserve(f + 1);
    strips.push_back({0, g + kStripContext, kStripContext, true});
    for (int i = 1; i <= f - 1; ++i)
        strips.push_back({g * i - kStripContext, g + 2 * kStripContext, kStripContext, false});
    strips.push_back(
        {f * g - kStripContext, height - f * g + kStripContext, -kStripContext, false});
    return strips;
}

CWholeImageFilter::CWholeImageFilter(bool packedRows) : m_packedRows(packedRows) {
    if (packedRows) threadCount = WorkerCount(0);
}

CWholeImageFilter::~CWholeImageFilter() { StopAll(); }

void CWholeImageFilter::StartEstimate(const cv::Mat& ycrcb, NoiseParams* params) {
    StartEstimator(ycrcb, false, params);
}

void CWholeImageFilter::StartNoiseEstimate(const cv::Mat& bgr, NoiseParams* params) {
    StartEstimator(bgr, true, params);
}

void CWholeImageFilter::StartEstimator(const cv::Mat& image, bool bgr, NoiseParams* params) {
    // Stop before the arguments change under a running estimation.
    StopWorker(estimator);
    estimator.input = image;
    estimator.inputIsBgr = bgr;
    estimator.target = params;
    estimator.threadCount = threadCount;  // measured on as many threads as it will be filtered
    const unsigned run = ++estimateRun;
    estimator.onEnded = [this, run] {
        if (onEstimateEnded) onEstimateEnded(run);
    };
    StartWorker(estimator);
}

void CWholeImageFilter::StartNoiseEstimate(const cv::Mat& bgr, cv::Mat& ycrcb,
                                           NoiseParams* params) {
    StopWorker(estimator);  // it may still read `ycrcb`
    ConvertColours(bgr, ycrcb, cv::COLOR_BGR2YCrCb, threadCount);
    StartEstimate(ycrcb, params);
}

Failure EstimateNoise(const cv::Mat& bgr, int threads, NoiseParams& profile, cv::Mat& ycrcb,
                      bool* measured) {
    CWholeImageFilter owner;
    owner.threadCount = threads;
    try {
        owner.StartNoiseEstimate(bgr, ycrcb, &profile);
    } catch (const std::exception& e) {
        return FailureOf(e);
    }
    while (!owner.estimator.WaitFinished(std::chrono::seconds(1))) {}
    StopWorker(owner.estimator);
    if (measured) *measured = owner.estimator.measured;
    if (owner.estimator.failed.load())
        return {FailureKind::NoMemory, "not enough memory to measure the noise"};
    return {};
}

void CWholeImageFilter::StopRunners() {
    if (m_runners.empty()) return;
    for (int k = 0; k < stripCount; ++k) filters[k].running.store(0);
    for (std::thread& t : m_runners) t.join();
    m_runners.clear();
}

void CWholeImageFilter::StartRunners(int threads) {
    m_nextStrip.store(0);
    const auto take = [this] {
        for (int k = m_nextStrip++; k < stripCount; k = m_nextStrip++) WorkerEntry(&filters[k]);
    };
    for (int t = 0; t < threads; ++t) {
        try {
            m_runners.emplace_back(take);
        } catch (...) {
            break;  // no thread (or no memory for one): the threads that did start take the rest
        }
    }
    if (m_runners.empty()) take();  // not one thread to be had: the work is done here
}

void CWholeImageFilter::ReleaseFilterRun(const MessagePump& pump) {
    StopRunners();
    for (CFilter& f : filters) StopWorker(f, pump);
    m_busy.Hold(0);
    destination.release();
    m_savedRows.release();
    for (CFilter& f : filters) f.savedRows.release();
    for (int k = 0; k < kMaxWorkers; ++k) {
        inputStrips[k].release();
        outputStrips[k].release();
    }
    stripCount = 0;
}

void CWholeImageFilter::StopAll(const MessagePump& pump) {
    StopWorker(estimator, pump);
    StopRunners();
    for (CFilter& f : filters) StopWorker(f, pump);
    m_busy.Hold(0);
}

bool CWholeImageFilter::FilterWholeImage(const cv::Mat& sourceArg, const NoiseParams* params,
                                         const cv::Mat* destArg, Failure* why) {
    return StartRun(sourceArg, params, destArg, false, why);
}

bool CWholeImageFilter::FilterWholeImageInPlace(const cv::Mat& image, const NoiseParams* params,
                                                Failure* why) {
    return StartRun(image, params, nullptr, true, why);
}

bool CWholeImageFilter::StartRun(const cv::Mat& sourceArg, const NoiseParams* params,
                                 const cv::Mat* destArg, bool inPlace, Failure* why) {
    const auto fail = [why](Failure failure) {
        if (why) *why = std::move(failure);
        return false;
    };
    // Own headers first: the caller may pass images that the release below would empty.
    const cv::Mat source = sourceArg;
    const cv::Mat given = destArg != nullptr ? *destArg : cv::Mat();
    const cv::Mat* dest = destArg != nullptr ? &given : nullptr;
    ReleaseFilterRun();
    if (source.empty() || source.type() != CV_8UC3 || source.dims != 2)
        return fail({FailureKind::BadInput, "the image is not an 8-bit colour image"});
    if (params == nullptr) return fail({FailureKind::BadInput, "no noise profile"});
    if (dest != nullptr &&
        (dest->size() != source.size() || dest->type() != CV_8UC3 || SharesStorage(*dest, source)))
        return fail({FailureKind::BadInput, "the destination does not fit the image"});
    // The host's buffers have packed rows; a padded one would be misdescribed.
    if (m_packedRows && (!source.isContinuous() || (dest != nullptr && !dest->isContinuous())))
        return fail({FailureKind::BadInput, "the host's image rows are padded"});

    runParams = *params;
    try {
        StartFilters(source, &runParams, dest, inPlace);
    } catch (const std::exception& e) {
        // Nothing half-started: the caller learns the run could not begin.
        ReleaseFilterRun();
        return fail(FailureOf(e));
    }
    return true;
}

void CWholeImageFilter::StartFilters(const cv::Mat& source, const NoiseParams* params,
                                     const cv::Mat* dest, bool inPlace) {
    if (dest != nullptr) {
        destination = *dest;
    } else if (inPlace) {
        destination = source;
    } else {
        destination = LargeImage(source.rows, source.cols, CV_8UC3);
    }
    const int threads = std::clamp(threadCount, 1, kMaxWorkers);
    const std::vector<StripSpec> strips =
        SplitIntoStrips(source.rows, layoutThreads > 0 ? layoutThreads : threads);
    const size_t rowBytes = static_cast<size_t>(source.cols) * 3;
    for (size_t k = 0; k < strips.size(); ++k) {
        const StripSpec& s = strips[k];
        if (m_packedRows) {
            inputStrips[k] =
                cv::Mat(s.rowCount, source.cols, CV_8UC3,
                        const_cast<uchar*>(source.ptr(0)) + s.firstRow * rowBytes, rowBytes);
            outputStrips[k] = cv::Mat(s.rowCount, source.cols, CV_8UC3,
                                      destination.ptr(0) + s.firstRow * rowBytes, rowBytes);
        } else {
            inputStrips[k] = source.rowRange(s.firstRow, s.firstRow + s.rowCount);
            outputStrips[k] = destination.rowRange(s.firstRow, s.firstRow + s.rowCount);
        }
    }
    for (size_t k = 0; k < strips.size(); ++k) m_stripFirstRow[k] = strips[k].firstRow;
    m_rows = source.rows;
    // In place, a strip may write its rows before a neighbour has read them: the rows each strip
    // reads beyond its own are copied while nothing runs.
    cv::Mat savedRows[kMaxWorkers];
    if (inPlace && strips.size() > 1) {
        int total = 0;
        for (const StripSpec& s : strips) {
            const RowSpan own = OwnedStripRows(s.rowCount, s.overlap, s.firstStrip);
            total += s.rowCount - (own.end - own.first);
        }
        m_savedRows = LargeImage(total, source.cols, CV_8UC3);
        int at = 0;
        for (size_t k = 0; k < strips.size(); ++k) {
            const cv::Mat& strip = inputStrips[k];
            const RowSpan own = OwnedStripRows(strip.rows, strips[k].overlap, strips[k].firstStrip);
            const int beyond = strip.rows - (own.end - own.first);
            savedRows[k] = m_savedRows.rowRange(at, at + beyond);
            for (int y = 0; y < strip.rows; ++y) {
                if (y >= own.first && y < own.end) continue;
                const int slot = y < own.first ? y : own.first + y - own.end;
                std::memcpy(savedRows[k].ptr(slot), strip.ptr(y), rowBytes);
            }
            at += beyond;
        }
    }
    stripCount = static_cast<int>(strips.size());
    const unsigned run = ++filterRun;
    stripsRunning.store(stripCount);
    const bool queued = stripCount > threads;
    // Queued strips take as many rounds on fewer threads: a thread more would only hold working
    // images (16 strips on 15 threads end as soon on 8).
    const int rounds = (stripCount + threads - 1) / threads;
    const int runners = (stripCount + rounds - 1) / rounds;
    // Held before a strip starts: the last one to end lets go.
    m_busy.Hold(queued ? runners : stripCount);
    for (size_t k = 0; k < strips.size(); ++k) {
        CFilter& f = filters[k];
        f.onEnded = [this, run] {
            if (stripsRunning.fetch_sub(1) != 1) return;
            m_busy.Hold(0);
            // The strips' working images wait among the spare blocks; what follows a filter (a
            // stage, the encoder) allocates otherwise and would hold both.
            ReleaseSpareLargeBlocks();
            if (onFilterEnded) onFilterEnded(run);
        };
        f.input = inputStrips[k];
        f.output = outputStrips[k];
        f.params = params;
        f.savedRows = savedRows[k];
        f.overlap = strips[k].overlap;
        f.firstStrip = strips[k].firstStrip;
        if (!queued) {
            StartWorker(f);
            continue;
        }
        // A strip waiting for a runner: what StartWorker would set, without a thread of its own.
        StopWorker(f);
        f.progress.store(0, std::memory_order_relaxed);
        f.failed.store(false, std::memory_order_relaxed);
        f.threadEnded.store(false);
        f.running.store(1);
    }
    if (queued) StartRunners(runners);
}

bool CWholeImageFilter::WaitFilters(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int k = 0; k < stripCount; ++k) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!filters[k].WaitFinished(std::max(left, std::chrono::milliseconds(0)))) return false;
    }
    return true;
}

Failure CWholeImageFilter::RunFailure() const {
    if (!FilterFailed()) return {};
    return {FailureKind::NoMemory, "not enough memory to filter the image"};
}

bool CWholeImageFilter::FilterFailed() const {
    for (int k = 0; k < stripCount; ++k)
        if (filters[k].failed.load(std::memory_order_acquire)) return true;
    return false;
}

int CWholeImageFilter::FinishedRows() const {
    // A strip writes nothing above the first row it reads, and the strips go down in order.
    for (int k = 0; k < stripCount; ++k)
        if (filters[k].progress.load(std::memory_order_acquire) < 100 ||
            filters[k].failed.load(std::memory_order_acquire))
            return m_stripFirstRow[k];
    return stripCount > 0 ? m_rows : 0;
}

int CWholeImageFilter::EstimateProgress() const {
    return estimator.progress.load(std::memory_order_acquire);
}

int CWholeImageFilter::OverallProgress() const {
    if (stripCount <= 0) return 0;
    int sum = 0;
    for (int k = 0; k < stripCount; ++k) sum += filters[k].progress.load(std::memory_order_acquire);
    return sum / stripCount;
}

}  // namespace veltane
