// SPDX-License-Identifier: GPL-3.0-or-later
// The document: open, estimate, preview, filter, finish; every image release stops the
// workers first.
#include "app/c_veltane_doc.h"

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QFile>
#include <QWidget>
#include <opencv2/imgproc.hpp>

#include "app/c_enhance_yc.h"
#include "app/c_sys_config.h"
#include "app/local_path.h"
#include "engine/printable_text.h"
#include "imageio/image_file.h"

namespace veltane {

namespace {

// StopWorker's wait keeps painting and timers alive, but no user input: a file opened from
// inside the wait would be released by the wait's caller.
void PumpWhileWaiting() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

std::string LocalPath(const QString& path) { return EncodeLocalPath(path); }

const char* const kNoMemoryText =
    QT_TRANSLATE_NOOP("veltane::CVeltaneDoc", "内存不足，无法完成降噪，原图保持不变");

}  // namespace

CVeltaneDoc::CVeltaneDoc(QObject* parent)
    : QObject(parent), imageInfo(std::make_unique<ImageMetadata>()) {
    qRegisterMetaType<DocState>("veltane::DocState");
}

CVeltaneDoc::~CVeltaneDoc() { ReleaseAll(); }

cv::Mat& CVeltaneDoc::currentImage() {
    return (state >= DocState::Done && showResult == 1) ? resultImage : sourceImage;
}

const cv::Mat& CVeltaneDoc::CurrentImage() const {
    return (state >= DocState::Done && showResult == 1) ? resultImage : sourceImage;
}

void CVeltaneDoc::SetState(DocState value) {
    state = value;
    emit docStateChanged(value);
}

void CVeltaneDoc::StopWorkers() {
    workers.StopAll(PumpWhileWaiting);
    workers.ReleaseFilterRun(PumpWhileWaiting);
}

void CVeltaneDoc::ReleaseAll() {
    SetState(DocState::Empty);
    StopWorkers();
    sourceImage.release();
    resultImage.release();
    showResult = 0;
    fromEstimation = false;
    // At once, not deleteLater(): the dialog's block writes the preset library as it goes,
    // and the next image's dialog reads that library.
    delete previewDialog.data();
    delete adjustWindow.data();
}

int CVeltaneDoc::ThreadCountFromSettings() const {
    if (!settings) return 1;
    return std::min(settings->coreNumber, kMaxWorkers);
}

bool CVeltaneDoc::OnOpenDocument(const QString& path) {
    ReleaseAll();
    std::string reason;
    std::vector<std::string> notices;
    if (!LoadImageFile(*imageInfo, sourceImage, LocalPath(path), &reason, &notices)) {
        openError = reason;
        sourceImage.release();
        pathName.clear();
        emit viewsUpdate();
        return false;
    }
    SetState(DocState::Loaded);

    QWidget* active = QApplication::activeWindow();
    previewDialog = new CNoiseSpec(LocalPath(PresetLibraryPath()), this, dialogParent);
    connect(previewDialog, &CNoiseSpec::denoiseFull, this, &CVeltaneDoc::DenoiseFull);
    adjustWindow = new CEnhanceYC(this, dialogParent);
    adjustWindow->FreePreviews();
    adjustWindow->hide();
    SetState(DocState::Ready);
    if (active) active->activateWindow();

    threadCount = ThreadCountFromSettings();
    pathName = path;
    // What the file held that the program leaves out is said once, in place of the core count.
    QString said;
    for (const std::string& notice : notices)
        said += (said.isEmpty() ? "" : "; ") + QString::fromStdString(notice);
    if (!IsBusy()) emit statusText(said.isEmpty() ? tr("CPU可用核心数:%1").arg(threadCount) : said);
    emit viewsUpdate();
    return true;
}

void CVeltaneDoc::ReopenCommand() {
    OnOpenDocument(pathName);
    emit viewsUpdate();
}

void CVeltaneDoc::CloseCommand() {
    ReleaseAll();
    pathName.clear();
    emit viewsUpdate();
}

void CVeltaneDoc::OpenPreview() {
    if (PreparePreview()) previewDialog->exec();
}

void CVeltaneDoc::FinishEstimation() {
    if (state != DocState::Estimating || !PreparePreview()) return;
    // Called from the frame's progress timer: the dialog opens after the tick, not inside it.
    QMetaObject::invokeMethod(
        this,
        [this, dialog = previewDialog] {
            if (dialog && dialog == previewDialog && state == DocState::Ready &&
                !dialog->isVisible())
                dialog->open();
        },
        Qt::QueuedConnection);
}

bool CVeltaneDoc::PreparePreview() {
    workers.ReleaseFilterRun(PumpWhileWaiting);
    resultImage.release();
    SetState(DocState::Ready);
    showResult = 0;
    emit viewsUpdate();
    if (fromEstimation && workers.estimator.failed.load()) {
        fromEstimation = false;
        emit statusText(tr(kNoMemoryText));
        return false;
    }
    if (fromEstimation && !workers.estimator.measured)
        emit statusText(tr("图像太小，无法测量噪声，已使用默认噪声配置"));
    fromEstimation = false;
    return previewDialog != nullptr;
}

void CVeltaneDoc::DenoiseCommand() {
    if (sourceImage.empty() || !previewDialog || IsBusy()) return;
    if (previewDialog->params.curvesReady) {
        OpenPreview();
        return;
    }
    StartEstimation();
}

void CVeltaneDoc::StartEstimation() {
    workers.ReleaseFilterRun(PumpWhileWaiting);
    cv::cvtColor(sourceImage, resultImage, cv::COLOR_BGR2YCrCb);
    showResult = 0;
    fromEstimation = true;
    SetState(DocState::Estimating);
    workers.StartEstimate(resultImage, &previewDialog->params);
}

void CVeltaneDoc::DenoiseFull() {
    threadCount = ThreadCountFromSettings();
    if (sourceImage.empty() || !previewDialog || IsBusy()) return;
    workers.threadCount = std::clamp(threadCount, 1, kMaxWorkers);
    resultImage.release();
    showResult = 0;
    SetState(DocState::Filtering);
    if (!workers.FilterWholeImage(sourceImage, &previewDialog->params)) {
        FailFiltering();  // nothing started: no 100 will come
        return;
    }
    resultImage = workers.destination;
}

void CVeltaneDoc::FailFiltering() {
    // Part of the image would be unfiltered: drop it all and keep showing the source.
    workers.ReleaseFilterRun(PumpWhileWaiting);
    resultImage.release();
    showResult = 0;
    SetState(DocState::Ready);
    emit viewsUpdate();
    emit statusText(tr(kNoMemoryText));
    if (outputPath.isEmpty()) return;
    outputWriteFailed = true;
    outputWritten = false;
    outputError = "not enough memory to filter the image";
    QMetaObject::invokeMethod(
        this, [this] { emit closeRequested(); }, Qt::QueuedConnection);
}

void CVeltaneDoc::FinishFiltering() {
    if (state != DocState::Filtering) return;
    if (workers.FilterFailed()) {
        FailFiltering();
        return;
    }
    SetState(DocState::Done);
    showResult = 1;
    emit viewsUpdate();
    if (outputPath.isEmpty()) return;
    std::string reason;
    outputWriteFailed = !WriteBatchImage(resultImage, LocalPath(outputPath), &reason,
                                         ImageOrientation(*imageInfo));
    outputWritten = !outputWriteFailed;
    outputError = reason;
    // Posted, as a close request is: the frame finishes its own bookkeeping first.
    QMetaObject::invokeMethod(
        this, [this] { emit closeRequested(); }, Qt::QueuedConnection);
}

void CVeltaneDoc::StopCommand() {
    if (!IsBusy()) return;
    // Out of the task state before the workers stop: their final 100 must not read as done.
    state = DocState::Ready;
    StopWorkers();
    resultImage.release();
    showResult = 0;
    fromEstimation = false;
    SetState(DocState::Ready);
    emit viewsUpdate();
    emit statusText(tr("任务已经被取消..."));
}

void CVeltaneDoc::RunBatch(const QString& parameterFile) {
    if (!previewDialog) return;
    // Lenient as ever (what a short or damaged file lacks keeps its value), but never silent.
    ParameterFileReading reading;
    previewDialog->params.ReadParameterFile(LocalPath(parameterFile), &reading);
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
    DenoiseFull();
}

int CVeltaneDoc::OverallProgress() const {
    if (state == DocState::Estimating) return workers.EstimateProgress();
    if (state == DocState::Filtering) return workers.OverallProgress();
    return 0;
}

void CVeltaneDoc::SetShowResult(int value) {
    showResult = value;
    emit viewsUpdate();
}

}  // namespace veltane
