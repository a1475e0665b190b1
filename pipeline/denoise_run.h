// SPDX-License-Identifier: GPL-3.0-or-later
// One denoise run: settings, estimation, filtering, the stages, saving. veltane-cli, the Python
// module and Dask all run it, so that their results are the same pixels.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/run_image.h"
#include "pipeline/run_settings.h"
#include "engine/failure.h"
#include "engine/noise_params.h"
#include "engine/stages.h"

namespace veltane {

// (subject, text): subject is a file name or an option, empty when there is none.
using MessageSink = std::function<void(const std::string& subject, const std::string& text)>;

// The threads each file gets when `jobs` files are filtered at once within `total` threads:
// total / jobs, at least 1.
int ThreadsPerJob(int total, int jobs);

// The layout a run asks for: `layout` when given (1..32); with `exact`, the thread count's, as
// the program does; else 0, the image's own.
int RunLayout(int layout, bool exact, int threads);

// The preset library a run reads: `given`, else the user's; empty for the built-ins alone.
std::string PresetLibraryInUse(const std::string& given);

// Built-in presets, replaced by the library's when there is one. Never writes the library; a
// library that cannot be read is reported to `sink`.
PresetTable LoadPresets(const std::string& givenLibrary, const MessageSink& sink);

// A preset (index or name) and "NAME=VALUE,..." lists applied after it, in order.
struct SettingChoice {
    std::string preset;
    std::vector<std::string> sets;
};

// Auto: the settings are chosen for each image once its noise is measured, then `sets` applied.
struct AutoChoice {
    bool on = false;
    std::vector<std::string> sets;
    std::vector<SettingValue> values;  // then these, checked when they were chosen
};

// A stage asked for on or off, or left to the run's defaults.
enum class StageAsk { Default, On, Off };

// What a run does unless told: the best picture (Auto, both stages, the image's own layout), or
// with `exact` the program's (the first preset, no stages, the thread count's strips). A preset
// or a parameter file, when given, chooses the settings either way.
SettingChoice DefaultSettingChoice(SettingChoice choice, bool exact, bool haveCurves);
bool StageOn(StageAsk ask, bool exact);

// The settings `choice` makes from `settings`; false with `option` ("--preset" or "--set") and
// `error` set when a preset or a setting does not exist. The Auto name, when no preset has it,
// turns `automatic` on (and is an unknown preset when `automatic` is null).
bool ResolveSettings(const SettingChoice& choice, const PresetTable& presets,
                     DenoiseSettings& settings, std::string& option, std::string& error,
                     AutoChoice* automatic = nullptr);

// A profile's settings replaced by `settings`: a changed strength or residue setting rebuilds the
// curves from the profile, as the program's dialog would.
void ApplySettingsToProfile(NoiseParams& profile, const DenoiseSettings& settings);

// "X,Y,W,H" with X, Y >= 0 and W, H >= 1; false with the reason otherwise.
bool ParseCrop(const std::string& text, cv::Rect& rect, std::string& error);

// Which file a path names, however it is spelled: device and inode when it exists (hard and
// symbolic links are the file they reach), else the canonical folder and name; a dangling
// symbolic link names the file it points at.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;      // only for a file that does not exist yet
    bool replaced = true;  // false for what a save writes through (devices, FIFOs, sockets)
    auto operator<=>(const FileKey&) const = default;
};

FileKey KeyOf(const std::string& path);

// The files a run reads: no output may replace one of them.
class InputFiles {
public:
    void Add(const std::string& path, const std::string& what) {
        if (!path.empty()) m_files.emplace_back(KeyOf(path), what);
    }
    // What writing `output` would replace ("an input image", ...); empty when nothing.
    std::string Clash(const std::string& output) const;

private:
    std::vector<std::pair<FileKey, std::string>> m_files;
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
    // The result may be written over the image's 8-bit pixels (DenoiseFile's own image): one
    // whole image fewer. Not with a stage, which reads the image after the engine.
    bool overwriteImage = false;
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

// Measures the noise of `bgr` into `params` on `threads` threads, then gives it `settings` (or
// Auto's, when `automatic` is on) and builds its curves. Done, NoMemory or Stopped.
DenoiseOutcome MeasureProfile(const cv::Mat& bgr, const std::string& name, NoiseParams& params,
                              const DenoiseSettings& settings, int threads,
                              const DenoiseHooks& hooks, const AutoChoice* automatic = nullptr);

// The run's 8-bit BGR result for `image`: estimating first unless job.haveCurves, the engine,
// then the stages; only job.crop of it when given, the same pixels as the whole run there.
DenoiseOutcome Run(const RunImage& image, const std::string& name, const DenoiseJob& job,
                   const DenoiseHooks& hooks, cv::Mat& filtered);

// Run for the rectangle `rect` alone: what a preview shows.
DenoiseOutcome RunRegion(const RunImage& image, const std::string& name, DenoiseJob job,
                         const cv::Rect& rect, const DenoiseHooks& hooks, cv::Mat& filtered);

// What --skip-existing finds where a run would write its result.
enum class ExistingOutput {
    None,        // nothing to keep: no regular file there, or an input that cannot be read (its
                 // run says why)
    Finished,    // a complete image of the size the run writes: kept
    Incomplete,  // empty, cut off, corrupt or of another size: written again
};

// What is said of an output kept, and of one written again.
inline constexpr const char* kExistingSkipped = "exists; skipped";
inline constexpr const char* kIncompleteRedone = "was incomplete; denoised again";

// The result of denoising `input` (only `crop` of it, when given) as `output` holds it already:
// finished when it decodes in full, to its end, as an image of the width and height the run
// would write. Another tool's copy cut short or a full disk leaves files that look like results.
ExistingOutput FindExistingOutput(const std::string& input, const std::string& output,
                                  const cv::Rect* crop);

// Loads `input`, filters it and writes `output` (atomically): what veltane-cli denoise does with
// one file.
DenoiseOutcome DenoiseFile(const std::string& input, const std::string& output,
                           const DenoiseJob& job, const DenoiseHooks& hooks);

}  // namespace veltane
