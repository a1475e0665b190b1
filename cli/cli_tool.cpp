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
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <CLI/CLI.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/auto_settings.h"
#include "engine/locale_language.h"
#include "store/preset_library.h"
#include "engine/settings_table.h"
#include "engine/printable_text.h"
#include "engine/region_filter.h"
#include "engine/processor_count.h"
#include "engine/whole_image_filter.h"
#include "pipeline/run_image.h"
#include "pipeline/denoise_run.h"
#include "store/file_writer.h"
#include "store/parameter_file.h"

#ifndef VELTANE_VERSION
#define VELTANE_VERSION "unknown"
#endif

namespace veltane {
namespace {

namespace fs = std::filesystem;

struct SettingOptions {
    std::string preset;
    std::vector<std::string> sets;
    bool Given() const { return !preset.empty() || !sets.empty(); }
};

struct Shared {
    bool quiet = false;
    std::string presetLibrary;
};

class CProgressBar;

// Messages, the list of files written and the bar may come from several jobs at once.
std::mutex g_terminal;
CProgressBar* g_bar = nullptr;  // the bar on screen, cleared before any other line

void ClearBarLocked();

// Names and reasons may hold anything a file name can: escaped, the line stays one line.
void Error(const std::string& subject, const std::string& text) {
    std::lock_guard lock(g_terminal);
    ClearBarLocked();
    std::cerr << "veltane-cli: " << PrintableText((subject.empty() ? "" : subject + ": ") + text)
              << '\n';
}

// A line of stdout: as it is for a script, escaped for a person at a terminal.
void Print(const std::string& line) {
    static const bool terminal = ::isatty(STDOUT_FILENO);
    std::lock_guard lock(g_terminal);
    ClearBarLocked();
    std::cout << (terminal ? PrintableText(line) : line) << std::endl;
}

// "1:05" or "1:02:05".
std::string Duration(double seconds) {
    const long s = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// A one-line bar on stderr, only when stderr is a terminal. Over several files it also shows
// which file of how many is being worked on and the time left, from the time taken so far.
class CProgressBar {
public:
    explicit CProgressBar(bool quiet, int files = 1)
        : m_enabled(!quiet && ::isatty(STDERR_FILENO)),
          m_files(files),
          m_start(std::chrono::steady_clock::now()) {
        std::lock_guard lock(g_terminal);
        if (m_enabled) g_bar = this;
    }
    ~CProgressBar() {
        std::lock_guard lock(g_terminal);
        ClearLocked();
        if (g_bar == this) g_bar = nullptr;
    }

    // A file starts (index from 0) or ends; `finished` counts the files done or skipped.
    void FileStarted(int index) { m_started = std::max(m_started.load(), index + 1); }
    void FileEnded() { ++m_finished; }

    void Show(const std::string& label, int percent) {
        if (!m_enabled) return;
        std::lock_guard lock(g_terminal);
        std::string text = PrintableText(label);
        if (m_files > 1) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
            // Files finished plus the share of the one on screen, over all of them; the time
            // left once a whole file has shown the pace.
            const double done = (m_finished + percent / 100.0) / m_files;
            std::string left;
            if (m_finished > 0) left = ", " + Duration(elapsed * (1 - done) / done) + " left";
            text = std::to_string(m_started.load()) + " of " + std::to_string(m_files) + left +
                   "  " + text;
        }
        if (percent == m_last && text == m_text) return;
        m_last = percent;
        m_text = text;
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%% %s\033[K", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '-').c_str(), percent, text.c_str());
        std::fflush(stderr);
        m_shown = true;
    }
    void Clear() {
        std::lock_guard lock(g_terminal);
        ClearLocked();
    }
    void ClearLocked() {
        if (!m_shown) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_shown = false;
        m_last = -1;
    }

private:
    bool m_enabled;
    int m_files;
    std::chrono::steady_clock::time_point m_start;
    std::atomic<int> m_started{0};
    std::atomic<int> m_finished{0};
    bool m_shown = false;
    int m_last = -1;
    std::string m_text;
};

void ClearBarLocked() {
    if (g_bar) g_bar->ClearLocked();
}

// Messages of the shared run, as the tool's own.
const MessageSink kToStderr = [](const std::string& subject, const std::string& text) {
    Error(subject, text);
};

// The presets of the run, and the profile starting from the first of them.
PresetTable LoadPresets(NoiseParams& params, const Shared& shared) {
    PresetTable presets = veltane::LoadPresets(shared.presetLibrary, kToStderr);
    params.SelectPreset(presets, 0);
    return presets;
}

bool ResolveSettings(const SettingOptions& options, bool exact, bool haveCurves,
                     const PresetTable& presets, DenoiseSettings& settings, AutoChoice& automatic) {
    std::string option, error;
    const SettingChoice choice =
        DefaultSettingChoice(SettingChoice{options.preset, options.sets}, exact, haveCurves);
    if (veltane::ResolveSettings(choice, presets, settings, option, error, &automatic)) return true;
    Error(option, error);
    return false;
}

// True, with the error shown, when writing `output` would replace a file the run reads.
bool Clashes(const InputFiles& reads, const std::string& output) {
    const std::string what = reads.Clash(output);
    if (what.empty()) return false;
    Error(output, "refusing to overwrite " + what);
    return true;
}

int RunEstimate(const Shared& shared, const SettingOptions& settingOptions, bool exact,
                const std::string& image, std::string output) {
    NoiseParams params;
    const PresetTable presets = LoadPresets(params, shared);
    DenoiseSettings settings = params.settings;
    AutoChoice automatic;
    if (!ResolveSettings(settingOptions, exact, false, presets, settings, automatic))
        return kExitUsage;
    if (output.empty()) output = ParamsFileName(image);
    InputFiles reads;
    reads.Add(image, "the image");
    reads.Add(PresetLibraryInUse(shared.presetLibrary), "the preset library");
    if (Clashes(reads, output)) return kExitUsage;

    RunImage loaded;
    Failure failed;
    std::vector<std::string> notices;
    if (!LoadRunImage(image, loaded, &failed, &notices)) {
        Error(image, failed.text);
        return kExitInputFailed;
    }
    for (const std::string& notice : notices) Error(image, notice);
    CProgressBar bar(shared.quiet);
    DenoiseHooks hooks;
    hooks.progress = [&bar](const std::string& label, int percent) { bar.Show(label, percent); };
    hooks.warnUnmeasured = !shared.quiet;
    hooks.notice = kToStderr;
    const DenoiseOutcome outcome =
        MeasureProfile(loaded.bgr, image, params, settings, WorkerCount(0), hooks, &automatic);
    bar.Clear();
    if (!outcome.Ok()) {
        Error(outcome.subject, outcome.error);
        return kExitInputFailed;
    }
    if (std::string why; !WriteParameterFile(params, output, &why)) {
        Error(output, "cannot write the parameter file (" + why + ")");
        return kExitInputFailed;
    }
    if (!shared.quiet) Print(output);
    return kExitOk;
}

struct DenoiseOptions {
    std::vector<std::string> images;
    std::string filesFrom;  // a list of images, one a line; "-" for stdin
    std::string output;
    std::string params;
    int threads = 0;
    int jobs = 1;
    int quality = 100;
    bool skipExisting = false;
    std::string crop;        // "X,Y,W,H": write only this region of each image
    bool cropGiven = false;  // even as "", which is malformed like any other bad rectangle
    bool guidedChroma = false, noGuidedChroma = false;
    bool darkBias = false, noDarkBias = false;
    bool exact = false;
    int layout = 0;
};

StageAsk Ask(bool on, bool off) {
    return on ? StageAsk::On : off ? StageAsk::Off : StageAsk::Default;
}

// Longer lists than this are refused rather than read into memory.
constexpr std::size_t kMaxFileListBytes = std::size_t{1} << 30;

// The images of --files-from, one a line (empty lines skipped), added to `images`.
bool ReadFileList(const std::string& list, std::vector<std::string>& images) {
    const std::string path = list == "-" ? "/dev/stdin" : list;
    std::string text, error;
    if (!ReadBoundedFile(path, kMaxFileListBytes, ReadableKinds::RegularOrPipe, text, error)) {
        Error("--files-from " + list, error);
        return false;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) images.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// Output path of every image; false (usage error) when they cannot all be written safely.
// A folder named with a final "/" is created when it does not exist yet.
bool PlanOutputs(const DenoiseOptions& o, const InputFiles& reads,
                 std::vector<std::string>& outputs) {
    std::error_code ec;
    const bool toFolder =
        !o.output.empty() && (fs::is_directory(o.output, ec) || o.output.back() == '/');
    if (!o.output.empty() && !toFolder && o.images.size() > 1) {
        Error(o.output,
              "with several images, -o must name a folder (an existing one, or one "
              "ending with \"/\" to create)");
        return false;
    }
    std::map<FileKey, std::string> taken;
    for (const std::string& image : o.images) {
        std::string out =
            o.output.empty() ? ResultFileName(image)
            : toFolder ? (fs::path(o.output) / fs::path(ResultFileName(image)).filename()).string()
                       : o.output;
        if (Clashes(reads, out)) return false;
        if (auto [it, fresh] = taken.emplace(KeyOf(out), image); !fresh) {
            Error(out, "would be written for both " + it->second + " and " + image);
            return false;
        }
        outputs.push_back(std::move(out));
    }
    return true;
}

// -o DIR/: the folder is made once the run is known to be good.
bool MakeOutputFolder(const std::string& output) {
    std::error_code ec;
    if (output.empty() || output.back() != '/' || fs::is_directory(output, ec)) return true;
    if (fs::create_directories(output, ec)) return true;
    Error(output, "cannot create the folder (" + ec.message() + ")");
    return false;
}

// Every image of the run, `jobs` at a time: true when all were written (or skipped).
bool DenoiseAll(const DenoiseOptions& o, const std::vector<std::string>& outputs,
                const NoiseParams& base, const DenoiseJob& shape, const Shared& shared) {
    const int count = static_cast<int>(o.images.size());
    const int jobs = std::clamp(o.jobs, 1, std::max(count, 1));
    CProgressBar bar(shared.quiet, count);
    std::atomic<int> next{0};
    std::atomic<bool> allDone{true};
    DenoiseHooks hooks;
    hooks.progress = [&bar](const std::string& label, int percent) { bar.Show(label, percent); };
    hooks.notice = kToStderr;
    hooks.warnUnmeasured = !shared.quiet;
    const auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < count;) {
            const std::string& image = o.images[i];
            const std::string& output = outputs[i];
            bar.FileStarted(i);
            DenoiseOutcome outcome;
            try {
                if (o.skipExisting) {
                    const ExistingOutput existing = FindExistingOutput(image, output, shape.crop);
                    if (existing == ExistingOutput::Finished) {
                        if (!shared.quiet) Error(output, kExistingSkipped);
                        bar.FileEnded();
                        continue;
                    }
                    // Said even with --quiet: a file is replaced.
                    if (existing == ExistingOutput::Incomplete)
                        Error("", output + " " + kIncompleteRedone);
                }
                const auto params = std::make_unique<NoiseParams>(base);
                DenoiseJob job = shape;
                job.params = params.get();
                outcome = DenoiseFile(image, output, job, hooks);
            } catch (const std::exception& e) {
                // Decoding, conversion or writing threw on this thread.
                outcome = OutcomeOf(e, image);
            }
            bar.FileEnded();
            if (outcome.Ok()) {
                if (!shared.quiet) Print(output);
            } else {
                Error(outcome.subject, outcome.error);
                allDone = false;
            }
        }
    };
    std::vector<std::thread> others;
    for (int k = 1; k < jobs; ++k) others.emplace_back(work);
    work();
    for (std::thread& t : others) t.join();
    return allDone;
}

int RunDenoise(const Shared& shared, const SettingOptions& settingOptions, DenoiseOptions o) {
    if (!o.filesFrom.empty() && !ReadFileList(o.filesFrom, o.images)) return kExitUsage;
    if (o.images.empty()) {
        Error("", o.filesFrom.empty() ? "denoise: no IMAGE given (or --files-from LIST)"
                                      : "--files-from " + o.filesFrom + ": the list is empty");
        return kExitUsage;
    }
    InputFiles reads;
    for (const std::string& image : o.images) reads.Add(image, "an input image");
    reads.Add(o.params, "the parameter file");
    reads.Add(PresetLibraryInUse(shared.presetLibrary), "the preset library");
    if (o.filesFrom != "-") reads.Add(o.filesFrom, "the list of images");
    std::vector<std::string> outputs;
    if (!PlanOutputs(o, reads, outputs)) return kExitUsage;
    cv::Rect crop;
    if (o.cropGiven) {
        std::string error;
        if (!ParseCrop(o.crop, crop, error)) {
            Error("--crop", error);
            return kExitUsage;
        }
    }

    NoiseParams params;
    const PresetTable presets = LoadPresets(params, shared);
    const bool haveCurves = !o.params.empty();
    if (haveCurves) {
        // Read once (a pipe works); only a file of exactly the expected values is used.
        ParameterFileReading reading;
        ReadParameterFile(params, o.params, &reading);
        if (!reading.Exact()) {
            Error(o.params, reading.error.empty() ? "not a parameter file: " + reading.Describe()
                                                  : reading.Describe());
            return kExitUsage;
        }
    }
    // With a parameter file its settings are the starting point.
    DenoiseSettings settings = params.settings;
    AutoChoice automatic;
    if (!ResolveSettings(settingOptions, o.exact, haveCurves, presets, settings, automatic))
        return kExitUsage;
    if (haveCurves && automatic.on) {
        Error("--preset", std::string(kAutoPresetName) +
                              " chooses the settings from each image's measured noise; it cannot "
                              "be used with --params");
        return kExitUsage;
    }
    if (haveCurves) ApplySettingsToProfile(params, settings);
    if (!MakeOutputFolder(o.output)) return kExitUsage;

    DenoiseJob shape;
    shape.haveCurves = haveCurves;
    shape.settings = settings;
    shape.threads = ThreadsPerJob(WorkerCount(o.threads), o.jobs);
    shape.layout = RunLayout(o.layout, o.exact, shape.threads);
    shape.crop = o.cropGiven ? &crop : nullptr;
    shape.quality = o.quality;
    shape.automatic = automatic;
    shape.guidedChroma = StageOn(Ask(o.guidedChroma, o.noGuidedChroma), o.exact);
    shape.darkBias = StageOn(Ask(o.darkBias, o.noDarkBias), o.exact);
    return DenoiseAll(o, outputs, params, shape, shared) ? kExitOk : kExitInputFailed;
}

int RunPresets(const Shared& shared) {
    NoiseParams params;
    const PresetTable t = LoadPresets(params, shared);
    // Names in the user's language; --preset takes either.
    const bool english = !LocaleAsksForChinese();
    for (int i = 0; i < t.presetCount; ++i) {
        std::string line = std::to_string(i) + '\t' + t.PresetDisplayName(i, english) + '\t';
        for (int k = 0; k < kSettingCount; ++k) {
            if (k) line += ' ';
            line += std::to_string(t.presetValues[i][k]);
        }
        Print(line);
    }
    return kExitOk;
}

void AddSettingOptions(CLI::App& command, SettingOptions& options) {
    command.add_option("--preset", options.preset,
                       "Start from a preset, by index or name (see 'presets'); Auto chooses "
                       "the settings per image");
    command
        .add_option(
            "--set", options.sets,
            "Settings by name, e.g. lumaAmount=90,detailBoost=20 (each 0..100): lumaAmount, "
            "chromaAmount, overallStrength, shadowStrength, highlightStrength, residueRemoval, "
            "detailBoost, or the program's names: Luminance, Color, Overall, Shadows, "
            "Highlights, \"Remove residue\", \"Enhance detail\" (any case, spaces optional)")
        ->allow_extra_args(false);
}

}  // namespace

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
    bool estimateExact = false;
    CLI::App* estimate = app.add_subcommand(
        "estimate",
        "Measure an image's noise and write the 1052-number parameter file for batch runs");
    estimate->add_option("IMAGE", estimateImage, "Image to measure")->required();
    estimate->add_option("-o,--output", estimateOutput,
                         "Parameter file (default: IMAGE's name + _params.txt)");
    AddSettingOptions(*estimate, settingOptions);
    // The measurement is the same on every machine already; the flag keeps scripts that pass
    // it to both commands working.
    estimate->add_flag("--exact", estimateExact,
                       "The program's settings: the first preset unless --preset says otherwise "
                       "(default: Auto, as denoise)");

    DenoiseOptions denoiseOptions;
    CLI::App* denoise =
        app.add_subcommand("denoise", "Denoise images and save them with their metadata");
    denoise->add_option("IMAGE", denoiseOptions.images, "Images to denoise");
    denoise
        ->add_option("--files-from", denoiseOptions.filesFrom,
                     "Also denoise the images listed in LIST, one a line ('-': standard input)")
        ->type_name("LIST");
    denoise->add_option("-o,--output", denoiseOptions.output,
                        "Output file, or a folder: an existing one, or one to create when the "
                        "name ends with '/' (default: IMAGE with _rst before the extension)");
    denoise->add_flag("--skip-existing", denoiseOptions.skipExisting,
                      "Leave an image alone when its output is a finished result (to resume a "
                      "run); an incomplete one is written again");
    denoise
        ->add_option("--params", denoiseOptions.params,
                     "Parameter file to use instead of estimating")
        ->check(CLI::ExistingFile);
    denoise
        ->add_option("--threads", denoiseOptions.threads,
                     "Worker threads, 1..32 (default: processor count); they set the speed, "
                     "never the pixels")
        ->check(CLI::Range(1, kMaxWorkers));
    denoise
        ->add_option("--jobs", denoiseOptions.jobs,
                     "Images denoised at once, 1..32 (default 1); each gets the threads divided "
                     "by N, at least 1")
        ->check(CLI::Range(1, kMaxWorkers));
    CLI::Option* layout =
        denoise
            ->add_option("--layout", denoiseOptions.layout,
                         "Cut the image into the strips the program uses on N threads, 1..32, "
                         "to reproduce its result from an N-processor machine (default: strips "
                         "that follow the image's size alone)")
            ->type_name("N")
            ->check(CLI::Range(1, kMaxWorkers));
    denoise
        ->add_flag("--exact", denoiseOptions.exact,
                   "The program's engine and defaults exactly: the first preset unless --preset "
                   "or --params say otherwise, no stages, strips that follow the thread count: "
                   "the program's result on that many threads (default: Auto and both stages)")
        ->excludes(layout);
    denoise
        ->add_option("--quality", denoiseOptions.quality,
                     "JPEG, WebP and AVIF quality 0..100 (default 100)")
        ->check(CLI::Range(0, 100));
    CLI::Option* crop = denoise->add_option(
        "--crop", denoiseOptions.crop,
        "Write only the region X,Y,W,H, pixel for pixel as the whole image would get it");
    const auto addStage = [&](const char* on, const char* off, bool& onFlag, bool& offFlag,
                              const std::string& what) {
        CLI::Option* yes =
            denoise->add_flag(on, onFlag, "After the filter, " + what + " (on unless --exact)");
        denoise->add_flag(off, offFlag, "Leave that stage out")->excludes(yes);
    };
    addStage("--guided-chroma", "--no-guided-chroma", denoiseOptions.guidedChroma,
             denoiseOptions.noGuidedChroma,
             "take the colour again from the input along the filtered image's structure "
             "(fine coloured detail back, colour blotches away)");
    addStage("--dark-bias", "--no-dark-bias", denoiseOptions.darkBias, denoiseOptions.noDarkBias,
             "take out the brightening that noise clipped at black leaves in the darkest tones "
             "(night skies, deep shadows)");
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
            return RunEstimate(shared, settingOptions, estimateExact, estimateImage,
                               estimateOutput);
        } catch (const std::exception& e) {
            const DenoiseOutcome outcome = OutcomeOf(e, estimateImage);
            Error(outcome.subject, outcome.error);
            return kExitInputFailed;
        }
    }
    if (denoise->parsed()) return RunDenoise(shared, settingOptions, denoiseOptions);
    if (presets->parsed()) return RunPresets(shared);
    return kExitUsage;
}

}  // namespace veltane
