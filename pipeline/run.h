// SPDX-License-Identifier: GPL-3.0-or-later
// One run on pixels in memory: the settings chosen, estimating, the engine, the stages. Every
// shell runs it (veltane-cli, the Python module and Dask through DenoiseFile, the program and
// the plug-in directly), so that their results are the same pixels. Nothing here opens a file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/failure.h"
#include "engine/noise_params.h"
#include "engine/stages.h"
#include "pipeline/run_settings.h"

namespace veltane {

// The threads each file gets when `jobs` files are filtered at once within `total` threads:
// total / jobs, at least 1.
int ThreadsPerJob(int total, int jobs);

// The layout a run asks for: `layout` when given (1..32); with `exact`, the thread count's, as
// the program does; else 0, the image's own.
int RunLayout(int layout, bool exact, int threads);

// (subject, text): subject is a file name or an option, empty when there is none.
using MessageSink = std::function<void(const std::string& subject, const std::string& text)>;

// Auto: the settings are chosen for each image once its noise is measured, then `sets` applied.
struct AutoChoice {
    bool on = false;
    std::vector<std::string> sets;
    std::vector<SettingValue> values;  // then these, checked when they were chosen
};

// What a run needs besides the image.
struct DenoiseJob {
    NoiseParams* params = nullptr;  // the profile; measured into when haveCurves is false
    bool haveCurves = false;
    DenoiseSettings settings;  // used with a measured profile
    int threads = 1;           // how many strips are filtered at once: never the pixels
    // The thread count whose strip layout decides the pixels (1..32); 0: the image's own
    // (kImageLayout), the same bytes on every machine.
    int layout = 0;
    const cv::Rect* crop = nullptr;  // only this region, as the whole run writes it
    int quality = 100;
    AutoChoice automatic;       // replaces `settings` once the profile is measured
    bool guidedChroma = false;  // the stages after the engine, on the whole image or the crop
    bool darkBias = false;
    veltane::Stages Stages() const { return {guidedChroma, darkBias}; }
    // The stages' figures when the caller has them (the program measures them once per image,
    // on the photograph, for its preview and every run alike); else measured on the image.
    const StageFigures* figures = nullptr;
    // The result may be written over the image's 8-bit pixels (DenoiseFile's own image): one
    // whole image fewer. Not with a stage, which reads the image after the engine.
    bool overwriteImage = false;
    // Where the whole result is written, when not into an image of the run's own: a host's
    // buffer of the image's size and type, sharing no storage with it.
    const cv::Mat* destination = nullptr;
};

// How a run reports and how it is stopped.
struct DenoiseHooks {
    std::function<void(const std::string& label, int percent)> progress;  // may be empty
    // Polled at least every 50 ms while the engine works; true stops the run, nothing written.
    std::function<bool()> stop;
    MessageSink notice;  // what the load left out, what the output could not hold
    // A whole image's result as it is made: rows 0..rows-1 of `result` are final (called on the
    // run's thread; `result` keeps its pixels until the run returns it).
    std::function<void(const cv::Mat& result, int rows)> rowsDone;
    bool warnUnmeasured = true;
};

enum class DenoiseStatus { Done, InputFailed, OutputFailed, NoMemory, BadCrop, Stopped };

struct DenoiseOutcome {
    DenoiseStatus status = DenoiseStatus::Done;
    std::string subject;  // the file (or option) the error is about
    std::string error;    // the CLI's message
    int errnoValue = 0;   // a file that failed: the errno of its failed call; 0 when none said why
    bool Ok() const { return status == DenoiseStatus::Done; }
};

// What an exception thrown while processing `name` means, as an outcome: not enough memory only
// when an allocation failed.
DenoiseOutcome OutcomeOf(const std::exception& e, const std::string& name);

// Whether a progress label is the engine's filtering (the estimate's comes first, from 0 again).
bool IsFilteringLabel(const std::string& label);

// What a stopped run says of `name`.
DenoiseOutcome StoppedOutcome(const std::string& name);

// Measures the noise of `bgr` into `params` on `threads` threads, then gives it `settings` (or
// Auto's, when `automatic` is on) and builds its curves. Done, NoMemory or Stopped.
DenoiseOutcome MeasureProfile(const cv::Mat& bgr, const std::string& name, NoiseParams& params,
                              const DenoiseSettings& settings, int threads,
                              const DenoiseHooks& hooks, const AutoChoice* automatic = nullptr);

// The run's 8-bit BGR result for `bgr`: estimating first unless job.haveCurves, the engine,
// then the stages; only job.crop of it when given, the same pixels as the whole run there.
DenoiseOutcome Run(const cv::Mat& bgr, const std::string& name, const DenoiseJob& job,
                   const DenoiseHooks& hooks, cv::Mat& filtered);
// Run for the rectangle `rect` alone: what a preview shows.
DenoiseOutcome RunRegion(const cv::Mat& bgr, const std::string& name, DenoiseJob job,
                         const cv::Rect& rect, const DenoiseHooks& hooks, cv::Mat& filtered);

}  // namespace veltane
