// SPDX-License-Identifier: GPL-3.0-or-later
// The document: open, estimate, preview, filter, finish; every image release stops the
// workers first.
#include "app/c_veltane_doc.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>

#include <QApplication>
#include <QFile>
#include <QUndoCommand>
#include <QWidget>
#include <opencv2/imgproc.hpp>

#include "app/c_sys_config.h"
#include "dialogs/local_path.h"
#include "engine/printable_text.h"
#include "engine/stages.h"
#include "imageio/image_file.h"
#include "store/parameter_file.h"

namespace veltane {

namespace {

// StopWorker's wait keeps painting and timers alive, but no user input: a file opened from
// inside the wait would be released by the wait's caller.
void PumpWhileWaiting() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

std::string LocalPath(const QString& path) { return EncodeLocalPath(path); }

const char* const kNoMemoryText =
    QT_TRANSLATE_NOOP("veltane::CVeltaneDoc", "内存不足，无法完成降噪，原图保持不变");

// One step of the history: the document before and after. Pushing it does not redo it: the
// change has already been made.
class CImageStep : public QUndoCommand {
public:
    CImageStep(CVeltaneDoc& doc, DocImages was, DocImages is)
        : document(doc), before(std::move(was)), after(std::move(is)) {}
    void undo() override { document.RestoreImages(before); }
    void redo() override {
        if (pushed) {
            pushed = false;
            return;
        }
        document.RestoreImages(after);
    }

    CVeltaneDoc& document;
    const DocImages before;
    const DocImages after;

private:
    bool pushed = true;
};

// The buffers of an image by their start, with their size: views of one buffer count once.
void AddBuffer(std::map<const uchar*, qint64>& buffers, const cv::Mat& image) {
    if (!image.empty()) buffers[image.datastart] = image.dataend - image.datastart;
}

}  // namespace

CVeltaneDoc::CVeltaneDoc(QObject* parent)
    : QObject(parent), imageInfo(std::make_unique<ImageMetadata>()) {
    qRegisterMetaType<DocState>("veltane::DocState");
    // Workers end on their own threads: the news is posted here, and a replaced run's is dropped.
    const auto postIfCurrent = [this](unsigned (CWholeImageFilter::*current)() const,
                                      void (CVeltaneDoc::*ended)()) {
        return [this, current, ended](unsigned run) {
            QMetaObject::invokeMethod(
                this,
                [this, run, current, ended] {
                    if (run == (workers.*current)()) emit(this->*ended)();
                },
                Qt::QueuedConnection);
        };
    };
    workers.onEstimateEnded =
        postIfCurrent(&CWholeImageFilter::EstimateRun, &CVeltaneDoc::estimateEnded);
    workers.onFilterEnded = postIfCurrent(&CWholeImageFilter::FilterRun, &CVeltaneDoc::filterEnded);
}

CVeltaneDoc::~CVeltaneDoc() { ReleaseAll(); }

cv::Mat& CVeltaneDoc::currentImage() {
    if (IsBusy() && !taskInput.empty()) return taskInput;
    return (state >= DocState::Done && showResult == 1) ? resultImage : sourceImage;
}

const cv::Mat& CVeltaneDoc::CurrentImage() const {
    if (IsBusy() && !taskInput.empty()) return taskInput;
    return (state >= DocState::Done && showResult == 1) ? resultImage : sourceImage;
}

void CVeltaneDoc::SetState(DocState value) {
    state = value;
    emit docStateChanged(value);
}

void CVeltaneDoc::StopWorkers() {
    workers.StopAll(PumpWhileWaiting);
    runStop = true;
    ++runNumber;  // its news, if already posted, is no longer current
    JoinRun();
    runResult.release();
    runOutcome = DenoiseOutcome();
}

void CVeltaneDoc::StartRun(const DenoiseJob& job) {
    JoinRun();
    runStop = false;
    runEnded = false;
    runPercent = 0;
    const unsigned number = ++runNumber;
    RunImage input;
    input.bgr = taskInput;
    const std::string name = LocalPath(pathName);
    const auto run = [this, job, input, name, number] {
        DenoiseHooks hooks;
        hooks.progress = [this](const std::string&, int percent) { runPercent = percent; };
        hooks.stop = [this] { return runStop.load(); };
        hooks.warnUnmeasured = false;
        cv::Mat result;
        DenoiseOutcome outcome;
        try {
            outcome = Run(input, name, job, hooks, result);
        } catch (const std::exception& e) {
            outcome = OutcomeOf(e, name);
        }
        runOutcome = std::move(outcome);
        runResult = result;
        runEnded = true;
        QMetaObject::invokeMethod(
            this,
            [this, number] {
                if (number == runNumber) emit filterEnded();
            },
            Qt::QueuedConnection);
    };
    try {
        runThread = std::thread(run);
    } catch (...) {
        runEnded = true;  // no thread, so no run to wait for
        throw;
    }
}

void CVeltaneDoc::JoinRun() {
    if (runThread.joinable()) runThread.join();
}

bool CVeltaneDoc::WaitForRun(std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!runEnded.load()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void CVeltaneDoc::ReleaseAll() {
    SetState(DocState::Empty);
    StopWorkers();
    undoStack.clear();
    sourceImage.release();
    resultImage.release();
    deepImage.release();
    alphaImage.release();
    taskInput.release();
    beforeTask = DocImages();
    showResult = 0;
    fromEstimation = false;
    emit imageReleased();  // the frame closes this image's windows
}

int CVeltaneDoc::ThreadCountFromSettings() const {
    if (!settings) return 1;
    return std::min(settings->coreNumber, kMaxWorkers);
}

bool CVeltaneDoc::ReadImageFile(const QString& path, LoadedImage& image, std::string* reason) {
    Failure why;
    image.path = path;
    image.notices.clear();
    // As veltane-cli reads it: the 8-bit colour the program shows and filters, with the file's
    // 16 bits and alpha kept beside it for the save.
    RunImage& run = image.run;
    if (!LoadRunImage(LocalPath(path), run, &why, &image.notices)) {
        if (reason) *reason = why.text.empty() ? "cannot read the file" : why.text;
        return false;
    }
    // Shown, processed and saved as a viewer shows it: the pixels are turned once, here,
    // and the record says so, so that a save is never turned a second time.
    try {
        if (const int orientation = ImageOrientation(run.metadata); orientation != 1) {
            run.bgr = Upright(run.bgr, orientation);
            if (!run.deep.empty()) run.deep = Upright(run.deep, orientation);
            if (!run.alpha.empty()) run.alpha = Upright(run.alpha, orientation);
            MarkOrientationApplied(run.metadata);
        }
    } catch (const std::exception&) {
        if (reason) *reason = "not enough memory to turn the image upright";
        return false;
    }
    return true;
}

bool CVeltaneDoc::OnOpenDocument(const QString& path) {
    LoadedImage image;
    if (!ReadImageFile(path, image, &openError)) return false;
    TakeImage(std::move(image));
    return true;
}

void CVeltaneDoc::TakeImage(LoadedImage image) {
    ReleaseAll();
    *imageInfo = image.run.metadata;
    sourceImage = image.run.bgr;
    deepImage = image.run.deep;
    alphaImage = image.run.alpha;
    SetState(DocState::Loaded);

    QWidget* active = QApplication::activeWindow();
    profile = NoiseParams();
    stageFigures = StageFigures();
    figuresMeasured = false;
    emit imageOpened();  // the frame makes this image's windows
    SetState(DocState::Ready);
    if (active) active->activateWindow();

    threadCount = ThreadCountFromSettings();
    pathName = image.path;
    // What the file held that the program leaves out is said once, in place of the core count.
    QString said;
    if (!deepImage.empty()) said = tr("16 位保留");
    if (!alphaImage.empty() || deepImage.channels() == 4)
        said += (said.isEmpty() ? "" : "; ") + tr("透明度保留");
    for (const std::string& notice : image.notices)
        said += (said.isEmpty() ? "" : "; ") + QString::fromStdString(notice);
    if (!IsBusy()) emit statusText(said.isEmpty() ? tr("CPU可用核心数:%1").arg(threadCount) : said);
    emit viewsUpdate();
}

void CVeltaneDoc::ReopenCommand() {
    OnOpenDocument(QString(pathName));
    emit viewsUpdate();
}

void CVeltaneDoc::CloseCommand() {
    ReleaseAll();
    pathName.clear();
    emit viewsUpdate();
}

void CVeltaneDoc::OpenPreview() {
    if (PreparePreview()) emit previewWanted(true);
}

void CVeltaneDoc::FinishEstimation() {
    if (state != DocState::Estimating) return;
    // On the image the profile was measured on, with the profile: the preview and the whole run
    // read the same figures.
    if (!workers.estimator.failed.load()) {
        stageFigures = MeasureEveryStage(sourceImage, profile, ThreadCountFromSettings());
        figuresMeasured = true;
    }
    if (!PreparePreview()) return;
    emit previewWanted(false);
}

StageFigures CVeltaneDoc::Figures(const NoiseParams& params) const {
    return figuresMeasured ? stageFigures : PreviewSource::Figures(params);
}

void CVeltaneDoc::BeginTask(DocState task) {
    beforeTask = Images();
    taskInput = CurrentImage();
    // A buffer of its own: the history may hold the one resultImage had.
    resultImage = cv::Mat();
    showResult = 0;
    SetState(task);
}

void CVeltaneDoc::EndTask() {
    resultImage = beforeTask.result;
    showResult = beforeTask.showResult;
    taskInput.release();
    SetState(beforeTask.state);
}

bool CVeltaneDoc::PreparePreview() {
    // The dialog answers before anything changes: the document stays as it is until OK.
    if (state == DocState::Estimating)
        EndTask();
    else
        SetState(state);
    emit viewsUpdate();
    if (fromEstimation && workers.estimator.failed.load()) {
        fromEstimation = false;
        emit statusText(tr(kNoMemoryText));
        return false;
    }
    if (fromEstimation && !workers.estimator.measured)
        emit statusText(tr("图像太小，无法测量噪声，已使用默认噪声配置"));
    fromEstimation = false;
    return true;
}

void CVeltaneDoc::DenoiseCommand() {
    if (sourceImage.empty() || IsBusy()) return;
    if (profile.curvesReady) {
        OpenPreview();
        return;
    }
    StartEstimation();
}

void CVeltaneDoc::StartEstimation() {
    // The profile is the photo's own noise, measured on the source whatever is shown.
    fromEstimation = true;
    BeginTask(DocState::Estimating);
    workers.StartNoiseEstimate(sourceImage, &profile);  // row by row: no second whole image
}

void CVeltaneDoc::DenoiseFull() {
    threadCount = ThreadCountFromSettings();
    if (sourceImage.empty() || IsBusy()) return;
    const int threads = std::clamp(threadCount, 1, kMaxWorkers);
    runStages = stages;
    runFigures = runStages.Any() ? Figures(profile) : StageFigures();
    runProfile = profile;
    BeginTask(DocState::Filtering);
    DenoiseJob job;
    job.params = &runProfile;
    job.haveCurves = true;
    job.threads = threads;
    job.layout = RunLayout(0, true, threads);  // the program's strips: the thread count's
    job.guidedChroma = runStages.guidedChroma;
    job.darkBias = runStages.darkBias;
    job.figures = &runFigures;
    try {
        StartRun(job);
    } catch (const std::exception& e) {
        FailFiltering(FailureOf(e));  // nothing started: no end will come
    }
}

void CVeltaneDoc::FailFiltering(const Failure& why) {
    // Part of the image would be unfiltered: drop it all and keep what was shown.
    JoinRun();
    runResult.release();
    EndTask();
    emit viewsUpdate();
    emit statusText(why.kind == FailureKind::NoMemory
                        ? tr(kNoMemoryText)
                        : tr("无法降噪（%1），原图保持不变").arg(QString::fromStdString(why.text)));
    if (outputPath.isEmpty()) return;
    outputWriteFailed = true;
    outputWritten = false;
    outputError = why.kind == FailureKind::NoMemory ? "not enough memory to filter the image"
                                                    : "cannot filter the image: " + why.text;
    QMetaObject::invokeMethod(
        this, [this] { emit closeRequested(); }, Qt::QueuedConnection);
}

void CVeltaneDoc::FinishFiltering() {
    if (state != DocState::Filtering) return;
    JoinRun();
    if (!runOutcome.Ok()) {
        FailFiltering({runOutcome.status == DenoiseStatus::NoMemory ? FailureKind::NoMemory
                                                                    : FailureKind::BadInput,
                       runOutcome.error});
        return;
    }
    // The stages came with it, as the preview showed them on its crop.
    resultImage = runResult;
    runResult.release();
    // The source stays the file's: a second pass is a result of the result, saved with the
    // file's 16 bits and alpha as the first was.
    taskInput.release();
    SetState(DocState::Done);
    showResult = 1;
    RecordStep(beforeTask);
    emit viewsUpdate();
    if (outputPath.isEmpty()) return;
    Failure reason;
    const std::string output = LocalPath(outputPath);
    // 16 bits and alpha as veltane-cli writes them, where the format holds them.
    cv::Mat pixels;
    std::vector<std::string> notes;
    outputWriteFailed =
        !ResultPixels(Planes(), resultImage, SaveFormatHoldsDeep(SaveFormatForPath(output)),
                      pixels) ||
        !WriteBatchImage(pixels, output, &reason, ImageOrientation(*imageInfo), &notes);
    for (const std::string& note : notes)
        std::fprintf(stderr, "Veltane: %s\n", PrintableText(output + ": " + note).c_str());
    outputWritten = !outputWriteFailed;
    outputError = reason.text;
    // Posted, as a close request is: the frame finishes its own bookkeeping first.
    QMetaObject::invokeMethod(
        this, [this] { emit closeRequested(); }, Qt::QueuedConnection);
}

void CVeltaneDoc::ReportOutOfMemory() { emit statusText(tr("内存不足，这一步没有完成")); }

void CVeltaneDoc::StopCommand() {
    if (!IsBusy()) return;
    // Out of the task state before the workers stop: their final 100 must not read as done.
    // What was shown stays shown while they stop.
    resultImage = beforeTask.result;
    showResult = beforeTask.showResult;
    state = beforeTask.state;
    StopWorkers();
    fromEstimation = false;
    EndTask();
    emit viewsUpdate();
    emit statusText(tr("任务已经被取消..."));
}

void CVeltaneDoc::RunBatch(const QString& parameterFile) {
    if (sourceImage.empty()) return;
    // Lenient as ever (what a short or damaged file lacks keeps its value), but never silent.
    ParameterFileReading reading;
    ReadParameterFile(profile, LocalPath(parameterFile), &reading);
    if (!reading.Exact()) {
        // A token names where reading stopped; without one the file simply ended.
        const std::string where =
            reading.token.empty() ? reading.Describe() : "reading stopped at " + reading.Describe();
        const std::string text = reading.error.empty()
                                     ? where + "; " + std::to_string(reading.values) +
                                           " values read, the rest keeps its values"
                                     : reading.Describe() + "; no value read";
        std::fprintf(stderr, "Veltane: %s\n",
                     PrintableText(LocalPath(parameterFile) + ": " + text).c_str());
    }
    SetState(DocState::Ready);
    // The engine's result for the file's settings, as veltane-cli --exact gives it.
    stages = Stages();
    DenoiseFull();
}

int CVeltaneDoc::OverallProgress() const {
    if (state == DocState::Estimating) return workers.EstimateProgress();
    if (state == DocState::Filtering) return runPercent.load();
    return 0;
}

void CVeltaneDoc::SetShowResult(int value) {
    showResult = value;
    emit viewsUpdate();
}

DocImages CVeltaneDoc::Images() const {
    // Only Done shows a result; the history knows no task states.
    const bool done = state == DocState::Done;
    return {sourceImage,
            done ? resultImage : cv::Mat(),
            done ? DocState::Done : DocState::Ready,
            done ? showResult : 0,
            deepImage,
            alphaImage};
}

RunImage CVeltaneDoc::Planes() const {
    RunImage planes;
    planes.metadata = *imageInfo;
    planes.bgr = sourceImage;
    planes.deep = deepImage;
    planes.alpha = alphaImage;
    return planes;
}

void CVeltaneDoc::RecordStep(const DocImages& before) {
    undoStack.push(new CImageStep(*this, before, Images()));
    TrimUndoHistory();
}

void CVeltaneDoc::RestoreImages(const DocImages& images) {
    const bool resized = images.source.size() != sourceImage.size();
    sourceImage = images.source;
    resultImage = images.result;
    deepImage = images.deep;
    alphaImage = images.alpha;
    showResult = images.showResult;
    emit adjustmentPreviewStale();
    SetState(images.state);
    if (resized) emit imageResized();
    emit viewsUpdate();
}

void CVeltaneDoc::Undo() {
    // The workers read the source while busy: no step moves under them.
    if (!IsBusy() && state != DocState::Empty) undoStack.undo();
}

void CVeltaneDoc::Redo() {
    if (!IsBusy() && state != DocState::Empty) undoStack.redo();
}

qint64 CVeltaneDoc::HeldBytes(int fromStep) const {
    std::map<const uchar*, qint64> held, shown;
    for (int i = fromStep; i < undoStack.count(); ++i) {
        const auto* step = static_cast<const CImageStep*>(undoStack.command(i));
        for (const DocImages* images : {&step->before, &step->after}) {
            AddBuffer(held, images->source);
            AddBuffer(held, images->result);
            AddBuffer(held, images->deep);
            AddBuffer(held, images->alpha);
        }
    }
    AddBuffer(shown, sourceImage);
    AddBuffer(shown, resultImage);
    AddBuffer(shown, deepImage);
    AddBuffer(shown, alphaImage);
    qint64 bytes = 0;
    for (const auto& [start, size] : held)
        if (!shown.count(start)) bytes += size;
    return bytes;
}

qint64 CVeltaneDoc::UndoMemoryBytes() const { return HeldBytes(0); }

void CVeltaneDoc::TrimUndoHistory() {
    const qint64 budget =
        qint64(settings ? settings->undoMemoryMB : kDefaultUndoMemoryMB) * 1024 * 1024;
    int drop = 0;
    while (drop < undoStack.count() && HeldBytes(drop) > budget) ++drop;
    if (drop == 0) return;
    // QUndoStack cannot drop its oldest commands: it is rebuilt from the newest ones, all done.
    std::vector<std::pair<DocImages, DocImages>> kept;
    for (int i = drop; i < undoStack.count(); ++i) {
        const auto* step = static_cast<const CImageStep*>(undoStack.command(i));
        kept.emplace_back(step->before, step->after);
    }
    const bool clean = undoStack.isClean();
    undoStack.clear();
    for (auto& [before, after] : kept) undoStack.push(new CImageStep(*this, before, after));
    // The saved state may have been among the dropped steps: unsaved unless it is the present.
    if (clean)
        undoStack.setClean();
    else
        undoStack.resetClean();
}

}  // namespace veltane
