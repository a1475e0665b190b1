// SPDX-License-Identifier: GPL-3.0-or-later
// The owner of whole-image work: one estimator, 32 strip filters and their strip headers.
// The program's document, the plug-in and the command-line tool all use it, so the strip
// rules live in one place.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/c_estimator.h"
#include "engine/c_filter.h"
#include "engine/failure.h"
#include "engine/noise_params.h"
#include "engine/processor_count.h"

namespace veltane {

struct StripSpec {
    int firstRow = 0;  // first source row the strip covers
    int rowCount = 0;  // rows covered, context included
    int overlap = 0;   // 32, -32 or 0
    bool firstStrip = false;
};

// The strip table for an image of `height` rows and `threads` threads (already limited to 1..32).
std::vector<StripSpec> SplitIntoStrips(int height, int threads);

// The layout veltane-cli, the Python module and Dask take by default: the strip table of 32
// threads, whatever the machine, so that it follows the image's height alone (one strip below
// 256 rows, one more per 256 rows, at most 32). The result is then the same bytes on any number
// of threads; the threads only decide how many strips run at once.
constexpr int kImageLayout = kMaxWorkers;

class CWholeImageFilter {
public:
    // packedRows: the plug-in's variant, whose images have rows of exactly 3 x width bytes
    // (padded images are refused) and whose destination is the host's buffer. It starts
    // with the processor count (at most 32) as its thread count instead of the setting.
    explicit CWholeImageFilter(bool packedRows = false);
    ~CWholeImageFilter();  // stops every worker first
    CWholeImageFilter(const CWholeImageFilter&) = delete;
    CWholeImageFilter& operator=(const CWholeImageFilter&) = delete;

    // Starts the estimator on a YCrCb image; both must outlive the run.
    void StartEstimate(const cv::Mat& ycrcb, NoiseParams* params);
    // The one way a shell measures an image: `bgr` (8-bit BGR) converted to YCrCb into `ycrcb`
    // (reused when it already has the size and type: the plug-in converts into the host's
    // scratch buffer), then StartEstimate on it. `ycrcb` and `params` must outlive the run.
    void StartNoiseEstimate(const cv::Mat& bgr, cv::Mat& ycrcb, NoiseParams* params);
    // The same profile measured on `bgr` itself, each row converted as the estimator reads it:
    // no whole YCrCb copy of the image. `bgr` and `params` must outlive the run.
    void StartNoiseEstimate(const cv::Mat& bgr, NoiseParams* params);
    // Splits source (BGR) into strips and starts one filter per strip on a copy of `params`: the
    // caller may change its block while the run goes on. The destination is
    // created here (same size as source) unless `destination` is given (plug-in: host buffer).
    // Workers of the previous run are stopped and its destination released first. False,
    // with nothing started, for an empty or non-8-bit-BGR source, a missing params block,
    // or a given destination of another size or type or sharing the source's storage; also
    // false, with nothing running, when the destination cannot be allocated. `why` (optional)
    // tells the two apart: BadInput or NoMemory, with a text.
    bool FilterWholeImage(const cv::Mat& source, const NoiseParams* params,
                          const cv::Mat* destination = nullptr, Failure* why = nullptr);
    // FilterWholeImage with the result written over `image` itself, so that a run holds one whole
    // image instead of two: the rows each strip reads beyond its own are copied first (64 rows a
    // seam). `destination` is then a header over `image`. Nothing else may read `image` until
    // the run has ended, and a failed or stopped run leaves it partly filtered.
    bool FilterWholeImageInPlace(const cv::Mat& image, const NoiseParams* params,
                                 Failure* why = nullptr);
    // Waits until every strip filter of the run has finished, at most `timeout`; true when so.
    bool WaitFilters(std::chrono::milliseconds timeout) const;
    // Whether a strip filter of the run failed (no working memory): the destination is then
    // incomplete and must not be used.
    bool FilterFailed() const;
    // What such a failure was, for the shell to report; Ok() when none.
    Failure RunFailure() const;
    // Rows of the destination, from the top, that the run has finished: final, while strips
    // further down are still filtering.
    int FinishedRows() const;
    int EstimateProgress() const;  // the estimator's progress
    int OverallProgress() const;   // floor(sum of strip progress / strip count)
    // Stops the estimator and every strip filter, running pump while waiting.
    void StopAll(const MessagePump& pump = {});
    // Stops the strip filters and releases the destination and strip headers.
    void ReleaseFilterRun(const MessagePump& pump = {});

    // Called on a worker thread when the estimator's run ends, and when the last strip filter of
    // a run ends, with that run's number; a run that is no longer EstimateRun() / FilterRun()
    // was replaced. Set before the first run; a user interface posts the call to its own thread.
    std::function<void(unsigned run)> onEstimateEnded;
    std::function<void(unsigned run)> onFilterEnded;
    unsigned EstimateRun() const { return estimateRun.load(); }
    unsigned FilterRun() const { return filterRun.load(); }

    // Set by the owner from the settings; values outside 1..32 are used as the nearest.
    int threadCount = 1;
    // The thread count whose strip table a run uses (1..32); 0: threadCount's, as the program
    // and the plug-in do. With more strips than threads, threadCount threads take the strips
    // in turn: the pixels follow the layout alone.
    int layoutThreads = 0;
    int stripCount = 0;
    cv::Mat destination;
    CEstimator estimator;
    CFilter filters[kMaxWorkers];
    cv::Mat inputStrips[kMaxWorkers];
    cv::Mat outputStrips[kMaxWorkers];

private:
    NoiseParams runParams;  // what the strip filters of the current run read
    std::atomic<unsigned> estimateRun{0};
    std::atomic<unsigned> filterRun{0};
    std::atomic<int> stripsRunning{0};
    bool StartRun(const cv::Mat& source, const NoiseParams* params, const cv::Mat* dest,
                  bool inPlace, Failure* why);
    void StartEstimator(const cv::Mat& image, bool bgr, NoiseParams* params);
    void StartFilters(const cv::Mat& source, const NoiseParams* params, const cv::Mat* dest,
                      bool inPlace);
    void StartRunners(int threads);
    void StopRunners();

    int m_stripFirstRow[kMaxWorkers] = {};
    int m_rows = 0;
    cv::Mat m_savedRows;                 // the strips' rows beyond their own, for a run in place
    BusyWorkers m_busy;                  // the run's threads, while its strips run
    std::vector<std::thread> m_runners;  // threads taking queued strips, when there are more
    std::atomic<int> m_nextStrip{0};

    bool m_packedRows;
};

// StartNoiseEstimate on `threads` threads, waited for: Ok, or NoMemory when the estimator could
// not finish. `measured` (optional) is false when no area was flat enough to measure, so the
// profile keeps its defaults.
Failure EstimateNoise(const cv::Mat& bgr, int threads, NoiseParams& profile, cv::Mat& ycrcb,
                      bool* measured = nullptr);

}  // namespace veltane
