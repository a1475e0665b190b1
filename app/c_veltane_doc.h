// SPDX-License-Identifier: GPL-3.0-or-later
// The program's document: one image, its derived images, its noise profile and its workers,
// driven through the processing states. Its windows belong to the main frame.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>
#include <QUndoStack>
#include <opencv2/core.hpp>

#include "dialogs/preview_dialog.h"
#include "engine/whole_image_filter.h"
#include "pipeline/denoise_run.h"
#include "pipeline/run_image.h"

namespace veltane {

class CSysConfig;
struct ImageMetadata;

// Values 5 and 6 are never entered by the document; the frame has a text for 5.
enum class DocState : int {
    Empty = 0,
    Loaded = 1,
    Ready = 2,
    Estimating = 3,
    Filtering = 4,
    Cancelled = 5,
    Done = 7,
};

// What an undoable step changes: the images and the state that says which one shows. The
// document never writes into these buffers once they are taken: every change makes new ones.
struct DocImages {
    cv::Mat source;
    cv::Mat result;
    DocState state = DocState::Ready;
    int showResult = 0;
    // The file's 16-bit samples and its alpha beside the 8-bit source, turned with it.
    cv::Mat deep;
    cv::Mat alpha;
};

// A file read but not yet the document's: an open reads first, then asks about unsaved work.
struct LoadedImage {
    QString path;
    RunImage run;  // upright, as shown
    std::vector<std::string> notices;
};

// The undo history's memory budget when the settings name none.
constexpr int kDefaultUndoMemoryMB = 1024;

class CVeltaneDoc : public QObject, public PreviewSource {
    Q_OBJECT

public:
    explicit CVeltaneDoc(QObject* parent = nullptr);
    ~CVeltaneDoc() override;  // stops the workers before the images go

    // The image the view shows, the adjustments change and the dialogs copy from:
    // resultImage once Done while showResult is 1, otherwise sourceImage; while a task runs,
    // the one that was shown when it began.
    cv::Mat& currentImage();
    const cv::Mat& CurrentImage() const override;  // the same, for the preview dialog
    int FinalThreadCount() const override { return ThreadCountFromSettings(); }
    // The figures measured with the profile, on the source; measured now until there are some.
    StageFigures Figures(const NoiseParams& params) const override;
    bool IsBusy() const { return state == DocState::Estimating || state == DocState::Filtering; }

    // Reads `path` and nothing else; false with the loader's reason when it cannot be read.
    static bool ReadImageFile(const QString& path, LoadedImage& image, std::string* reason);
    // Releases the document's image and its history and takes `image` in their place.
    void TakeImage(LoadedImage image);
    // ReadImageFile, then TakeImage; on failure the document is untouched, openError says why.
    bool OnOpenDocument(const QString& path);
    void ReleaseAll();
    void SetState(DocState value);
    // Back to Ready and asks for the preview dialog at once (modal), or, after an estimation
    // that has ended, once the event that said so is over.
    void OpenPreview();
    void FinishEstimation();
    // Works on the image shown: a result shown is filtered again. Nothing changes until OK.
    void DenoiseCommand();
    // ID_DENOISE_FULL: the preview dialog's OK and the batch run; filters the image shown and
    // records one step when done.
    void DenoiseFull();
    void FinishFiltering();
    void ReopenCommand();
    void CloseCommand();
    // Cancels a running task: leaves the task state first, stops the workers, drops the
    // partial result, returns to the document as it was and reports "任务已经被取消...".
    void StopCommand();
    // A step ran out of memory and was not finished: says so in the status bar.
    void ReportOutOfMemory();
    void RunBatch(const QString& parameterFile);
    // Waits at most `timeout` for the whole run to end; true when it has (or none runs).
    bool WaitForRun(std::chrono::milliseconds timeout) const;
    int OverallProgress() const;
    // Held-button before/after in Done; repaints the views.
    void SetShowResult(int value);

    // The undo history: every denoising, adjustment and rotation. Emptied with each image; the oldest steps go when their images would hold more
    // than the settings' "undoMemoryMB".
    DocImages Images() const;
    // `before` is the document as it was; the step's after is the document now.
    void RecordStep(const DocImages& before);
    // Shows `images` (an undo or redo); the adjustments' before/after preview goes stale.
    void RestoreImages(const DocImages& images);
    void Undo();
    void Redo();
    // Work that no file holds: changes since the image was opened or last saved.
    bool HasUnsavedWork() const { return !undoStack.isClean(); }
    void MarkSaved() { undoStack.setClean(); }
    // Bytes of image held by the history beyond the images the document shows.
    qint64 UndoMemoryBytes() const;
    QUndoStack undoStack;

    cv::Mat sourceImage;  // BGR as read, then changed in place by adjustments and turns
    cv::Mat resultImage;  // empty, or the filtered image (empty while Filtering)
    // What the 8-bit source leaves out, kept for the save: the file's 16-bit BGR(A) samples, or
    // an 8-bit file's alpha; empty when it has none. Same geometry as sourceImage.
    cv::Mat deepImage;
    cv::Mat alphaImage;
    // The planes and the record a save of the current image carries them with.
    RunImage Planes() const;
    int showResult = 0;
    DocState state = DocState::Empty;
    QString outputPath;                        // set from the command line, never cleared
    std::unique_ptr<ImageMetadata> imageInfo;  // never null
    // The image's noise profile and settings: measured once per image, changed by the preview
    // dialog's OK or a batch parameter file; each run filters with a copy.
    NoiseParams profile;
    // The stages the whole run applies after the engine: the preview dialog's choice at its OK;
    // none for a batch parameter file.
    Stages stages;
    int threadCount = 1;
    QString pathName;           // the document's path; empty when nothing is open
    CWholeImageFilter workers;  // the estimator's

    // Set by the main frame: its settings (thread count, save name); not owned.
    CSysConfig* settings = nullptr;
    // Batch bookkeeping for the exit status: the write of outputPath failed.
    bool outputWriteFailed = false;
    bool outputWritten = false;
    // Why the last open, or the write of outputPath, failed: for the command line's message.
    std::string openError;
    std::string outputError;

signals:
    void statusText(const QString& text);  // for the status bar's message pane
    void docStateChanged(veltane::DocState state);
    void imageResized();  // the image's size changed (a quarter turn, an undo of one)
    void viewsUpdate();   // update all views (repaint, scroll range), keeping the zoom
    // An image was opened (its windows are wanted) or released (they go at once).
    void imageOpened();
    void imageReleased();
    // The preview dialog is wanted: modal now, or opened once the current event is over.
    void previewWanted(bool modal);
    // The image changed under the before/after window's previews: hide it, drop them.
    void adjustmentPreviewStale();
    // The estimation or the whole-image run that is current has ended (done, failed or stopped).
    void estimateEnded();
    void filterEnded();
    void closeRequested();  // a command-line run has written its result

private:
    // A run that could not finish: no result, the source stays; `why` is reported by its kind.
    void FailFiltering(const Failure& why);

    // OpenPreview without the dialog: false when it is not to open.
    bool PreparePreview();
    void StartEstimation();
    int ThreadCountFromSettings() const;
    void StopWorkers();
    // The whole run on a thread of its own, as every shell runs it: settings, engine, stages.
    // Its end is posted here as filterEnded; a stopped or replaced run's is dropped.
    void StartRun(const DenoiseJob& job);
    void JoinRun();
    // Enters a task: what shows and what a stop or failure returns to is the document now.
    void BeginTask(DocState task);
    // Back to the document as the task found it (its result, if it showed one).
    void EndTask();
    qint64 HeldBytes(int fromStep) const;
    void TrimUndoHistory();

    bool fromEstimation = false;  // the next OpenPreview follows an estimation
    // Like the profile, the photo's own: measured once per image, when the profile is.
    StageFigures stageFigures;
    bool figuresMeasured = false;
    // What the running whole-image run applies once the engine has finished.
    Stages runStages;
    StageFigures runFigures;
    NoiseParams runProfile;  // the copy the run reads: the dialog may change the profile
    std::thread runThread;
    std::atomic<int> runPercent{0};
    std::atomic<bool> runStop{false};
    std::atomic<bool> runEnded{true};
    unsigned runNumber = 0;
    // Written by the run's thread before it ends; read here once it has been joined.
    DenoiseOutcome runOutcome;
    cv::Mat runResult;
    DocImages beforeTask;  // the document when the running task began
    cv::Mat taskInput;     // the image shown when it began: what a denoising filters
};

}  // namespace veltane

Q_DECLARE_METATYPE(veltane::DocState)
