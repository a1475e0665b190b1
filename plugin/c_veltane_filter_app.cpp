// SPDX-License-Identifier: GPL-3.0-or-later
// The filter plug-in's selectors: parameter handle, host exchange, estimation, preview, filtering.
#include "plugin/c_veltane_filter_app.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <QApplication>
#include <QMessageBox>
#include <opencv2/imgproc.hpp>

#include "dialogs/preview_dialog.h"
#include "dialogs/interface_language.h"
#include "engine/c_estimator.h"
#include "engine/processor_count.h"
#include "engine/noise_params.h"
#include "store/preset_library.h"
#include "engine/printable_text.h"
#include "engine/stages.h"
#include "engine/whole_image_filter.h"
#include "pipeline/run.h"
#include "plugin/c_about_dlg.h"
#include "plugin/display_probe.h"

namespace veltane {

using namespace host;

namespace {

// The host has no status line for it: a library left alone is said on stderr.
void ReportPresetProblem(const PresetLibrary& presets) {
    if (!presets.Problem().empty())
        std::fprintf(stderr, "Veltane: %s\n", PrintableText(presets.Problem()).c_str());
}

// The byte kept in the parameter handle. It carries no setting: every run starts from
// the first preset.
uint8_t g_parameterByte = 0;

// The host's Qt application when it has one, else one made for this call and removed after.
class QtApplicationScope {
public:
    QtApplicationScope() {
        if (QCoreApplication* existing = QCoreApplication::instance()) {
            if (!qobject_cast<QApplication*>(existing))
                throw TextError{"the host's Qt application can't show windows!"};
            SetUpUiLanguage();
            return;
        }
        if (!DisplayReachable()) throw TextError{"no display to show the dialog on!"};
        static int argc = 1;
        static char name[] = "VeltaneFilter";
        static char* argv[] = {name, nullptr};
        m_owned = std::make_unique<QApplication>(argc, argv);
        SetUpUiLanguage();
    }
    ~QtApplicationScope() {
        // Deferred deletions of this call's windows must run while the application exists.
        if (m_owned) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QtApplicationScope(const QtApplicationScope&) = delete;
    QtApplicationScope& operator=(const QtApplicationScope&) = delete;

private:
    std::unique_ptr<QApplication> m_owned;
};

// The host's input and output return to its RGB order on every way out of Start, once the
// workers that read and write them have stopped.
class HostOrderGuard {
public:
    HostOrderGuard(cv::Mat& source, cv::Mat& destination)
        : m_source(source), m_destination(destination) {
        SwapRedBlue(m_source);
    }
    ~HostOrderGuard() {
        SwapRedBlue(m_source);
        SwapRedBlue(m_destination);
    }
    HostOrderGuard(const HostOrderGuard&) = delete;
    HostOrderGuard& operator=(const HostOrderGuard&) = delete;

private:
    cv::Mat& m_source;
    cv::Mat& m_destination;
};

void PumpEvents() { QCoreApplication::processEvents(); }

// The stages a record carries: none before version 2.
Stages StagesOf(const RunSettings& s) {
    if (s.version < 2) return {};
    return {s.guidedChroma != 0, s.darkBias != 0};
}

// What a run that succeeded tells the host: its settings, and its stages where the record has
// room for them.
void ReportRun(const NoiseParams& params, const Stages& stages, RunSettings& s) {
    std::copy_n(params.settings.value.begin(), runSettingCount, s.settings);
    if (s.version < 2) return;
    s.guidedChroma = stages.guidedChroma;
    s.darkBias = stages.darkBias;
}

// The stages on the engine's whole result `destination` of `source`; the host gets no result
// when memory runs out part way.
void FinishWithStages(const cv::Mat& source, cv::Mat& destination, const Stages& stages,
                      const StageFigures& figures, int threads) {
    if (!stages.Any()) return;
    try {
        ApplyStages(source, destination, stages, figures, threads);
    } catch (const std::exception&) {
        throw NumericError{memFullErr};
    }
}

}  // namespace

CVeltaneFilterApp::CVeltaneFilterApp(PluginOptions options) : m_options(std::move(options)) {}

void CVeltaneFilterApp::PluginMain(int16_t selector, void* record, intptr_t* data,
                                   int16_t* result) {
    m_record = selector == filterSelectorAbout ? nullptr : static_cast<FilterRecord*>(record);
    m_data = data;
    int16_t ignored = 0;
    if (!result) result = &ignored;
    try {
        if (selector != filterSelectorAbout && !m_record) throw NumericError{-1};
        switch (selector) {
            case filterSelectorAbout:
                About();
                break;
            case filterSelectorParameters:
                Parameters();
                break;
            case filterSelectorPrepare:
                Prepare();
                break;
            case filterSelectorStart:
                Start();
                break;
            case filterSelectorContinue:
                Continue();
                break;
            default:
                break;  // Finish and unknown selectors have nothing to do
        }
        if (selector != filterSelectorAbout) UnlockParameterHandle();
    } catch (const TextError& e) {
        ReportText(e.text, result);
    } catch (const NumericError& e) {
        *result = e.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VeltaneFilter: %s\n", e.what());
        *result = -1;
    } catch (...) {
        *result = -1;
    }
    m_record = nullptr;
    m_data = nullptr;
}

void CVeltaneFilterApp::ReportText(const std::string& text, int16_t* result) {
    std::fprintf(stderr, "%s\n", text.c_str());
    if (m_record && m_record->errorString && text.size() < 256) {
        unsigned char* s = *m_record->errorString;
        s[0] = static_cast<unsigned char>(text.size());
        std::memcpy(s + 1, text.data(), text.size());
    }
    *result = errReportString;
}

void CVeltaneFilterApp::UnlockParameterHandle() {
    if (!m_data || *m_data == 0) return;
    if (m_record->handleProcs && m_record->handleProcs->unlockProc)
        m_record->handleProcs->unlockProc(reinterpret_cast<Handle>(*m_data));
}

void CVeltaneFilterApp::About() {
    QtApplicationScope app;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("VeltaneFilter"), QStringLiteral("About!"),
                    QMessageBox::Ok);
    box.exec();
}

void CVeltaneFilterApp::Parameters() {
    if (!m_data || *m_data != 0) return;
    HandleProcs* procs = m_record->handleProcs;
    Handle h = procs && procs->newProc ? procs->newProc(4) : nullptr;
    if (!h) throw TextError{"No handle created in CMFCPlugInApp::Parameters"};
    char* p = procs->lockProc ? procs->lockProc(h, 1) : nullptr;
    if (!p) {
        if (procs->disposeProc) procs->disposeProc(h);
        throw TextError{"No pointer to data in CMFCPlugInApp::Parameters"};
    }
    *m_data = reinterpret_cast<intptr_t>(h);
    p[0] = static_cast<char>(g_parameterByte);
}

void CVeltaneFilterApp::Prepare() {
    // A host that skipped Parameters has no handle to read; the byte carries no setting.
    if (!m_data || *m_data == 0) return;
    HandleProcs* procs = m_record->handleProcs;
    char* p =
        procs && procs->lockProc ? procs->lockProc(reinterpret_cast<Handle>(*m_data), 1) : nullptr;
    if (!p) throw TextError{"No pointer to data in CMFCPlugInApp::Prepare"};
    g_parameterByte = static_cast<uint8_t>(p[0]);
}

void CVeltaneFilterApp::Continue() {
    m_record->inRect = VRect{0, 0, 0, 0};
    m_record->outRect = VRect{0, 0, 0, 0};
    m_record->maskRect = VRect{0, 0, 0, 0};
}

// Asks for the whole filter area in one piece; refuses data that does not fit packed
// 8-bit RGB headers before any buffer is touched.
cv::Size CVeltaneFilterApp::RequestWholeArea() {
    FilterRecord& r = *m_record;
    const int64_t w = int64_t(r.filterRect.right) - r.filterRect.left;
    const int64_t h = int64_t(r.filterRect.bottom) - r.filterRect.top;
    if (r.planes != 3 || (r.depth != 8 && r.depth != 0))
        throw TextError{"only 8-bit RGB images can be filtered!"};
    if (w <= 0 || h <= 0 || w > INT32_MAX / 3) throw TextError{"the filter area is empty!"};

    r.inRect = r.filterRect;
    r.outRect = r.inRect;
    r.maskRect = r.outRect;
    r.inLoPlane = r.outLoPlane = 0;
    r.outHiPlane = static_cast<int16_t>(r.planes - 1);
    r.inHiPlane = r.outHiPlane;
    r.maskRate = r.inputRate;
    r.inputPadding = r.outputPadding = r.maskPadding = 255;

    if (!r.advanceState || r.advanceState() != noErr) throw TextError{"advanceState no go!"};
    if (!r.inData || !r.outData) throw TextError{"can't read input data!"};
    if (r.inRowBytes != 3 * w || r.outRowBytes != 3 * w)
        throw TextError{"only packed image rows can be filtered!"};
    return cv::Size(int(w), int(h));
}

void CVeltaneFilterApp::Start() {
    const cv::Size area = RequestWholeArea();
    const int W = area.width, H = area.height;
    FilterRecord& r = *m_record;
    cv::Mat source(H, W, CV_8UC3, r.inData, std::size_t(3) * W);
    cv::Mat destination(H, W, CV_8UC3, r.outData, std::size_t(3) * W);
    cv::Mat scratch(H, W, CV_8UC3, r.outData, std::size_t(3) * W);
    RunSettings* wanted = r.runSettings;
    if (wanted) CheckRunSettings(*wanted);
    if (wanted && !wanted->showDialog) return FilterWithoutDialog(source, destination, *wanted);

    QtApplicationScope app;
    HostOrderGuard hostOrder(source, destination);

    CWholeImageFilter whole(true);
    whole.threadCount = PluginThreadCount(m_options.processorCount);
    bool started = false;
    bool refused = false;                // nothing started: the dialog must still see its 100
    const NoiseParams* block = nullptr;  // the dialog's, once it exists
    WholeImageRun run;
    run.start = [&] {
        started = true;
        refused = !whole.FilterWholeImage(source, block, &destination);
    };
    run.progress = [&] {
        const int percent = !started ? -1 : refused ? 100 : whole.OverallProgress();
        if (percent >= 0) ReportProgress(percent);
        return percent;
    };
    run.threadCount = whole.threadCount;

    CNoiseSpec dialog(PluginPresetLibraryPath(), source, run);
    block = &dialog.params;
    ReportPresetProblem(dialog.presets);
    auto* about = new plugin::CAboutDlg;
    dialog.AddPage(about, about->windowTitle());

    const uchar* hostScratch = scratch.data;
    if (!EstimateNoise(source, whole.threadCount, dialog.params, scratch, &dialog.profileMeasured)
             .Ok())
        throw NumericError{memFullErr};
    CV_Assert(scratch.data == hostScratch);  // converted into the host's buffer, not a copy

    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (m_options.afterDialog) m_options.afterDialog(whole);
    whole.StopAll(PumpEvents);
    if (!accepted) throw NumericError{userCanceledErr};
    // Never hand the host a partly filtered image as a result.
    if (started && (refused || whole.FilterFailed())) throw NumericError{memFullErr};
    // The figures the preview showed the stages with, measured when the dialog opened.
    if (started)
        FinishWithStages(source, destination, dialog.stages, dialog.figures, whole.threadCount);
    if (wanted) ReportRun(dialog.params, dialog.stages, *wanted);
}

void CVeltaneFilterApp::CheckRunSettings(const RunSettings& wanted) const {
    static_assert(runSettingCount == kSettingCount);
    if (wanted.version < runSettingsFirstVersion || wanted.version > runSettingsVersion)
        throw TextError{"unknown run settings version!"};
    if (wanted.showDialog) return;  // the dialog starts from the first preset
    for (int32_t value : wanted.settings)
        if (value != keepPresetValue && value != autoValue && (value < 0 || value > 100))
            throw TextError{"a setting is outside 0..100!"};
    if (wanted.version >= 2 && (wanted.guidedChroma > 1 || wanted.darkBias > 1))
        throw TextError{"a stage is neither 0 nor 1!"};
}

// The host's settings instead of the dialog: the run every shell runs, from the first preset,
// written into the host's buffer, with no window.
void CVeltaneFilterApp::FilterWithoutDialog(cv::Mat& source, cv::Mat& destination,
                                            RunSettings& wanted) {
    PresetLibrary presets;  // read only: no preset changes without the dialog
    presets.Load(PluginPresetLibraryPath());
    ReportPresetProblem(presets);
    HostOrderGuard hostOrder(source, destination);

    NoiseParams params;
    DenoiseJob job;
    job.params = &params;
    job.threads = PluginThreadCount(m_options.processorCount);
    job.layout = RunLayout(0, true, job.threads);
    job.destination = &destination;
    const Stages stages = StagesOf(wanted);
    job.guidedChroma = stages.guidedChroma;
    job.darkBias = stages.darkBias;
    // A value, or the first preset's; Auto's where a setting asks for it, the rest on top.
    const int* first = presets.Table().presetValues[0];
    for (int i = 0; i < kSettingCount; ++i) {
        const int32_t value = wanted.settings[i];
        job.settings[i] = value == keepPresetValue || value == autoValue ? first[i] : value;
        if (value == autoValue) job.automatic.on = true;
    }
    if (job.automatic.on)
        for (int i = 0; i < kSettingCount; ++i)
            if (wanted.settings[i] != autoValue)
                job.automatic.values.push_back({i, job.settings[i]});

    DenoiseHooks hooks;
    hooks.progress = [this](const std::string& label, int percent) {
        if (IsFilteringLabel(label)) ReportProgress(percent);
    };
    const auto stopAsked = [this] { return m_record->abortProc && m_record->abortProc(); };
    hooks.stop = stopAsked;
    hooks.warnUnmeasured = false;
    cv::Mat result;
    const DenoiseOutcome outcome = Run(source, {}, job, hooks, result);
    // Asked once more when it has finished: a host that stopped the run gets a stop, even when
    // the last piece finished in the meantime.
    if (outcome.status == DenoiseStatus::Stopped || stopAsked())
        throw NumericError{userCanceledErr};
    if (outcome.status == DenoiseStatus::NoMemory) throw NumericError{memFullErr};
    if (!outcome.Ok()) throw TextError{"the area cannot be filtered!"};
    CV_Assert(result.data == destination.data);  // the host's buffer, not a copy
    ReportRun(params, stages, wanted);
}

void CVeltaneFilterApp::ReportProgress(int percent) {
    if (m_record->runSettings && m_record->progressProc) m_record->progressProc(percent, 100);
}

int PluginThreadCount(int processorCount) { return WorkerCount(processorCount); }

void SwapRedBlue(cv::Mat& image) {
    CV_Assert(image.type() == CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        uchar* p = image.ptr<uchar>(y);
        for (uchar* e = p + 3 * std::size_t(image.cols); p < e; p += 3) std::swap(p[0], p[2]);
    }
}

std::string PluginPresetLibraryPath() {
    // The host's folder when writable, as for the program; the same rule everywhere.
    return PresetLibraryPath(PresetLibraryUse::ReadWrite);
}

}  // namespace veltane
