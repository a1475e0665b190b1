// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: ribbon, view, status bar, timers and the settings commands.
#include "app/adjust_commands.h"
#include "app/c_main_frame.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QSlider>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>

#include "app/c_about_dlg.h"
#include "app/c_enhance_yc.h"
#include "dialogs/local_path.h"
#include "app/c_ribbon_bar.h"
#include "app/c_sys_config.h"
#include "app/c_veltane_view.h"
#include "app/ribbon_icons.h"
#include "app/save_dialog.h"
#include "dialogs/hand_cursors.h"
#include "imageio/image_formats.h"
#include "resources/resource_ids.h"
#include "pipeline/run_settings.h"

namespace veltane {

namespace {

constexpr int kTimerPeriodMs = 50;
constexpr int kRecentFileCount = 4;

const char* const kOpenFilterName = QT_TRANSLATE_NOOP("veltane::CMainFrame", "所有图象文件");

struct Pane {
    int id;
    const char* label;
    const char* widthTemplate;
};
const Pane kPanes[] = {
    {ID_STATUS_MESSAGE, "Veltane",
     QT_TRANSLATE_NOOP("veltane::CMainFrame", "正在分析图象噪声...     ")},
    {ID_STATUS_POSITION, QT_TRANSLATE_NOOP("veltane::CMainFrame", "坐标"), "X[00000] | Y[00000]"},
    {ID_STATUS_RGB, QT_TRANSLATE_NOOP("veltane::CMainFrame", "RGB值"), "R[255] | G[255] | B[255]"},
    {ID_STATUS_SIZE, QT_TRANSLATE_NOOP("veltane::CMainFrame", "尺寸"),
     QT_TRANSLATE_NOOP("veltane::CMainFrame", "尺寸：00000X00000")},
};

const char* PaneLabel(int id) {
    for (const Pane& pane : kPanes)
        if (pane.id == id) return pane.label;
    return "";
}

// atoi/atof: leading blanks, then as much of a number as there is; none reads as 0.
int LeadingInt(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return static_cast<int>(std::clamp(std::strtol(bytes.constData(), nullptr, 10),
                                       static_cast<long>(INT_MIN), static_cast<long>(INT_MAX)));
}
double LeadingDouble(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::strtod(bytes.constData(), nullptr);
}

}  // namespace

bool IsCommandEnabled(int id, DocState s) {
    const bool busy = s == DocState::Estimating || s == DocState::Filtering;
    switch (CommandEnableRule(id)) {
        case EnableRule::Always:
            return true;
        case EnableRule::WithImageIdle:
            return s != DocState::Empty && !busy;
        case EnableRule::WhileBusy:
            return busy;
        case EnableRule::Never:
            return false;
    }
    return true;
}

CMainFrame::CMainFrame(CVeltaneDoc* doc, QWidget* parent)
    : QMainWindow(parent), document(doc), config(std::make_unique<CSysConfig>()) {
    setWindowTitle("Veltane");
    setMinimumSize(800, 600);
    setAcceptDrops(true);
    setStyleSheet(RibbonStyleSheet());

    ribbon = new CRibbonBar(
        [this](const RibbonElement& e) {
            auto it = commandActions.find(e.id);
            if (it != commandActions.end()) return it->second;
            auto* a = new QAction(RibbonText(e.text), this);
            a->setObjectName(e.name);
            a->setIcon(RibbonIcon(e.icon));
            const QString prompt = RibbonText(e.prompt);
            if (!prompt.isEmpty()) a->setStatusTip(prompt.section('\n', 0, 0));
            addAction(a);  // keyboard accelerators work whatever the ribbon shows
            commandActions.emplace(e.id, a);
            return a;
        },
        this);
    setMenuWidget(ribbon);

    view = new CVeltaneView(document, this);
    setCentralWidget(view);
    CreateStatusBar();

    zoomBox = qobject_cast<QLineEdit*>(Control(ID_ZOOM_EDITOR));
    progressBar = qobject_cast<QProgressBar*>(Control(ID_DENOISE_PROGRESS));
    progressText = qobject_cast<QLineEdit*>(Control(ID_DENOISE_PROEDITOR));
    if (progressText) progressText->setReadOnly(true);

    estimateTimer.setInterval(kTimerPeriodMs);
    filterTimer.setInterval(kTimerPeriodMs);
    connect(&estimateTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_ESTIMATE); });
    connect(&filterTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_FILTER); });
    // Completion comes from the workers; the timers only show their progress.
    connect(document, &CVeltaneDoc::estimateEnded, this, [this] {
        if (document->state == DocState::Estimating) OnEstimateComplete();
    });
    connect(document, &CVeltaneDoc::filterEnded, this, [this] {
        if (document->state == DocState::Filtering) OnFilterComplete();
    });

    connect(view, &CVeltaneView::zoomTextChanged, this, [this](const QString& text) {
        if (zoomBox) zoomBox->setText(text);
    });
    connect(view, &CVeltaneView::pointerTextsChanged, this, &CMainFrame::OnViewTexts);
    if (document) {
        document->settings = config.get();
        connect(document, &CVeltaneDoc::statusText, this, &CMainFrame::OnStatusText,
                Qt::DirectConnection);
        connect(document, &CVeltaneDoc::docStateChanged, this, &CMainFrame::OnDocState,
                Qt::DirectConnection);
        connect(document, &CVeltaneDoc::imageResized, this, &CMainFrame::OnImageResized,
                Qt::DirectConnection);
        connect(document, &CVeltaneDoc::imageOpened, this, &CMainFrame::OnImageOpened,
                Qt::DirectConnection);
        connect(document, &CVeltaneDoc::imageReleased, this, &CMainFrame::OnImageReleased,
                Qt::DirectConnection);
        connect(document, &CVeltaneDoc::previewWanted, this, &CMainFrame::OnPreviewWanted,
                Qt::DirectConnection);
        connect(
            document, &CVeltaneDoc::adjustmentPreviewStale, this,
            [this] {
                if (!adjustWindow) return;
                adjustWindow->hide();
                adjustWindow->FreePreviews();
                ResetAdjustValues(*this);
            },
            Qt::DirectConnection);
        connect(&document->undoStack, &QUndoStack::canUndoChanged, this,
                &CMainFrame::UpdateCommandStates);
        connect(&document->undoStack, &QUndoStack::canRedoChanged, this,
                &CMainFrame::UpdateCommandStates);
    }
    WireCommands();
    ConnectAdjustCommands(*this);
    // The ribbon's boxes apply what is typed as document steps: their Undo and Redo are the
    // document's, never a box's own text history.
    for (QLineEdit* edit : ribbon->findChildren<QLineEdit*>()) edit->installEventFilter(this);
    if (document)
        connect(&document->undoStack, &QUndoStack::cleanChanged, this,
                [this](bool clean) { setWindowModified(!clean); });
    ShowSettingsOnRibbon();
    RebuildRecentMenu();
    UpdateCommandStates();
}

CMainFrame::~CMainFrame() {
    // The ribbon's boxes outlive this object's members: a focus leaving them while they go
    // must reach none of them.
    for (QLineEdit* edit : ribbon->findChildren<QLineEdit*>()) {
        edit->removeEventFilter(this);
        edit->disconnect(this);
    }
    // The image's windows read the document: they go with it, before this window's children.
    if (document) document->ReleaseAll();
    estimateTimer.stop();
    filterTimer.stop();
    if (document && document->settings == config.get()) document->settings = nullptr;
}

QAction* CMainFrame::Action(int id) const {
    auto it = commandActions.find(id);
    return it == commandActions.end() ? nullptr : it->second;
}

QWidget* CMainFrame::Control(int id) const { return ribbon->Control(id); }

CRibbonBar* CMainFrame::Ribbon() const { return ribbon; }

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(true);
    for (const Pane& pane : kPanes) {
        auto* label = new QLabel(tr(pane.label), bar);
        label->setObjectName(QString("pane%1").arg(pane.id));
        const int width = label->fontMetrics().horizontalAdvance(tr(pane.widthTemplate));
        label->setMinimumWidth(width + 12);
        if (pane.id == ID_STATUS_MESSAGE) {
            statusPane = label;
            bar->addWidget(label, 1);
        } else {
            label->setAlignment(Qt::AlignCenter);
            bar->addPermanentWidget(label);
        }
        panes[pane.id] = label;
    }
}

void CMainFrame::SetPaneText(int paneId, const QString& text) {
    auto it = panes.find(paneId);
    if (it == panes.end()) return;
    it->second->setText(text);
}

QString CMainFrame::PaneText(int paneId) const {
    auto it = panes.find(paneId);
    return it == panes.end() ? QString() : it->second->text();
}

void CMainFrame::ShowSettingsOnRibbon() {
    if (auto* edit = qobject_cast<QLineEdit*>(Control(IDC_COREN))) {
        edit->setText(QString::number(config->coreNumber));
        // The box holds the setting; what the machine has is said beside it, not mistaken for it.
        edit->setToolTip(edit->toolTip() + "<br>" +
                         tr("本机逻辑处理器数：%1").arg(config->processorCount));
    }
    if (auto* edit = qobject_cast<QLineEdit*>(Control(IDC_SAVE_NAME)))
        edit->setText(config->posName);
    if (auto* list = qobject_cast<QComboBox*>(Control(IDC_SAVE_FORMAT)))
        list->setCurrentIndex(config->extName);  // outside the list: no item selected
    for (int id : {ID_SYSLINK1, ID_SYSLINK2, ID_SYSLINK3})
        if (QWidget* link = Control(id)) {
            const QString address = LinkAddress(id);
            link->setProperty("address", address);
            if (!address.isEmpty()) link->setToolTip(address);
            // A link without an address is offered nowhere: not on the tab, not in the menu.
            link->setVisible(!address.isEmpty());
            if (QAction* action = Action(id)) action->setVisible(!address.isEmpty());
        }
}

void CMainFrame::WireCommands() {
    auto on = [this](int id, auto handler) {
        if (QAction* a = Action(id)) connect(a, &QAction::triggered, this, handler);
    };
    on(ID_FILE_OPEN, [this] { OnFileOpen(); });
    on(ID_APP_ABOUT, [this] { OnAppAbout(); });
    on(ID_APP_EXIT, [this] { close(); });
    on(ID_FILE_SAVE, [this] { SaveCommand(*document, this); });
    // Read before anything is asked or released, as any open is.
    on(ID_FILE_REOPEN, [this] { OpenDocumentFile(QString(document->pathName)); });
    on(IDC_FILE_CLOSE, [this] {
        if (!ConfirmUnsavedWork()) return;
        document->CloseCommand();
        ShowTitle();
    });
    on(ID_EDIT_UNDO, [this] { document->Undo(); });
    on(ID_EDIT_REDO, [this] { document->Redo(); });
    on(ID_DENOISE_ESTM, [this] { document->DenoiseCommand(); });
    on(ID_DENOISE_STOP, [this] { document->StopCommand(); });
    for (int id = ID_ZOOM_DN; id <= ID_ZOOM_FIT; ++id)
        on(id, [this, id] {
            if (view) view->ZoomCommand(id);
        });
    for (int id = IDC_CORE1; id <= IDC_CORE_DEFAULT; ++id)
        on(id, [this, id] { OnThreadCommand(id); });
    on(IDC_SAVE_DEFAULT, [this] { OnSaveSettingCommand(IDC_SAVE_DEFAULT); });
    for (int id : {ID_SYSLINK1, ID_SYSLINK2, ID_SYSLINK3})
        on(id, [this, id] { OnLinkCommand(id); });

    if (zoomBox) connect(zoomBox, &QLineEdit::returnPressed, this, &CMainFrame::OnZoomBox);
    if (auto* edit = qobject_cast<QLineEdit*>(Control(IDC_COREN)))
        connect(edit, &QLineEdit::editingFinished, this, [this] { OnThreadCommand(IDC_COREN); });
    if (auto* edit = qobject_cast<QLineEdit*>(Control(IDC_SAVE_NAME)))
        connect(edit, &QLineEdit::textEdited, this,
                [this] { OnSaveSettingCommand(IDC_SAVE_NAME); });
    if (auto* list = qobject_cast<QComboBox*>(Control(IDC_SAVE_FORMAT)))
        connect(list, &QComboBox::activated, this,
                [this] { OnSaveSettingCommand(IDC_SAVE_FORMAT); });
    connect(ribbon, &CRibbonBar::recentFileChosen, this,
            [this](const QString& path) { OpenDocumentFile(path); });

    // Accelerators.
    auto keys = [this](int id, QList<QKeySequence> sequences) {
        if (QAction* a = Action(id)) a->setShortcuts(sequences);
    };
    // The platform's keys (QKeySequence's standard ones), with the usual key where a platform
    // has none. Ctrl+X is everyone's Cut and quits nothing; About has no key of its own.
    auto standard = [](QKeySequence::StandardKey key, QList<QKeySequence> always) {
        QList<QKeySequence> sequences = QKeySequence::keyBindings(key);
        for (const QKeySequence& sequence : always)
            if (!sequences.contains(sequence)) sequences << sequence;
        return sequences;
    };
    keys(ID_FILE_OPEN, standard(QKeySequence::Open, {QKeySequence(Qt::CTRL | Qt::Key_O)}));
    // Every save asks for a name: Save and Save As are one command.
    QList<QKeySequence> save = standard(QKeySequence::Save, {QKeySequence(Qt::CTRL | Qt::Key_S)});
    for (const QKeySequence& sequence : QKeySequence::keyBindings(QKeySequence::SaveAs))
        if (!save.contains(sequence)) save << sequence;
    keys(ID_FILE_SAVE, save);
    keys(ID_FILE_REOPEN, standard(QKeySequence::Refresh, {QKeySequence(Qt::CTRL | Qt::Key_R)}));
    keys(IDC_FILE_CLOSE, standard(QKeySequence::Close, {QKeySequence(Qt::CTRL | Qt::Key_W)}));
    keys(ID_DENOISE_ESTM, {QKeySequence(Qt::CTRL | Qt::Key_D), QKeySequence(Qt::Key_F2)});
    keys(ID_APP_EXIT, standard(QKeySequence::Quit, {QKeySequence(Qt::CTRL | Qt::Key_Q)}));
    keys(ID_ZOOM_UP, standard(QKeySequence::ZoomIn, {}));
    keys(ID_ZOOM_DN, standard(QKeySequence::ZoomOut, {}));
    keys(ID_EDIT_UNDO, standard(QKeySequence::Undo, {QKeySequence(Qt::CTRL | Qt::Key_Z)}));
    keys(ID_EDIT_REDO,
         standard(QKeySequence::Redo, {QKeySequence(Qt::CTRL | Qt::Key_Y),
                                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}));
    keys(ID_SYSLINK2, standard(QKeySequence::HelpContents, {QKeySequence(Qt::Key_F1)}));
    keys(ID_IMAGE_LEFT, {QKeySequence(Qt::Key_L)});
    keys(ID_IMAGE_RIGHT, {QKeySequence(Qt::Key_R)});
    keys(ID_IMAGE_HFLIP, {QKeySequence(Qt::Key_H)});
    keys(ID_IMAGE_VFLIP, {QKeySequence(Qt::Key_V)});
}

void CMainFrame::UpdateCommandStates() {
    const DocState s = document ? document->state : DocState::Empty;
    for (auto& [id, action] : commandActions) action->setEnabled(IsCommandEnabled(id, s));
    if (document) {
        if (QAction* undo = Action(ID_EDIT_UNDO))
            undo->setEnabled(undo->isEnabled() && document->undoStack.canUndo());
        if (QAction* redo = Action(ID_EDIT_REDO))
            redo->setEnabled(redo->isEnabled() && document->undoStack.canRedo());
    }
    for (auto& [id, control] : ribbon->Controls()) {
        // Links and the settings controls stay live; the document's controls follow the state.
        const bool enabled = IsCommandEnabled(id, s);
        // An unnamed parent is the control's own box: caption, zoom buttons.
        if (QWidget* box = control->parentWidget(); box && box->objectName().isEmpty())
            box->setEnabled(enabled);
        control->setEnabled(enabled);
    }
}

void CMainFrame::OnStatusText(const QString& text) {
    if (!statusPane) return;
    statusPane->setText(text);
}

void CMainFrame::ResetProgress() {
    if (progressBar) progressBar->setValue(0);
    if (progressText) progressText->clear();
}

void CMainFrame::OnDocState(DocState s) {
    switch (s) {
        case DocState::Empty:
            // Opening another image during a task passes through here: no timer may outlive it.
            estimateTimer.stop();
            filterTimer.stop();
            ResetProgress();
            break;
        case DocState::Ready:
            estimateTimer.stop();
            filterTimer.stop();
            ResetProgress();
            if (view) view->setCursor(OpenHandCursor());
            OnStatusText(tr("噪声配置准备就绪..."));
            break;
        case DocState::Estimating:
            OnStatusText(tr("正在分析图像噪声..."));
            estimateTimer.start();
            break;
        case DocState::Filtering:
            OnStatusText(tr("正在消除图像噪声..."));
            filterTimer.start();
            filterStartTime.start();
            break;
        case DocState::Cancelled:
            OnStatusText(tr("任务已经被取消..."));
            break;
        case DocState::Done:
            // Also the end of a task stopped while a result was shown.
            estimateTimer.stop();
            filterTimer.stop();
            ResetProgress();
            if (view) view->setCursor(OpenHandCursor());
            break;
        default:
            break;
    }
    UpdateCommandStates();
}

void CMainFrame::OnViewTexts() {
    // Without a pointer over the image the panes show their names, not a stale reading.
    SetPaneText(ID_STATUS_POSITION, view->positionText.isEmpty() ? tr(PaneLabel(ID_STATUS_POSITION))
                                                                 : view->positionText);
    SetPaneText(ID_STATUS_RGB,
                view->rgbText.isEmpty() ? tr(PaneLabel(ID_STATUS_RGB)) : view->rgbText);
    const QString size = view->SizeText();
    SetPaneText(ID_STATUS_SIZE, size.isEmpty() ? tr("尺寸") : size);
}

void CMainFrame::OnAdjustPanelsReset() {
    AdjustCommand(*this, IDC_PROY_DEFAULT);
    AdjustCommand(*this, IDC_PROC_DEFAULT);
}

void CMainFrame::OnImageResized() {
    if (view) view->ImageResized();
}

void CMainFrame::OnTimer(int id) {
    if (!document) return;
    const bool current = id == TIMER_ESTIMATE ? document->state == DocState::Estimating
                                              : document->state == DocState::Filtering;
    if (!current) return;
    const int p = document->OverallProgress();
    if (progressBar) progressBar->setValue(p);
    if (progressText) progressText->setText(QString("%1%").arg(p));
}

void CMainFrame::OnImageOpened() {
    previewDialog = new CNoiseSpec(EncodeLocalPath(PresetLibraryPath()), document, this);
    connect(previewDialog, &CNoiseSpec::denoiseFull, this, [this] {
        if (!previewDialog) return;
        document->profile = previewDialog->params;
        document->stages = previewDialog->stages;
        document->DenoiseFull();
    });
    if (!previewDialog->presets.Problem().empty())
        OnStatusText(QString::fromStdString(previewDialog->presets.Problem()));
    adjustWindow = new CEnhanceYC(document, this);
    adjustWindow->FreePreviews();
    adjustWindow->hide();
}

void CMainFrame::OnImageReleased() {
    // At once, not deleteLater(): the next image's windows are made before the event loop runs.
    delete previewDialog.data();
    delete adjustWindow.data();
    ResetAdjustValues(*this);
}

void CMainFrame::OnPreviewWanted(bool modal) {
    if (!previewDialog) return;
    previewDialog->params = document->profile;  // edited there; OK hands it back
    previewDialog->profileMeasured = document->workers.estimator.measured;
    if (modal) {
        previewDialog->exec();
        return;
    }
    // Asked from the event that ended the estimation: the dialog opens after it, not inside it.
    QMetaObject::invokeMethod(
        this,
        [this, dialog = previewDialog] {
            // Ready or Done: the estimation leaves the document as it found it.
            if (dialog && dialog == previewDialog && document->state != DocState::Empty &&
                !document->IsBusy() && !dialog->isVisible())
                dialog->open();
        },
        Qt::QueuedConnection);
}

void CMainFrame::OnEstimateComplete() {
    ResetProgress();
    document->FinishEstimation();
}

void CMainFrame::OnFilterComplete() {
    const qint64 elapsed = filterStartTime.isValid() ? filterStartTime.elapsed() : 0;
    document->FinishFiltering();
    ResetProgress();
    OnStatusText(tr("耗时：%1 秒").arg(elapsed / 1000.0, 0, 'f', 3));
}

void CMainFrame::OnZoomBox() {
    if (zoomBox && view) view->ZoomKeepingCentre(LeadingDouble(zoomBox->text()) * 0.01);
}

void CMainFrame::OnThreadCommand(int id) {
    int n = 0;
    if (id == IDC_COREN) {
        auto* edit = qobject_cast<QLineEdit*>(Control(IDC_COREN));
        if (edit && !edit->text().isEmpty()) n = std::min(LeadingInt(edit->text()), kMaxWorkers);
    } else if (id >= IDC_CORE1 && id <= IDC_CORE4) {
        n = id - IDC_CORE1 + 1;
    }
    if (n <= 0) n = config->processorCount;
    config->coreNumber = n;
    if (auto* edit = qobject_cast<QLineEdit*>(Control(IDC_COREN)))
        edit->setText(QString::number(n));
}

void CMainFrame::OnSaveSettingCommand(int id) {
    auto* name = qobject_cast<QLineEdit*>(Control(IDC_SAVE_NAME));
    auto* list = qobject_cast<QComboBox*>(Control(IDC_SAVE_FORMAT));
    if (id == IDC_SAVE_NAME && name) {
        config->posName = name->text();
    } else if (id == IDC_SAVE_FORMAT && list) {
        config->extName = list->currentIndex();
    } else if (id == IDC_SAVE_DEFAULT) {
        config->posName = kSaveDialogTag;
        config->extName = 0;
        if (name) name->setText(kSaveDialogTag);
        if (list) list->setCurrentIndex(0);
    }
}

void CMainFrame::OnLinkCommand(int id) {
    QWidget* link = Control(id);
    const QString address = link ? link->property("address").toString() : QString();
    OpenLink(address, id == ID_SYSLINK2, this);
}

void CMainFrame::OnFileOpen() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), QString(),
        QStringLiteral("%1 (%2)").arg(tr(kOpenFilterName),
                                      QString::fromLatin1(DialogPatterns(nullptr))));
    if (!path.isEmpty()) OpenDocumentFile(path);
}

void CMainFrame::OnAppAbout() {
    CAboutDlg about(this);
    about.exec();
}

bool CMainFrame::ConfirmUnsavedWork() {
    if (!document || !document->outputPath.isEmpty() || !document->HasUnsavedWork()) return true;
    // While a task runs there is nothing to save yet: only Discard or Cancel.
    const bool busy = document->IsBusy();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Veltane"), tr("图像有尚未保存的修改。"),
                    (busy ? QMessageBox::NoButton : QMessageBox::Save) | QMessageBox::Discard |
                        QMessageBox::Cancel,
                    this);
    box.setObjectName(QStringLiteral("unsavedWorkPrompt"));
    box.setInformativeText(busy ? tr("放弃这些修改吗？") : tr("保存这些修改吗？"));
    box.setDefaultButton(busy ? QMessageBox::Cancel : QMessageBox::Save);
    switch (box.exec()) {
        case QMessageBox::Save:
            return SaveCommand(*document, this);  // a cancelled or failed save keeps the work
        case QMessageBox::Discard:
            return true;
        default:
            return false;
    }
}

bool CMainFrame::OpenDocumentFile(const QString& path) {
    if (!document) return false;
    // Read first: a file that cannot be read costs no work and no history.
    LoadedImage image;
    if (!CVeltaneDoc::ReadImageFile(path, image, &document->openError)) {
        OnStatusText(
            tr("无法打开图像文件 %1：%2")
                .arg(QFileInfo(path).fileName(), QString::fromStdString(document->openError)));
        return false;
    }
    if (!ConfirmUnsavedWork()) return false;
    document->TakeImage(std::move(image));
    AddRecentFile(QFileInfo(path).absoluteFilePath());
    ShowTitle();
    if (view) view->OnInitialUpdate();
    UpdateCommandStates();
    return true;
}

void CMainFrame::ShowTitle() {
    const bool open = document && !document->pathName.isEmpty();
    // What the file holds beyond 8-bit colour, and the program keeps, is named with it.
    QString kept;
    if (open && !document->deepImage.empty()) kept += " [" + tr("16 位") + "]";
    if (open && (!document->alphaImage.empty() || document->deepImage.channels() == 4))
        kept += " [" + tr("透明度") + "]";
    setWindowTitle(open ? QFileInfo(document->pathName).fileName() + kept + "[*] - Veltane"
                        : QStringLiteral("Veltane"));
    setWindowModified(open && document->HasUnsavedWork());
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QLineEdit*>(watched)) {
        const QKeySequence typed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (int id : {ID_EDIT_UNDO, ID_EDIT_REDO})
            if (QAction* action = Action(id); action && action->shortcuts().contains(typed)) {
                // Not taken by the box: the shortcut goes on to the window's action.
                event->ignore();
                return true;
            }
    }
    return QMainWindow::eventFilter(watched, event);
}

QStringList CMainFrame::RecentFiles() const {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    QStringList files;
    store->beginGroup("Recent File List");
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString f = store->value(QString("File%1").arg(i)).toString();
        if (!f.isEmpty()) files << f;
    }
    return files;
}

void CMainFrame::AddRecentFile(const QString& path) {
    QStringList files = RecentFiles();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > kRecentFileCount) files.removeLast();
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->beginGroup("Recent File List");
    for (int i = 1; i <= kRecentFileCount; ++i)
        store->setValue(QString("File%1").arg(i), i <= files.size() ? files[i - 1] : QString());
    store->endGroup();
    RebuildRecentMenu();
}

void CMainFrame::RebuildRecentMenu() { ribbon->SetRecentFiles(RecentFiles()); }

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!ConfirmUnsavedWork()) {
        event->ignore();
        return;
    }
    // The workers stop before the window goes; a command-line run ends without its result.
    if (document) document->ReleaseAll();
    estimateTimer.stop();
    filterTimer.stop();
    event->accept();
}

void CMainFrame::showEvent(QShowEvent* event) {
    // Looked up when first shown: the icon theme's caches cost a run without a window memory.
    if (!iconSet) {
        iconSet = true;
        setWindowIcon(AppIcon());
    }
    QMainWindow::showEvent(event);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            OpenDocumentFile(url.toLocalFile());
            return;
        }
}

}  // namespace veltane
