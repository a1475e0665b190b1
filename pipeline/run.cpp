// SPDX-License-Identifier: GPL-3.0-or-later
// The run itself, on pixels in memory: estimating, the engine, the stages. Nothing here opens a
// file, so that the plug-in runs it without the file libraries.
#include "pipeline/run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "engine/auto_settings.h"
#include "engine/stages.h"
#include "engine/whole_image_filter.h"
#include "pipeline/run_settings.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFilteringLabel = "denoising ";

// Short enough that a stop is noticed within a fraction of a second.
constexpr std::chrono::milliseconds kPollPeriod(50);
// With stages to run as strips finish: soon enough that they keep up with the engine.
constexpr std::chrono::milliseconds kStagePollPeriod(2);

// Waits for `finished`, reporting progress and calling `between` at every wake (each `period`);
// false when hooks.stop asked for a stop first.
template <class Poll, class Wait, class Between>
bool WaitForHundred(Poll poll, Wait wait, const DenoiseHooks& hooks, const std::string& label,
                    Between between, std::chrono::milliseconds period = kPollPeriod) {
    while (!wait(period)) {
        if (hooks.stop && hooks.stop()) return false;
        if (hooks.progress) hooks.progress(label, poll());
        between();
    }
    if (hooks.progress) hooks.progress(label, 100);
    return true;
}

DenoiseOutcome FailedOutcome(DenoiseStatus status, const std::string& subject,
                             const std::string& error) {
    return {status, subject, error};
}

DenoiseOutcome NoMemory(const std::string& name) {
    return FailedOutcome(DenoiseStatus::NoMemory, name,
                         "not enough memory to process the image; nothing was written");
}

// The engine's failure as this run's outcome for `name`.
DenoiseOutcome FromEngine(const Failure& why, const std::string& name) {
    switch (why.kind) {
        case FailureKind::None:
            return {};
        case FailureKind::NoMemory:
            return NoMemory(name);
        case FailureKind::Cancelled:
            return StoppedOutcome(name);
        case FailureKind::BadInput:
        case FailureKind::Io:
        case FailureKind::Unsupported:
            break;
    }
    return FailedOutcome(DenoiseStatus::InputFailed, name,
                         "cannot process the image (" + why.text + "); nothing was written");
}

}  // namespace

int ThreadsPerJob(int total, int jobs) { return std::max(1, total / std::max(1, jobs)); }

int RunLayout(int layout, bool exact, int threads) {
    if (layout > 0) return std::min(layout, kMaxWorkers);
    return exact ? threads : 0;
}

bool IsFilteringLabel(const std::string& label) { return label.rfind(kFilteringLabel, 0) == 0; }

DenoiseOutcome StoppedOutcome(const std::string& name) {
    return FailedOutcome(DenoiseStatus::Stopped, name, "stopped; nothing was written");
}

DenoiseOutcome OutcomeOf(const std::exception& e, const std::string& name) {
    return FromEngine(FailureOf(e), name);
}

DenoiseOutcome MeasureProfile(const cv::Mat& bgr, const std::string& name, NoiseParams& params,
                              const DenoiseSettings& settings, int threads,
                              const DenoiseHooks& hooks, const AutoChoice* automatic) {
    CWholeImageFilter owner;
    owner.threadCount = threads;             // measured on as many threads as it will be filtered
    owner.StartNoiseEstimate(bgr, &params);  // row by row: no second whole image
    const bool finished =
        WaitForHundred([&] { return owner.EstimateProgress(); },
                       [&](std::chrono::milliseconds t) { return owner.estimator.WaitFinished(t); },
                       hooks, "estimating " + fs::path(name).filename().string(), [] {});
    StopWorker(owner.estimator);
    if (!finished) return StoppedOutcome(name);
    if (owner.estimator.failed.load()) return NoMemory(name);
    params.settings = settings;
    if (automatic && automatic->on) {
        params.settings = AutoSettings(params, bgr, owner.estimator.measured);
        // The lists were checked when the choice was made.
        std::string unused;
        for (const std::string& text : automatic->sets)
            ApplySettingList(text, params.settings, unused);
        for (const SettingValue& v : automatic->values) params.settings[v.id] = v.value;
    }
    params.BuildBandCurves();
    if (!owner.estimator.measured && hooks.warnUnmeasured && hooks.notice)
        hooks.notice(name, "no area flat enough to measure the noise; the default profile is used");
    return {};
}

DenoiseOutcome Run(const cv::Mat& bgr, const std::string& name, const DenoiseJob& job,
                   const DenoiseHooks& hooks, cv::Mat& filtered) {
    if (job.crop && !(job.crop->x <= bgr.cols - job.crop->width &&
                      job.crop->y <= bgr.rows - job.crop->height)) {
        const cv::Rect& r = *job.crop;
        return FailedOutcome(DenoiseStatus::BadCrop, name,
                             "--crop " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                                 std::to_string(r.width) + "," + std::to_string(r.height) +
                                 " lies outside the " + std::to_string(bgr.cols) + "x" +
                                 std::to_string(bgr.rows) + " image");
    }
    NoiseParams& params = *job.params;
    if (!job.haveCurves) {
        DenoiseOutcome measured =
            MeasureProfile(bgr, name, params, job.settings, job.threads, hooks, &job.automatic);
        if (!measured.Ok()) return measured;
    }
    CWholeImageFilter owner;
    owner.threadCount = job.threads;
    owner.layoutThreads = job.layout > 0 ? job.layout : kImageLayout;
    const std::string file = fs::path(name).filename().string();
    const Stages stages = job.Stages();
    StageFigures figures;
    try {
        figures = job.figures ? *job.figures : MeasureStages(bgr, params, stages, job.threads);
    } catch (const std::exception& e) {
        return OutcomeOf(e, name);
    }
    if (job.crop) {
        // Not stoppable, but a region is small.
        if (Failure why; !FilterRegionStaged(bgr, &params, owner.layoutThreads, *job.crop, stages,
                                             figures, filtered, &why))
            return FromEngine(why, name);
        return {};
    }
    const bool inPlace =
        job.overwriteImage && !job.destination && !job.guidedChroma && !job.darkBias;
    if (Failure why; !(inPlace ? owner.FilterWholeImageInPlace(bgr, &params, &why)
                               : owner.FilterWholeImage(bgr, &params, job.destination, &why)))
        return FromEngine(why, name);
    // The stages follow the strips down the image on this thread while the engine works.
    std::unique_ptr<StageStream> stream;
    const auto stopFor = [&](DenoiseOutcome outcome) {
        owner.ReleaseFilterRun();
        return outcome;
    };
    try {
        if (stages.Any())
            stream = std::make_unique<StageStream>(bgr, owner.destination, stages, figures);
        const bool finished =
            WaitForHundred([&] { return owner.OverallProgress(); },
                           [&](std::chrono::milliseconds t) { return owner.WaitFilters(t); }, hooks,
                           kFilteringLabel + file,
                           [&] {
                               const int rows = owner.FinishedRows();
                               const int final = stream ? stream->Advance(rows) : rows;
                               if (hooks.rowsDone) hooks.rowsDone(owner.destination, final);
                           },
                           stream || hooks.rowsDone ? kStagePollPeriod : kPollPeriod);
        if (!finished) return stopFor(StoppedOutcome(name));
        if (owner.FilterFailed()) return stopFor(NoMemory(name));
        if (stream) stream->Finish(job.threads);
    } catch (const std::exception& e) {
        return stopFor(OutcomeOf(e, name));
    }
    filtered = owner.destination;
    return {};
}

DenoiseOutcome RunRegion(const cv::Mat& bgr, const std::string& name, DenoiseJob job,
                         const cv::Rect& rect, const DenoiseHooks& hooks, cv::Mat& filtered) {
    job.crop = &rect;
    return Run(bgr, name, job, hooks, filtered);
}

}  // namespace veltane
