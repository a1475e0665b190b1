// SPDX-License-Identifier: GPL-3.0-or-later
// One image denoised as veltane-cli does it, shared by the CLI and the Python module.
#include "pipeline/denoise_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <opencv2/imgproc.hpp>

#include "engine/auto_settings.h"
#include "pipeline/run_settings.h"
#include "store/file_writer.h"
#include "store/preset_library.h"
#include "engine/processor_count.h"
#include "store/preset_file.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

// A file's load or save failure: an allocation that failed stays NoMemory with its text; every
// other kind fails that file as `status`.
DenoiseOutcome FromFile(DenoiseStatus status, const std::string& path, Failure why) {
    if (why.kind == FailureKind::NoMemory) status = DenoiseStatus::NoMemory;
    return {status, path, std::move(why.text), why.errnoValue};
}

// giflib decodes the first frame without reading on, so a GIF cut after it loads: its blocks
// are walked to the trailer.
bool GifReachesTrailer(const std::string& b) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    const auto table = [&](unsigned flags) {
        return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0u;
    };
    if (b.size() < 13) return false;
    std::size_t i = 13 + table(at(10));
    const auto skipSubBlocks = [&] {
        while (i < b.size() && at(i) != 0) i += 1 + at(i);
        return i++ < b.size();
    };
    while (i < b.size()) {
        if (at(i) == 0x3B) return true;
        if (at(i) == 0x21) {
            i += 2;
        } else if (at(i) == 0x2C && i + 10 < b.size()) {
            i += 11 + table(at(i + 9));  // the descriptor, its palette, the LZW code size
        } else {
            return false;
        }
        if (!skipSubBlocks()) return false;
    }
    return false;
}

// Every decoder of imageio refuses a file cut short, but for a GIF cut after its first frame.
bool CompleteImageOfSize(const std::string& path, cv::Size size) {
    ImageMetadata metadata;
    cv::Mat image;
    if (!LoadImageFile(metadata, image, path) || image.size() != size) return false;
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    if (!in.read(magic, 4) || std::string_view(magic, 4) != "GIF8") return bool(in);
    std::string bytes, error;
    return ReadBoundedFile(path, std::size_t{1} << 31, ReadableKinds::RegularOnly, bytes, error) &&
           GifReachesTrailer(bytes);
}

}  // namespace

std::string PresetLibraryInUse(const std::string& given) {
    return given.empty() ? PresetLibraryPath(PresetLibraryUse::ReadOnly) : given;
}

PresetTable LoadPresets(const std::string& givenLibrary, const MessageSink& sink) {
    PresetTable presets;
    presets.LoadBuiltIns();
    const std::string library = PresetLibraryInUse(givenLibrary);
    if (std::string why; !library.empty() && !ReadPresetFile(presets, library, &why) && sink)
        sink(library, "cannot read the preset library (" + why + "); using the built-in presets");
    return presets;
}

SettingChoice DefaultSettingChoice(SettingChoice choice, bool exact, bool haveCurves) {
    if (!exact && !haveCurves && choice.preset.empty()) choice.preset = kAutoPresetName;
    return choice;
}

bool StageOn(StageAsk ask, bool exact) {
    return ask == StageAsk::Default ? !exact : ask == StageAsk::On;
}

bool ResolveSettings(const SettingChoice& choice, const PresetTable& presets,
                     DenoiseSettings& settings, std::string& option, std::string& error,
                     AutoChoice* automatic) {
    if (!choice.preset.empty()) {
        const int index = FindPreset(presets, choice.preset, error);
        if (index < 0 && automatic && IsAutoPresetName(choice.preset)) {
            error.clear();
            automatic->on = true;
            automatic->sets = choice.sets;
        } else if (index < 0) {
            option = "--preset";
            return false;
        } else {
            for (int i = 0; i < kSettingCount; ++i) settings[i] = presets.presetValues[index][i];
        }
    }
    for (const std::string& text : choice.sets) {
        if (!ApplySettingList(text, settings, error)) {
            option = "--set";
            return false;
        }
    }
    return true;
}

void ApplySettingsToProfile(NoiseParams& profile, const DenoiseSettings& settings) {
    bool curvesChange = false;
    for (int i = overallStrength; i <= residueRemoval; ++i)
        curvesChange |= settings[i] != profile.settings[i];
    profile.settings = settings;
    if (curvesChange) profile.BuildBandCurves();
}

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

std::string InputFiles::Clash(const std::string& output) const {
    const FileKey key = KeyOf(output);
    if (!key.replaced) return {};
    for (const auto& [file, what] : m_files)
        if (file == key) return what;
    return {};
}

ExistingOutput FindExistingOutput(const std::string& input, const std::string& output,
                                  const cv::Rect* crop) {
    // A device or a pipe is written through, never kept; a dangling link is written through too.
    if (struct stat st; ::stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return ExistingOutput::None;
    ImageMetadata metadata;
    cv::Mat source;
    if (!LoadImageFile(metadata, source, input)) return ExistingOutput::None;
    cv::Size size = source.size();
    if (crop) {
        if (crop->x > size.width - crop->width || crop->y > size.height - crop->height)
            return ExistingOutput::None;  // the run reports the rectangle
        size = crop->size();
    }
    source.release();
    return CompleteImageOfSize(output, size) ? ExistingOutput::Finished
                                             : ExistingOutput::Incomplete;
}

DenoiseOutcome Run(const RunImage& image, const std::string& name, const DenoiseJob& job,
                   const DenoiseHooks& hooks, cv::Mat& filtered) {
    return Run(image.bgr, name, job, hooks, filtered);
}

DenoiseOutcome RunRegion(const RunImage& image, const std::string& name, const DenoiseJob& job,
                         const cv::Rect& rect, const DenoiseHooks& hooks, cv::Mat& filtered) {
    return RunRegion(image.bgr, name, job, rect, hooks, filtered);
}

DenoiseOutcome DenoiseFile(const std::string& input, const std::string& output,
                           const DenoiseJob& job, const DenoiseHooks& hooks) {
    RunImage loaded;
    Failure why;
    std::vector<std::string> notices;
    if (!LoadRunImage(input, loaded, &why, &notices))
        return FromFile(DenoiseStatus::InputFailed, input, std::move(why));
    if (hooks.notice)
        for (const std::string& notice : notices) hooks.notice(input, notice);
    cv::Mat filtered;
    // A JPEG is encoded while the rows below are still being filtered.
    ImageFileStream save(output, job.quality);
    DenoiseHooks hooksHere = hooks;
    if (!job.crop)
        hooksHere.rowsDone = [&](const cv::Mat& result, int rows) { save.Advance(result, rows); };
    DenoiseJob own = job;
    own.overwriteImage = true;  // nothing reads the loaded pixels after the engine
    DenoiseOutcome outcome = Run(loaded, input, own, hooksHere, filtered);
    if (!outcome.Ok()) return outcome;
    if (hooks.stop && hooks.stop()) return StoppedOutcome(input);
    // The region of a 16-bit file gets the same correction as the whole image would.
    const RunImage part = job.crop ? loaded.Region(*job.crop) : RunImage{};
    std::vector<std::string> warnings;
    if (!SaveRunResult(job.crop ? part : loaded, filtered, output, job.quality, warnings, &why,
                       &save))
        return FromFile(DenoiseStatus::OutputFailed, output, std::move(why));
    if (hooks.notice)
        for (const std::string& warning : warnings) hooks.notice(output, warning);
    return {};
}

}  // namespace veltane
