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

#include "pipeline/run.h"
#include "pipeline/run_image.h"
#include "pipeline/run_settings.h"
#include "engine/failure.h"
#include "engine/noise_params.h"
#include "engine/stages.h"

namespace veltane {

// The preset library a run reads: `given`, else the user's; empty for the built-ins alone.
std::string PresetLibraryInUse(const std::string& given);

// Built-in presets, replaced by the library's when there is one. Never writes the library; a
// library that cannot be read is reported to `sink`.
PresetTable LoadPresets(const std::string& givenLibrary, const MessageSink& sink);

// Run on a file's image: its 8-bit pixels; the planes beside them are the save's.
DenoiseOutcome Run(const RunImage& image, const std::string& name, const DenoiseJob& job,
                   const DenoiseHooks& hooks, cv::Mat& filtered);
DenoiseOutcome RunRegion(const RunImage& image, const std::string& name, const DenoiseJob& job,
                         const cv::Rect& rect, const DenoiseHooks& hooks, cv::Mat& filtered);
// A preset (index or name) and "NAME=VALUE,..." lists applied after it, in order.
struct SettingChoice {
    std::string preset;
    std::vector<std::string> sets;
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
