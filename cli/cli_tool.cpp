// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-cli: the same engine and image files as the program, driven from arguments.
#include "cli/cli_tool.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include <CLI/CLI.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/processor_count.h"
#include "engine/whole_image_filter.h"
#include "imageio/image_file.h"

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

void Error(const std::string& subject, const std::string& text) {
    std::cerr << "veltane-cli: " << (subject.empty() ? "" : subject + ": ") << text << '\n';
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
                     std::string(kWidth - filled, '-').c_str(), percent, label.c_str());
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

template <class Poll>
void WaitForHundred(Poll poll, CProgressBar& bar, const std::string& label) {
    for (int p = poll(); p < 100; p = poll()) {
        bar.Show(label, p);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bar.Show(label, 100);
}

// The library the program would use: beside this executable, else the per-user data folder.
std::string FindPresetLibrary() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && fs::exists(exe.parent_path() / kPresetLibraryName, ec))
        return (exe.parent_path() / kPresetLibraryName).string();
    fs::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        data = fs::path(home) / ".local/share";
    const fs::path candidate = data / "Veltane" / kPresetLibraryName;
    if (!data.empty() && fs::exists(candidate, ec)) return candidate.string();
    return {};
}

// Built-in presets, replaced by the library when there is one. Never writes the library.
void LoadPresets(NoiseParams& params, const Shared& shared) {
    const std::string library = shared.presetLibrary.empty() ? FindPresetLibrary() : shared.presetLibrary;
    if (!library.empty()) params.presets.ReadPresetFile(library);
    params.Reset();
}

bool ResolveSettings(const SettingOptions& options, const PresetTable& presets, DenoiseSettings& settings) {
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

// Measures the noise of a BGR image into params (which resets its settings to preset slot 0).
bool Estimate(CWholeImageFilter& owner, const cv::Mat& bgr, NoiseParams& params, CProgressBar& bar,
              const std::string& label) {
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    owner.StartEstimate(ycrcb, &params);
    WaitForHundred([&] { return owner.EstimateProgress(); }, bar, "estimating " + fs::path(label).filename().string());
    StopWorker(owner.estimator);
    return owner.estimator.measured;
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

void WarnUnmeasured(const Shared& shared, const std::string& image) {
    if (!shared.quiet) Error(image, "no area flat enough to measure the noise; the default profile is used");
}

int RunEstimate(const Shared& shared, const SettingOptions& settingOptions, const std::string& image,
                std::string output) {
    NoiseParams params;
    LoadPresets(params, shared);
    DenoiseSettings settings = params.settings;
    if (!ResolveSettings(settingOptions, params.presets, settings)) return kExitUsage;
    if (output.empty()) output = CliParamsName(image);
    if (Canonical(output) == Canonical(image)) {
        Error(output, "the parameter file would overwrite the image");
        return kExitUsage;
    }

    ImageMetadata metadata;
    cv::Mat bgr;
    std::string reason;
    if (!LoadImageFile(metadata, bgr, image, &reason)) {
        Error(image, reason);
        return kExitInputFailed;
    }
    CWholeImageFilter owner;
    CProgressBar bar(shared.quiet);
    const bool measured = Estimate(owner, bgr, params, bar, image);
    bar.Clear();
    if (!measured) WarnUnmeasured(shared, image);
    params.settings = settings;
    params.BuildBandCurves();
    if (!params.WriteParameterFile(output)) {
        Error(output, "cannot write the parameter file");
        return kExitInputFailed;
    }
    if (!shared.quiet) std::cout << output << '\n';
    return kExitOk;
}

struct DenoiseOptions {
    std::vector<std::string> images;
    std::string output;
    std::string params;
    int threads = 0;
    int quality = 100;
};

// Output path of every image; false (usage error) when they cannot all be written safely.
bool PlanOutputs(const DenoiseOptions& o, std::vector<std::string>& outputs) {
    std::error_code ec;
    const bool toFolder = !o.output.empty() && (fs::is_directory(o.output, ec) || o.output.back() == '/');
    if (toFolder && !fs::is_directory(o.output, ec)) {
        Error(o.output, "no such folder");
        return false;
    }
    if (!o.output.empty() && !toFolder && o.images.size() > 1) {
        Error(o.output, "with several images, -o must name an existing folder");
        return false;
    }
    std::set<std::string> inputs;
    for (const std::string& image : o.images) inputs.insert(Canonical(image));
    std::map<std::string, std::string> taken;
    for (const std::string& image : o.images) {
        std::string out = o.output.empty() ? CliOutputName(image)
                          : toFolder       ? (fs::path(o.output) / fs::path(CliOutputName(image)).filename()).string()
                                           : o.output;
        const std::string key = Canonical(out);
        if (inputs.count(key)) {
            Error(out, "refusing to overwrite an input image");
            return false;
        }
        if (auto [it, fresh] = taken.emplace(key, image); !fresh) {
            Error(out, "would be written for both " + it->second + " and " + image);
            return false;
        }
        outputs.push_back(std::move(out));
    }
    return true;
}

// One image: load, estimate unless the curves came from a file, filter in strips, save.
bool DenoiseOne(const std::string& image, const std::string& output, NoiseParams& params, bool haveCurves,
                const DenoiseSettings& settings, const DenoiseOptions& o, const Shared& shared,
                CWholeImageFilter& owner) {
    ImageMetadata metadata;
    cv::Mat bgr;
    std::string reason;
    if (!LoadImageFile(metadata, bgr, image, &reason)) {
        Error(image, reason);
        return false;
    }
    CProgressBar bar(shared.quiet);
    if (!haveCurves) {
        const bool measured = Estimate(owner, bgr, params, bar, image);
        params.settings = settings;
        params.BuildBandCurves();
        if (!measured) {
            bar.Clear();
            WarnUnmeasured(shared, image);
        }
    }
    if (!owner.FilterWholeImage(bgr, &params)) {
        bar.Clear();
        Error(image, "the image cannot be filtered");
        return false;
    }
    WaitForHundred([&] { return owner.OverallProgress(); }, bar, "denoising " + fs::path(image).filename().string());
    bar.Clear();
    std::vector<std::string> warnings;
    if (!SaveImageFile(metadata, owner.destination, output, o.quality, &reason, &warnings)) {
        Error(output, reason);
        return false;
    }
    for (const std::string& warning : warnings) Error(output, warning);
    if (!shared.quiet) std::cout << output << std::endl;
    return true;
}

int RunDenoise(const Shared& shared, const SettingOptions& settingOptions, const DenoiseOptions& o) {
    std::vector<std::string> outputs;
    if (!PlanOutputs(o, outputs)) return kExitUsage;

    NoiseParams params;
    LoadPresets(params, shared);
    const bool haveCurves = !o.params.empty();
    if (haveCurves) {
        std::string error;
        if (!CheckParameterFile(o.params, error) || !params.ReadParameterFile(o.params)) {
            Error(o.params, error.empty() ? "cannot read the parameter file" : error);
            return kExitUsage;
        }
    }
    // With a parameter file its settings are the starting point; a changed strength or residue
    // setting rebuilds the curves from the file's profile, as the program's dialog would.
    DenoiseSettings settings = params.settings;
    if (!ResolveSettings(settingOptions, params.presets, settings)) return kExitUsage;
    if (haveCurves) {
        bool curvesChange = false;
        for (int i = overallStrength; i <= residueRemoval; ++i) curvesChange |= settings[i] != params.settings[i];
        params.settings = settings;
        if (curvesChange) params.BuildBandCurves();
    }

    CWholeImageFilter owner;
    owner.threadCount = o.threads > 0 ? o.threads : std::clamp(SystemProcessorCount(), 1, kMaxWorkers);
    int status = kExitOk;
    for (std::size_t i = 0; i < o.images.size(); ++i) {
        if (!DenoiseOne(o.images[i], outputs[i], params, haveCurves, settings, o, shared, owner))
            status = kExitInputFailed;
    }
    return status;
}

int RunPresets(const Shared& shared) {
    NoiseParams params;
    LoadPresets(params, shared);
    const PresetTable& t = params.presets;
    for (int i = 0; i < t.presetCount; ++i) {
        std::cout << i << '\t' << PresetNameToUtf8(t.presetNames[i]) << '\t';
        for (int k = 0; k < kSettingCount; ++k) std::cout << (k ? " " : "") << t.presetValues[i][k];
        std::cout << '\n';
    }
    return kExitOk;
}

void AddSettingOptions(CLI::App& command, SettingOptions& options) {
    command.add_option("--preset", options.preset, "Start from a preset, by index or name (see 'presets')");
    command
        .add_option("--set", options.sets,
                    "Settings by name, e.g. lumaAmount=90,detailBoost=20 (each 0..100): lumaAmount, "
                    "chromaAmount, overallStrength, shadowStrength, highlightStrength, residueRemoval, "
                    "detailBoost")
        ->allow_extra_args(false);
}

}  // namespace

std::string CliOutputName(const std::string& input) {
    const std::size_t slash = input.rfind('/');
    const std::size_t dot = input.rfind('.');
    const bool dotInName = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!dotInName) return input + "_rst";
    return input.substr(0, dot) + "_rst" + input.substr(dot);
}

std::string CliParamsName(const std::string& input) {
    const std::size_t slash = input.rfind('/');
    const std::size_t dot = input.rfind('.');
    const bool dotInName = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (dotInName ? input.substr(0, dot) : input) + "_params.txt";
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
        error = "no preset " + nameOrIndex + " (there are " + std::to_string(presets.presetCount) + ")";
        return -1;
    }
    for (int i = 0; i < presets.presetCount; ++i)
        if (PresetNameToUtf8(presets.presetNames[i]) == nameOrIndex) return i;
    error = "no preset named \"" + nameOrIndex + "\"";
    return -1;
}

bool CheckParameterFile(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open the parameter file";
        return false;
    }
    int count = 0;
    std::string token;
    while (count < kParameterFileNumbers && in >> token) {
        char* end = nullptr;
        std::strtod(token.c_str(), &end);
        if (end == token.c_str() || *end != '\0') break;
        ++count;
    }
    if (count < kParameterFileNumbers) {
        error = "not a parameter file: " + std::to_string(count) + " numbers before the first non-number or the end, " +
                std::to_string(kParameterFileNumbers) + " expected";
        return false;
    }
    return true;
}

int RunCli(int argc, char** argv) {
    CLI::App app{"Veltane noise reduction without a window: estimate noise profiles, write parameter "
                 "files and denoise images.",
                 "veltane-cli"};
    app.set_version_flag("--version", std::string("veltane-cli ") + VELTANE_VERSION);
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
        "estimate", "Measure an image's noise and write the 1052-number parameter file for batch runs");
    estimate->add_option("IMAGE", estimateImage, "Image to measure")->required();
    estimate->add_option("-o,--output", estimateOutput, "Parameter file (default: IMAGE's name + _params.txt)");
    AddSettingOptions(*estimate, settingOptions);

    DenoiseOptions denoiseOptions;
    CLI::App* denoise = app.add_subcommand("denoise", "Denoise images and save them with their metadata");
    denoise->add_option("IMAGE", denoiseOptions.images, "Images to denoise")->required();
    denoise->add_option("-o,--output", denoiseOptions.output,
                        "Output file, or an existing folder (default: IMAGE with _rst before the extension)");
    denoise->add_option("--params", denoiseOptions.params, "Parameter file to use instead of estimating")
        ->check(CLI::ExistingFile);
    denoise->add_option("--threads", denoiseOptions.threads, "Worker threads, 1..32 (default: processor count)")
        ->check(CLI::Range(1, kMaxWorkers));
    denoise->add_option("--quality", denoiseOptions.quality, "JPEG quality 0..100 (default 100)")
        ->check(CLI::Range(0, 100));
    AddSettingOptions(*denoise, settingOptions);

    CLI::App* presets = app.add_subcommand("presets", "List the presets: index, name, the seven settings");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    if (estimate->parsed()) return RunEstimate(shared, settingOptions, estimateImage, estimateOutput);
    if (denoise->parsed()) return RunDenoise(shared, settingOptions, denoiseOptions);
    if (presets->parsed()) return RunPresets(shared);
    return kExitUsage;
}

}  // namespace veltane
