// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: ribbon, view, status bar, and the progress and completion of the document's tasks.
#pragma once

#include <map>
#include <memory>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "app/c_veltane_doc.h"
#include "dialogs/preview_dialog.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace veltane {

class CEnhanceYC;
class CRibbonBar;
class CSysConfig;
class CVeltaneView;

constexpr int TIMER_ESTIMATE = 1;
constexpr int TIMER_FILTER = 2;

// Whether command `id` is enabled in document state `s` by its rule in RibbonCommands(); the
// one rule for menus, ribbon controls and accelerators.
bool IsCommandEnabled(int id, DocState s);

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    // Builds ribbon, status bar and the view (CVeltaneView(document, this)), reads the settings.
    explicit CMainFrame(CVeltaneDoc* doc, QWidget* parent = nullptr);
    ~CMainFrame() override;  // writes the settings

    CVeltaneDoc* Document() const { return document; }
    CVeltaneView* ActiveView() const { return view; }
    CSysConfig* sysConfig() const { return config.get(); }

    // Every command carries its identifier; one QAction per command for ribbon, menu and keys.
    QAction* Action(int id) const;
    // A ribbon control (edit, slider, progress bar, list, link) by identifier, or nullptr.
    QWidget* Control(int id) const;
    CRibbonBar* Ribbon() const;
    // Status panes ID_STATUS_MESSAGE .. ID_STATUS_SIZE.
    void SetPaneText(int paneId, const QString& text);
    QString PaneText(int paneId) const;
    // Applies IsCommandEnabled for the document's state to every command and control.
    void UpdateCommandStates();

    // File Open, Reopen, the recent-file list, a dropped file and the command line all come
    // here: reads the file, then asks about unsaved work, replaces the document's image, fits
    // the view, records the file; false when unreadable (the work stays, the status bar says
    // why) or when the user kept the work (Cancel).
    bool OpenDocumentFile(const QString& path);
    // Before unsaved work would be lost: asks Save, Discard or Cancel. True when the caller may
    // go on (nothing unsaved, saved, or discarded). A command-line run is never asked.
    bool ConfirmUnsavedWork();
    QStringList RecentFiles() const;
    bool TimerActive(int id) const {
        return (id == TIMER_ESTIMATE ? estimateTimer : filterTimer).isActive();
    }

    QLineEdit* zoomBox = nullptr;         // ID_ZOOM_EDITOR
    QLineEdit* progressText = nullptr;    // ID_DENOISE_PROEDITOR
    QProgressBar* progressBar = nullptr;  // ID_DENOISE_PROGRESS
    QLabel* statusPane = nullptr;         // ID_STATUS_MESSAGE
    QElapsedTimer filterStartTime;

public slots:
    void OnStatusText(const QString& text);
    void OnDocState(veltane::DocState s);
    void OnImageResized();
    // The view's pointer, colour and size texts into their status panes.
    void OnViewTexts();
    // The before/after window was applied or cancelled: the tone and colour values go neutral.
    void OnAdjustPanelsReset();
    void OnTimer(int id);
    void OnEstimateComplete();
    void OnFilterComplete();
    void OnZoomBox();
    void OnThreadCommand(int id);
    void OnSaveSettingCommand(int id);
    void OnLinkCommand(int id);
    void OnFileOpen();
    void OnAppAbout();

public:
    // The open image's windows, made when the document opens an image and deleted when it
    // releases it: the preview dialog, and the adjustments' before/after window.
    QPointer<CNoiseSpec> previewDialog;
    QPointer<CEnhanceYC> adjustWindow;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateStatusBar();
    void ShowSettingsOnRibbon();
    void WireCommands();
    void AddRecentFile(const QString& path);
    void RebuildRecentMenu();
    void ResetProgress();
    // The file's name, with "*" while its changes are unsaved.
    void ShowTitle();
    void OnImageOpened();
    void OnImageReleased();
    // The document wants the preview: it edits a copy of the document's profile.
    void OnPreviewWanted(bool modal);

    CVeltaneDoc* document;
    std::unique_ptr<CSysConfig> config;
    CRibbonBar* ribbon = nullptr;
    CVeltaneView* view = nullptr;
    QTimer estimateTimer;
    QTimer filterTimer;
    std::map<int, QLabel*> panes;
    std::map<int, QAction*> commandActions;
    bool iconSet = false;
};

}  // namespace veltane
