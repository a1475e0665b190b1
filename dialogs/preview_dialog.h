// SPDX-License-Identifier: GPL-3.0-or-later
// The modal preview dialog "降噪预览": a filtered crop, presets and the two settings pages.
#pragma once

#include <functional>
#include <string>

#include <QDialog>
#include <opencv2/core.hpp>

#include "dialogs/c_noise_advanced.h"
#include "dialogs/c_noise_basic.h"
#include "engine/noise_params.h"
#include "engine/stages.h"
#include "store/preset_library.h"

class QComboBox;
class QLabel;
class QLayout;
class QCursor;
class QLineEdit;
class QProgressBar;
class QTabWidget;
class QTimer;

namespace veltane {

class CPreviewNavigator;

// The program's document as the dialog sees it: where the preview crop comes from.
class PreviewSource {
public:
    virtual ~PreviewSource() = default;
    // The document's current image, 8-bit BGR; empty when it holds none.
    virtual const cv::Mat& CurrentImage() const = 0;
    // The thread count the document's whole-image run will use: the preview shows its pixels.
    virtual int FinalThreadCount() const { return 1; }
    // What the whole run's stages read of the image besides its result, for every stage: by
    // default measured now on the current image; a document keeps those it measured once.
    virtual StageFigures Figures(const NoiseParams& params) const;
};

// The figures of every stage, for a preview that may turn any of them on; when memory runs
// out, those that need none (the stages then change less, in the preview and the run alike).
StageFigures MeasureEveryStage(const cv::Mat& image, const NoiseParams& params, int threads);

// The plug-in's OK: the dialog stays open while strip workers filter the whole image.
struct WholeImageRun {
    std::function<void()> start;    // starts the strip workers
    std::function<int()> progress;  // integer mean of the workers' progress; < 0 while none runs
    int threadCount = 1;            // the strip workers' thread count, for the preview
};

// CNoiseSpec: the preview dialog, named as the design names it.
class CNoiseSpec : public QDialog {
    Q_OBJECT

public:
    // The program: the preview source is the document (may be set later through `document`).
    explicit CNoiseSpec(const std::string& presetLibraryPath, const PreviewSource* doc = nullptr,
                        QWidget* parent = nullptr);
    // The plug-in: a plain BGR image (a header over the host's buffer, not copied) and the
    // whole-image run that OK starts. Uses the plug-in's control identifiers.
    CNoiseSpec(const std::string& presetLibraryPath, const cv::Mat& image, WholeImageRun run,
               QWidget* parent = nullptr);
    ~CNoiseSpec() override;

    // Runs OnInitDialog, then the modal loop. show()/open() initialise the same way.
    int exec() override;

    // Every opening: centred crop, preset list, first preset, the stages last chosen, the
    // stages' figures, filtered preview.
    bool OnInitDialog();
    // The crop follows the preview area's size (one crop pixel per device pixel, at most the
    // image), keeping its centre; a changed crop is filtered once the size settles.
    void FitCropToPreview();
    // Rebuilds the band curves and filters the crop; selectCustom switches the list to "自定义...".
    void RefilterPreview(bool selectCustom);
    void ShowProgress(int percent);
    void CopyCrop();

    // Adds a page after the two settings pages (the plug-in's about page).
    void AddPage(QWidget* page, const QString& caption);

    // Crop dragging, in the dialog's client coordinates.
    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    void OnLButtonUp(int x, int y);

    void OnPresetSelected();
    // Auto: the seven settings chosen from the whole image and its measured profile; the list
    // shows "自定义...".
    void OnAutoSettings();
    // A stage box changed: remembered at once, and the preview shows it.
    void OnStagesChanged();
    void OnAddPreset();
    void OnDeletePreset();
    void OnBackupPresets();
    void OnRestorePresets();
    void OnHelp();
    void OnOK();
    void OnCancel();

    bool IsPluginBuild() const { return wholeImageRun.start != nullptr; }
    // True from the plug-in's OK until the dialog closes: the block must not change then.
    bool IsFilteringWholeImage() const { return wholeImageActive; }

    const PreviewSource* document = nullptr;
    // The profile this dialog edits: the caller's copy, handed back by OK.
    NoiseParams params;
    // The stages the preview shows and OK's whole run applies after the engine, and what they
    // read of the image: measured at each opening, the whole run's figures.
    Stages stages;
    StageFigures figures;
    // Read when the dialog is made; written at once by every add, delete and restore.
    PresetLibrary presets;
    // False when the profile holds defaults because no area was flat enough to measure: Auto
    // then gives the first built-in preset's settings.
    bool profileMeasured = true;
    CNoiseBasic* basicPage = nullptr;
    CNoiseAdvanced* advancedPage = nullptr;
    QTabWidget* sheet = nullptr;
    cv::Mat sourceCrop;
    cv::Mat resultCrop;
    int cropX = 0;
    int cropY = 0;
    int cropWidth = 1;
    int cropHeight = 1;
    struct Rect {
        int left = 0, top = 0, right = 1, bottom = 1;
    } previewRect;
    int dragX = -1;
    int dragY = -1;

    QComboBox* presetCombo = nullptr;
    QProgressBar* progressBar = nullptr;
    QLineEdit* percentEdit = nullptr;
    QWidget* previewArea = nullptr;          // IDC_PREVIEW_AREA
    CPreviewNavigator* navigator = nullptr;  // the whole image small, the crop on it
    QComboBox* zoomCombo = nullptr;          // fit, 50 %, 100 %, 200 %
    // Device pixels per crop pixel: 1 unless the user zooms; "fit" shows the whole image.
    double zoom = 1.0;
    bool zoomToFit = false;

    // The zoom steps, as zoomCombo lists them.
    enum ZoomStep { kZoomFit, kZoomHalf, kZoomOne, kZoomDouble };
    void SetZoom(int step);
    // Puts the crop's centre at `centre` (image pixels); filters it once `finished`.
    void CentreCropAt(QPoint centre, bool finished);
    QLabel* previewHint = nullptr;  // how to see the original and move the crop
    QTimer* resizeRefilterTimer = nullptr;

signals:
    // ID_DENOISE_FULL: OK in the program; the document filters the whole image with `params`.
    void denoiseFull();
    // The crop has been filtered again (a setting, a preset or the crop position changed).
    void previewRefiltered();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLayout();
    QWidget* BuildPreviewFrame();
    void BuildProgress(bool plugin);
    QWidget* BuildPresetsBox();
    QLayout* BuildCommandColumn();
    void BuildSheet(bool plugin);
    const cv::Mat* SourceImage() const;
    void FilterCrop();
    int FinalThreadCount() const;
    void MoveCrop(int dx, int dy);
    // The crop the area shows whole at the zoom (the whole image to fit), within the image.
    QSize CropForArea() const;
    void ShowCropOnNavigator();
    // The size the user last gave a preview dialog (kept in the settings store), fitted to the
    // screen; invalid when none was given.
    QSize StoredUserSize() const;
    void StoreUserSize() const;
    void UpdatePreviewRect();
    void FillPresetCombo();
    // Writes the library after a change; a failure is shown, and the list follows what
    // another window saved meanwhile.
    void SavePresetLibrary();
    void ApplyFirstPreset();
    void OnWholeImageTick();
    void OnSheetPageChanged(int index);
    bool InputLocked() const;
    void LockInput(bool lock);

    cv::Mat sourceImage;
    WholeImageRun wholeImageRun;
    QTimer* wholeImageTimer = nullptr;
    bool wholeImageActive = false;
    bool initialisedForOpening = false;
    int lastSheetPage = 0;
    // The size this dialog last gave itself: another size is the user's, kept across openings.
    QSize ownSize;
};

}  // namespace veltane
