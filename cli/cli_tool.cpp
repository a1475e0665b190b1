// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-cli: the same engine and image files as the program, driven from arguments.
#include "cli/cli_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include <CLI/CLI.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/preset_library.h"
#include "engine/printable_text.h"
#include "engine/region_filter.h"
#include "engine/processor_count.h"
#include "engine/whole_image_filter.h"
#include "cli/cli_images.h"

#ifndef VELTANE_VERSION
#define VELTANE_VERSION "unknown"
#endif

namespace veltane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingNames[kSettingCount] = {
    "lumaAmount",        "chromaAmount",   "overallStrength", "shadowStrength",
    "highlightStrength", "residueRemoval", "detailBoost",
};

struct SettingOptions {
    std::string preset;
    std::vector<std::string> sets;
    bool Given() const { return !preset.empty() || !sets.empty(); }
};

struct Shared {
    bool quiet = false;
    std::string presetLibrary;
};

// Names and reasons may hold anything a file name can: escaped, the line stays one line.
void Error(const std::string& subject, const std::string& text) {
    std::cerr << "veltane-cli: " << PrintableText((subject.empty() ? "" : subject + ": ") + text)
              << '\n';
}

// A line of stdout: as it is for a script, escaped for a person at a terminal.
void Print(const std::string& line) {
    static const bool terminal = ::isatty(STDOUT_FILENO);
    std::cout << (terminal ? PrintableText(line) : line) << std::endl;
}

// A one-line bar on stderr, only when stderr is a terminal.
class CProgressBar {
public:
    explicit CProgressBar(bool quiet) : m_enabled(!quiet && ::isatty(STDERR_FILENO)) {}
    ~CProgressBar() { Clear(); }

    void Show(const std::string& label, int percent) {
        if (!m_enabled || (percent == m_last && label == m_label)) return;
        m_last = percent;
        m_label = label;
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%% %s\033[K", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '-').c_str(), percent,
                     PrintableText(label).c_str());
        std::fflush(stderr);
        m_shown = true;
    }
    void Clear() {
        if (!m_shown) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_shown = false;
        m_last = -1;
    }

private:
    bool m_enabled;
    bool m_shown = false;
    int m_last = -1;
    std::string m_label;
};

// Shows progress until wait (which blocks at most the given time) reports the work done.
template <class Poll, class Wait>
void WaitForHundred(Poll poll, Wait wait, CProgressBar& bar, const std::string& label) {
    constexpr std::chrono::milliseconds kBarPeriod(100);
    while (!wait(kBarPeriod)) bar.Show(label, poll());
    bar.Show(label, 100);
}

// The preset library the run reads; empty for the built-ins alone.
std::string PresetLibraryInUse(const Shared& shared) {
    return shared.presetLibrary.empty() ? PresetLibraryPath(PresetLibraryUse::ReadOnly)
                                        : shared.presetLibrary;
}

// Built-in presets, replaced by the library when there is one. Never writes the library.
void LoadPresets(NoiseParams& params, const Shared& shared) {
    const std::string library = PresetLibraryInUse(shared);
    if (std::string why; !library.empty() && !params.presets.ReadPresetFile(library, &why))
        Error(library, "cannot read the preset library (" + why + "); using the built-in presets");
    params.Reset();
}

bool ResolveSettings(const SettingOptions& options, const PresetTable& presets,
                     DenoiseSettings& settings) {
    std::string error;
    if (!options.preset.empty()) {
        const int index = FindPreset(presets, options.preset, error);
        if (index < 0) {
            Error("--preset", error);
            return false;
        }
        for (int i = 0; i < kSettingCount; ++i) settings[i] = presets.presetValues[index][i];
    }
    for (const std::string& text : options.sets) {
        if (!ApplySettingList(text, settings, error)) {
            Error("--set", error);
            return false;
        }
    }
    return true;
}

// Worker threads: the --threads value, else one per processor (at most 32).
int CliThreadCount(int requested) {
    return requested > 0 ? requested : std::clamp(SystemProcessorCount(), 1, kMaxWorkers);
}

// Measures the noise of a BGR image into params (which resets its settings to preset slot 0).
// False when the estimation failed (no memory); measured tells whether a flat area was found.
bool Estimate(CWholeImageFilter& owner, const cv::Mat& bgr, NoiseParams& params, CProgressBar& bar,
              const std::string& label, bool& measured) {
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    owner.StartEstimate(ycrcb, &params);
    WaitForHundred([&] { return owner.EstimateProgress(); },
                   [&](std::chrono::milliseconds t) { return owner.estimator.WaitFinished(t); },
                   bar, "estimating " + fs::path(label).filename().string());
    StopWorker(owner.estimator);
    measured = owner.estimator.measured;
    return !owner.estimator.failed.load();
}

void ErrorNoMemory(const std::string& image) {
    Error(image, "not enough memory to process the image; nothing was written");
}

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

FileKey KeyOf(const std::string& path) {
    if (struct stat st; ::stat(path.c_str(), &st) == 0)
        return {st.st_dev, st.st_ino, {}, S_ISREG(st.st_mode)};
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return {0, 0, ec ? p.lexically_normal().string() : canonical.string()};
}

// The files a run reads: no output may replace one of them.
class InputFiles {
public:
    void Add(const std::string& path, const std::string& what) {
        if (!path.empty()) m_files.emplace_back(KeyOf(path), what);
    }
    // True, with the error shown, when writing `output` would replace one of them.
    bool Clash(const std::string& output) const {
        const FileKey key = KeyOf(output);
        if (!key.replaced) return false;
        for (const auto& [file, what] : m_files) {
            if (file != key) continue;
            Error(output, "refusing to overwrite " + what);
            return true;
        }
        return false;
    }

private:
    std::vector<std::pair<FileKey, std::string>> m_files;
};

void WarnUnmeasured(const Shared& shared, const std::string& image) {
    if (!shared.quiet)
        Error(image, "no area flat enough to measure the noise; the default profile is used");
}

int RunEstimate(const Shared& shared, const SettingOptions& settingOptions,
                const std::string& image, std::string output) {
    NoiseParams params;
    LoadPresets(params, shared);
    DenoiseSettings settings = params.settings;
    if (!ResolveSettings(settingOptions, params.presets, settings)) return kExitUsage;
    if (output.empty()) output = CliParamsName(image);
    InputFiles reads;
    reads.Add(image, "the image");
    reads.Add(PresetLibraryInUse(shared), "the preset library");
    if (reads.Clash(output)) return kExitUsage;

    CliImage loaded;
    std::string reason;
    std::vector<std::string> notices;
    if (!LoadCliImage(image, loaded, &reason, &notices)) {
        Error(image, reason);
        return kExitInputFailed;
    }
    for (const std::string& notice : notices) Error(image, notice);
    CWholeImageFilter owner;
    owner.threadCount = CliThreadCount(0);
    CProgressBar bar(shared.quiet);
    bool measured = false;
    if (!Estimate(owner, loaded.bgr, params, bar, image, measured)) {
        bar.Clear();
        ErrorNoMemory(image);
        return kExitInputFailed;
    }
    bar.Clear();
    if (!measured) WarnUnmeasured(shared, image);
    params.settings = settings;
    params.BuildBandCurves();
    if (std::string why; !params.WriteParameterFile(output, &why)) {
        Error(output, "cannot write the parameter file (" + why + ")");
        return kExitInputFailed;
    }
    if (!shared.quiet) Print(output);
    return kExitOk;
}

struct DenoiseOptions {
    std::vector<std::string> images;
    std::string output;
    std::string params;
    int threads = 0;
    int quality = 100;
    std::string crop;        // "X,Y,W,H": write only this region of each image
    bool cropGiven = false;  // even as "", which is malformed like any other bad rectangle
};

// "X,Y,W,H" with X, Y >= 0 and W, H >= 1; false with the reason otherwise.
bool ParseCrop(const std::string& text, cv::Rect& rect, std::string& error) {
    int v[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? text.find(',', at) : text.size();
        const std::string item =
            end == std::string::npos ? std::string() : text.substr(at, end - at);
        std::size_t used = 0;
        try {
            v[i] = item.empty() || !std::isdigit(static_cast<unsigned char>(item[0]))
                       ? -1
                       : std::stoi(item, &used);
        } catch (const std::exception&) {
            v[i] = -1;
        }
        if (v[i] < 0 || used != item.size() || (i >= 2 && v[i] == 0)) {
            error = "'" + text + "' is not X,Y,W,H (X and Y from 0, W and H from 1)";
            return false;
        }
        at = end + 1;
    }
    rect = cv::Rect(v[0], v[1], v[2], v[3]);
    return true;
}

// Output path of every image; false (usage error) when they cannot all be written safely.
bool PlanOutputs(const DenoiseOptions& o, const InputFiles& reads,
                 std::vector<std::string>& outputs) {
    std::error_code ec;
    const bool toFolder =
        !o.output.empty() && (fs::is_directory(o.output, ec) || o.output.back() == '/');
    if (toFolder && !fs::is_directory(o.output, ec)) {
        Error(o.output, "no such folder");
        return false;
    }
    if (!o.output.empty() && !toFolder && o.images.size() > 1) {
        Error(o.output, "with several images, -o must name an existing folder");
        return false;
    }
    std::map<FileKey, std::string> taken;
    for (const std::string& image : o.images) {
        std::string out =
            o.output.empty() ? CliOutputName(image)
            : toFolder ? (fs::path(o.output) / fs::path(CliOutputName(image)).filename()).string()
                       : o.output;
        if (reads.Clash(out)) return false;
        if (auto [it, fresh] = taken.emplace(KeyOf(out), image); !fresh) {
            Error(out, "would be written for both " + it->second + " and " + image);
            return false;
        }
        outputs.push_back(std::move(out));
    }
    return true;
}

// --crop: false, with the error shown, when the region does not lie inside the image.
bool CropInside(const std::string& image, const std::string& text, const cv::Mat& bgr) {
    cv::Rect rect;
    std::string error;
    ParseCrop(text, rect, error);  // checked before any image was read
    if (rect.x <= bgr.cols - rect.width && rect.y <= bgr.rows - rect.height) return true;
    Error(image, "--crop " + text + " lies outside the " + std::to_string(bgr.cols) + "x" +
                     std::to_string(bgr.rows) + " image");
    return false;
}

// --crop: the region's pixels as the whole run would write them, saved on their own.
bool DenoiseRegion(const std::string& image, const std::string& output, const NoiseParams& params,
                   const CliImage& loaded, const DenoiseOptions& o, const Shared& shared,
                   const CWholeImageFilter& owner) {
    cv::Rect rect;
    std::string reason;
    ParseCrop(o.crop, rect, reason);
    cv::Mat region;
    if (!FilterRegion(loaded.bgr, &params, owner.threadCount, rect, region)) {
        Error(image, "the image cannot be filtered");
        return false;
    }
    // The region of a 16-bit file gets the same correction as the whole image would.
    const CliImage part = loaded.Region(rect);
    std::vector<std::string> warnings;
    if (!SaveCliResult(part, region, output, o.quality, warnings, &reason)) {
        Error(output, reason);
        return false;
    }
    for (const std::string& warning : warnings) Error(output, warning);
    if (!shared.quiet) Print(output);
    return true;
}

// One image: load, estimate unless the curves came from a file, filter in strips, save.
bool DenoiseOne(const std::string& image, const std::string& output, NoiseParams& params,
                bool haveCurves, const DenoiseSettings& settings, const DenoiseOptions& o,
                const Shared& shared, CWholeImageFilter& owner) {
    CliImage loaded;
    std::string reason;
    std::vector<std::string> notices;
    if (!LoadCliImage(image, loaded, &reason, &notices)) {
        Error(image, reason);
        return false;
    }
    for (const std::string& notice : notices) Error(image, notice);
    const cv::Mat& bgr = loaded.bgr;
    if (o.cropGiven && !CropInside(image, o.crop, bgr)) return false;
    CProgressBar bar(shared.quiet);
    if (!haveCurves) {
        bool measured = false;
        if (!Estimate(owner, bgr, params, bar, image, measured)) {
            bar.Clear();
            ErrorNoMemory(image);
            return false;
        }
        params.settings = settings;
        params.BuildBandCurves();
        if (!measured) {
            bar.Clear();
            WarnUnmeasured(shared, image);
        }
    }
    if (o.cropGiven) return DenoiseRegion(image, output, params, loaded, o, shared, owner);
    if (!owner.FilterWholeImage(bgr, &params)) {
        bar.Clear();
        Error(image, "the image cannot be filtered");
        return false;
    }
    WaitForHundred([&] { return owner.OverallProgress(); },
                   [&](std::chrono::milliseconds t) { return owner.WaitFilters(t); }, bar,
                   "denoising " + fs::path(image).filename().string());
    bar.Clear();
    if (owner.FilterFailed()) {
        owner.ReleaseFilterRun();  // gives the memory back for the next image
        ErrorNoMemory(image);
        return false;
    }
    std::vector<std::string> warnings;
    if (!SaveCliResult(loaded, owner.destination, output, o.quality, warnings, &reason)) {
        Error(output, reason);
        return false;
    }
    for (const std::string& warning : warnings) Error(output, warning);
    if (!shared.quiet) Print(output);
    return true;
}

int RunDenoise(const Shared& shared, const SettingOptions& settingOptions,
               const DenoiseOptions& o) {
    InputFiles reads;
    for (const std::string& image : o.images) reads.Add(image, "an input image");
    reads.Add(o.params, "the parameter file");
    reads.Add(PresetLibraryInUse(shared), "the preset library");
    std::vector<std::string> outputs;
    if (!PlanOutputs(o, reads, outputs)) return kExitUsage;
    if (cv::Rect crop; o.cropGiven) {
        std::string error;
        if (!ParseCrop(o.crop, crop, error)) {
            Error("--crop", error);
            return kExitUsage;
        }
    }

    NoiseParams params;
    LoadPresets(params, shared);
    const bool haveCurves = !o.params.empty();
    if (haveCurves) {
        // Read once (a pipe works); only a file of exactly the expected values is used.
        ParameterFileReading reading;
        params.ReadParameterFile(o.params, &reading);
        if (!reading.Exact()) {
            Error(o.params, reading.error.empty() ? "not a parameter file: " + reading.Describe()
                                                  : reading.Describe());
            return kExitUsage;
        }
    }
    // With a parameter file its settings are the starting point; a changed strength or residue
    // setting rebuilds the curves from the file's profile, as the program's dialog would.
    DenoiseSettings settings = params.settings;
    if (!ResolveSettings(settingOptions, params.presets, settings)) return kExitUsage;
    if (haveCurves) {
        bool curvesChange = false;
        for (int i = overallStrength; i <= residueRemoval; ++i)
            curvesChange |= settings[i] != params.settings[i];
        params.settings = settings;
        if (curvesChange) params.BuildBandCurves();
    }

    CWholeImageFilter owner;
    owner.threadCount = CliThreadCount(o.threads);
    int status = kExitOk;
    for (std::size_t i = 0; i < o.images.size(); ++i) {
        bool done = false;
        try {
            done =
                DenoiseOne(o.images[i], outputs[i], params, haveCurves, settings, o, shared, owner);
        } catch (const std::exception&) {
            // An allocation on this thread (decoding, conversion, writing) failed.
            owner.ReleaseFilterRun();
            ErrorNoMemory(o.images[i]);
        }
        if (!done) status = kExitInputFailed;
    }
    return status;
}

int RunPresets(const Shared& shared) {
    NoiseParams params;
    LoadPresets(params, shared);
    const PresetTable& t = params.presets;
    for (int i = 0; i < t.presetCount; ++i) {
        std::string line = std::to_string(i) + '\t' + PresetNameToUtf8(t.presetNames[i]) + '\t';
        for (int k = 0; k < kSettingCount; ++k)
            line += (k ? " " : "") + std::to_string(t.presetValues[i][k]);
        Print(line);
    }
    return kExitOk;
}

void AddSettingOptions(CLI::App& command, SettingOptions& options) {
    command.add_option("--preset", options.preset,
                       "Start from a preset, by index or name (see 'presets')");
    command
        .add_option(
            "--set", options.sets,
            "Settings by name, e.g. lumaAmount=90,detailBoost=20 (each 0..100): lumaAmount, "
            "chromaAmount, overallStrength, shadowStrength, highlightStrength, residueRemoval, "
            "detailBoost")
        ->allow_extra_args(false);
}

}  // namespace

std::string CliOutputName(const std::string& input) { return TaggedResultName(input, "_rst"); }

std::string CliParamsName(const std::string& input) {
    return PathWithoutExtension(input) + "_params.txt";
}

bool ApplySettingList(const std::string& text, DenoiseSettings& settings, std::string& error) {
    DenoiseSettings result = settings;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "\"" + item + "\" is not NAME=VALUE";
            return false;
        }
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        const auto* found = std::find(std::begin(kSettingNames), std::end(kSettingNames), name);
        if (found == std::end(kSettingNames)) {
            error = "unknown setting \"" + name + "\"";
            return false;
        }
        char* end = nullptr;
        errno = 0;
        const long v = value.empty() ? -1 : std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno != 0 || v < 0 || v > 100) {
            error = name + " needs a whole number from 0 to 100, not \"" + value + "\"";
            return false;
        }
        result[static_cast<int>(found - std::begin(kSettingNames))] = static_cast<int>(v);
    }
    settings = result;
    return true;
}

int FindPreset(const PresetTable& presets, const std::string& nameOrIndex, std::string& error) {
    char* end = nullptr;
    const long index = std::strtol(nameOrIndex.c_str(), &end, 10);
    if (!nameOrIndex.empty() && *end == '\0') {
        if (index >= 0 && index < presets.presetCount) return static_cast<int>(index);
        error =
            "no preset " + nameOrIndex + " (there are " + std::to_string(presets.presetCount) + ")";
        return -1;
    }
    for (int i = 0; i < presets.presetCount; ++i)
        if (PresetNameToUtf8(presets.presetNames[i]) == nameOrIndex) return i;
    error = "no preset named \"" + nameOrIndex + "\"";
    return -1;
}

int RunCli(int argc, char** argv) {
    CLI::App app{
        "Veltane noise reduction without a window: estimate noise profiles, write parameter "
        "files and denoise images.",
        "veltane-cli"};
    app.set_version_flag("--version", std::string("veltane-cli ") + VELTANE_VERSION);
    // CLI11's messages quote arguments, which may be names: escaped like the tool's own.
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        const std::string what = e.what();
        return PrintableText(what) + CLI::FailureMessage::simple(failed, e).substr(what.size());
    });
    app.require_subcommand(1);
    app.fallthrough();
    Shared shared;
    app.add_flag("-q,--quiet", shared.quiet, "No progress bar, no list of files written");
    app.add_option("--preset-library", shared.presetLibrary,
                   "Preset file to use instead of the program's myPresets.vtp")
        ->check(CLI::ExistingFile);

    SettingOptions settingOptions;
    std::string estimateImage, estimateOutput;
    CLI::App* estimate = app.add_subcommand(
        "estimate",
        "Measure an image's noise and write the 1052-number parameter file for batch runs");
    estimate->add_option("IMAGE", estimateImage, "Image to measure")->required();
    estimate->add_option("-o,--output", estimateOutput,
                         "Parameter file (default: IMAGE's name + _params.txt)");
    AddSettingOptions(*estimate, settingOptions);

    DenoiseOptions denoiseOptions;
    CLI::App* denoise =
        app.add_subcommand("denoise", "Denoise images and save them with their metadata");
    denoise->add_option("IMAGE", denoiseOptions.images, "Images to denoise")->required();
    denoise->add_option(
        "-o,--output", denoiseOptions.output,
        "Output file, or an existing folder (default: IMAGE with _rst before the extension)");
    denoise
        ->add_option("--params", denoiseOptions.params,
                     "Parameter file to use instead of estimating")
        ->check(CLI::ExistingFile);
    denoise
        ->add_option("--threads", denoiseOptions.threads,
                     "Worker threads, 1..32 (default: processor count)")
        ->check(CLI::Range(1, kMaxWorkers));
    denoise->add_option("--quality", denoiseOptions.quality, "JPEG, WebP and AVIF quality 0..100 (default 100)")
        ->check(CLI::Range(0, 100));
    CLI::Option* crop = denoise->add_option(
        "--crop", denoiseOptions.crop,
        "Write only the region X,Y,W,H, pixel for pixel as the whole image would get it");
    AddSettingOptions(*denoise, settingOptions);

    CLI::App* presets =
        app.add_subcommand("presets", "List the presets: index, name, the seven settings");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    denoiseOptions.cropGiven = crop->count() > 0;
    if (estimate->parsed()) {
        try {
            return RunEstimate(shared, settingOptions, estimateImage, estimateOutput);
        } catch (const std::exception&) {
            ErrorNoMemory(estimateImage);
            return kExitInputFailed;
        }
    }
    if (denoise->parsed()) return RunDenoise(shared, settingOptions, denoiseOptions);
    if (presets->parsed()) return RunPresets(shared);
    return kExitUsage;
}

}  // namespace veltane
