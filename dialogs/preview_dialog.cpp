// SPDX-License-Identifier: GPL-3.0-or-later
// The preview dialog: crop, presets, settings sheet, and the two ways OK ends.
#include "dialogs/preview_dialog.h"
#include "dialogs/local_path.h"
#include "engine/auto_settings.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "dialogs/hand_cursors.h"
#include "dialogs/preview_navigator.h"
#include "dialogs/settings_store.h"
#include "engine/stages.h"
#include "resources/resource_ids.h"
#include "store/preset_file.h"

namespace veltane {

// The crop of a dialog at its first size; a larger dialog shows a larger one.
constexpr int kDefaultCropWidth = 448;
constexpr int kDefaultCropHeight = 512;
constexpr int kWholeImageTimerMs = 50;
// A resize comes as a stream of steps: the crop is filtered once they pause.
constexpr int kResizeRefilterMs = 150;
const QSize kBlankPreviewSize(414, 523);  // the template's frame at the usual resolution
const QSize kMinimumPreviewSize(160, 120);
const char* const kCustomItem = QT_TRANSLATE_NOOP("veltane::CNoiseSpec", "自定义...");

// The built-in presets are shown in the interface language; the library keeps their names.
const char* const kBuiltInPresetNames[] = {
    QT_TRANSLATE_NOOP("veltane::PresetNames", "默认"),
    QT_TRANSLATE_NOOP("veltane::PresetNames", "夜景降噪"),
    QT_TRANSLATE_NOOP("veltane::PresetNames", "夜景完全降噪"),
    QT_TRANSLATE_NOOP("veltane::PresetNames", "较强噪点"),
    QT_TRANSLATE_NOOP("veltane::PresetNames", "较强色度噪点"),
    QT_TRANSLATE_NOOP("veltane::PresetNames", "较弱噪点"),
    QT_TRANSLATE_NOOP("veltane::PresetNames", "完全降噪(平滑效果)"),
    QT_TRANSLATE_NOOP("veltane::PresetNames", "完全降噪(较强色度噪点)"),
    QT_TRANSLATE_NOOP("veltane::PresetNames", "完全降噪(较弱噪点)"),
};

StageFigures PreviewSource::Figures(const NoiseParams& params) const {
    return MeasureEveryStage(CurrentImage(), params, FinalThreadCount());
}

StageFigures MeasureEveryStage(const cv::Mat& image, const NoiseParams& params, int threads) {
    try {
        return MeasureStages(image, params, Stages{true, true}, threads);
    } catch (const std::exception&) {
        return MeasureStages(image, params, Stages{}, threads);
    }
}

namespace {

QString PresetDisplayName(const std::string& utf8Name) {
    for (const char* builtIn : kBuiltInPresetNames)
        if (utf8Name == builtIn)
            return QCoreApplication::translate("veltane::PresetNames", builtIn);
    return QString::fromStdString(utf8Name);
}

}  // namespace

// The preview frame: paints the crop pixel for pixel, centred when the area is larger; the
// dialog handles its mouse.
class CPreviewArea : public QWidget {
public:
    explicit CPreviewArea(CNoiseSpec* dialog) : QWidget(dialog), m_dialog(dialog) {
        setObjectName(IdName(IDC_PREVIEW_AREA));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumSize(kMinimumPreviewSize);
    }

    QSize sizeHint() const override { return preferredSize; }

    // The area in device pixels: the largest crop it shows whole.
    QSize DeviceSize() const {
        const qreal dpr = devicePixelRatioF();
        return {static_cast<int>(std::floor(width() * dpr + 1e-6)),
                static_cast<int>(std::floor(height() * dpr + 1e-6))};
    }

    // Where the crop's top-left pixel is painted, in the area's logical coordinates; on a
    // device pixel, so no pixel is resampled.
    QPointF CropOrigin() const {
        const QSize room = DeviceSize();
        const QSize shown = ShownSize();
        const qreal dpr = devicePixelRatioF();
        return {std::max(0, (room.width() - shown.width()) / 2) / dpr,
                std::max(0, (room.height() - shown.height()) / 2) / dpr};
    }

    // The crop as painted, in device pixels.
    QSize ShownSize() const {
        const double z = m_dialog->zoom;
        return {static_cast<int>(std::lround(m_dialog->cropWidth * z)),
                static_cast<int>(std::lround(m_dialog->cropHeight * z))};
    }

    QSize preferredSize = kBlankPreviewSize;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        // The original while the button is held, and while a new size waits for its filtering.
        const bool original = m_dialog->dragX != -1 || m_dialog->resultCrop.empty();
        const cv::Mat& crop = original ? m_dialog->sourceCrop : m_dialog->resultCrop;
        if (crop.empty() || crop.type() != CV_8UC3) return;
        // A header over the crop: painting copies nothing.
        QImage image(crop.data, crop.cols, crop.rows, static_cast<qsizetype>(crop.step),
                     QImage::Format_BGR888);
        if (m_dialog->zoom == 1.0) {
            image.setDevicePixelRatio(devicePixelRatioF());
            painter.drawImage(CropOrigin(), image);
            return;
        }
        // Zoomed out the pixels are averaged, zoomed in each is a square.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, m_dialog->zoom < 1.0);
        painter.drawImage(QRectF(CropOrigin(), QSizeF(ShownSize()) / devicePixelRatioF()), image);
    }

private:
    CNoiseSpec* m_dialog;
};

CNoiseSpec::CNoiseSpec(const std::string& presetLibraryPath, const PreviewSource* doc,
                       QWidget* parent)
    : QDialog(parent), document(doc) {
    presets.Load(presetLibraryPath);
    BuildLayout();
}

CNoiseSpec::CNoiseSpec(const std::string& presetLibraryPath, const cv::Mat& image,
                       WholeImageRun run, QWidget* parent)
    : QDialog(parent), sourceImage(image), wholeImageRun(std::move(run)) {
    presets.Load(presetLibraryPath);
    BuildLayout();
}

CNoiseSpec::~CNoiseSpec() {
    // The sheet goes with QWidget's destructor, after `params` and this class: the page
    // switches it signals while its pages are removed must not reach us then.
    disconnect(sheet, nullptr, this, nullptr);
}

void CNoiseSpec::BuildLayout() {
    const bool plugin = IsPluginBuild();
    setObjectName(IdName(IDD_NOISE_SPEC));
    setWindowTitle(tr("降噪预览"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // A larger window shows a larger crop.
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);

    QWidget* frame = BuildPreviewFrame();
    BuildProgress(plugin);
    QWidget* presetsBox = BuildPresetsBox();
    QLayout* commandColumn = BuildCommandColumn();
    BuildSheet(plugin);

    auto* right = new QGridLayout;
    right->addWidget(progressBar, 0, 0);
    right->addWidget(percentEdit, 0, 1);
    right->addWidget(presetsBox, 1, 0);
    right->addLayout(commandColumn, 1, 1);
    right->addWidget(sheet, 2, 0, 1, 2);
    navigator = new CPreviewNavigator(this);
    navigator->onMove = [this](QPoint centre, bool finished) { CentreCropAt(centre, finished); };
    zoomCombo = new QComboBox(this);
    zoomCombo->setObjectName(QStringLiteral("previewZoom"));
    zoomCombo->addItems(
        {tr("适合窗口"), QStringLiteral("50%"), QStringLiteral("100%"), QStringLiteral("200%")});
    zoomCombo->setCurrentIndex(kZoomOne);
    zoomCombo->setToolTip(tr("预览的缩放：100% 时一个像素对应一个屏幕像素"));
    connect(zoomCombo, &QComboBox::activated, this, [this](int step) { SetZoom(step); });
    right->setRowStretch(3, 1);

    previewHint = new QLabel(tr("在预览上按住鼠标查看原图，拖动可移动预览位置。"), this);
    previewHint->setObjectName(QStringLiteral("previewHint"));
    previewHint->setWordWrap(true);
    // The hint wraps to the preview's width rather than widening it.
    previewHint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Under the preview, no wider than the smallest crop's area: the hint, the zoom, the
    // overview.
    auto* zoomRow = new QHBoxLayout;
    zoomRow->addWidget(new QLabel(tr("缩放："), this));
    zoomRow->addWidget(zoomCombo);
    zoomRow->addStretch(1);
    auto* left = new QVBoxLayout;
    left->addWidget(frame, 1);
    left->addWidget(previewHint);
    left->addLayout(zoomRow);
    left->addWidget(navigator, 0, Qt::AlignLeft);

    auto* root = new QHBoxLayout(this);
    root->addLayout(left, 1);
    root->addLayout(right);

    resizeRefilterTimer = new QTimer(this);
    resizeRefilterTimer->setSingleShot(true);
    resizeRefilterTimer->setInterval(kResizeRefilterMs);
    connect(resizeRefilterTimer, &QTimer::timeout, this, [this] {
        // During the plug-in's whole run the curves are being read: filter, but build nothing.
        if (!InputLocked()) {
            RefilterPreview(false);
            return;
        }
        FilterCrop();
        previewArea->update();
    });
}

// Left: the preview inside a sunken frame; it takes the room the window gives it.
QWidget* CNoiseSpec::BuildPreviewFrame() {
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    previewArea = new CPreviewArea(this);
    previewArea->setParent(frame);
    previewArea->setCursor(OpenHandCursor());
    previewArea->installEventFilter(this);
    frame->installEventFilter(this);
    frameLayout->addWidget(previewArea);
    return frame;
}

// Top right: progress, then presets beside the OK / Cancel / Help column.
void CNoiseSpec::BuildProgress(bool plugin) {
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(IdName(plugin ? IDC_PREVIEW_PROGRESS_PLUGIN : IDC_PREVIEW_PROGRESS));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    percentEdit = new QLineEdit(this);
    percentEdit->setObjectName(IdName(plugin ? IDC_PREVIEW_PERCENT_PLUGIN : IDC_PREVIEW_PERCENT));
    percentEdit->setReadOnly(true);
    percentEdit->setFocusPolicy(Qt::NoFocus);
    percentEdit->setAlignment(Qt::AlignCenter);
    percentEdit->setFixedWidth(
        percentEdit->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 16);
}

QWidget* CNoiseSpec::BuildPresetsBox() {
    auto* presetsBox = new QGroupBox(tr("预设"), this);
    auto* presetsLayout = new QVBoxLayout(presetsBox);
    auto* presetButtons = new QHBoxLayout;
    const struct {
        int id;
        const char* text;
        void (CNoiseSpec::*handler)();
    } buttons[] = {{IDC_PRESET_ADD, QT_TR_NOOP("添加"), &CNoiseSpec::OnAddPreset},
                   {IDC_PRESET_BACKUP, QT_TR_NOOP("备份"), &CNoiseSpec::OnBackupPresets},
                   {IDC_PRESET_RESTORE, QT_TR_NOOP("恢复"), &CNoiseSpec::OnRestorePresets},
                   {IDC_PRESET_DELETE, QT_TR_NOOP("删除"), &CNoiseSpec::OnDeletePreset}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(tr(b.text), presetsBox);
        button->setObjectName(IdName(b.id));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, b.handler);
        presetButtons->addWidget(button);
    }
    presetCombo = new QComboBox(presetsBox);
    presetCombo->setObjectName(IdName(IDC_PRESET_COMBO));
    presetCombo->setEditable(true);
    presetCombo->setInsertPolicy(QComboBox::NoInsert);
    presetCombo->setMaxVisibleItems(kMaxPresets + 1);
    presetCombo->setMinimumContentsLength(12);
    presetCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connect(presetCombo, &QComboBox::activated, this, &CNoiseSpec::OnPresetSelected);
    // Auto is no slot of the library: it reads this image, so it sits beside the list.
    auto* autoButton = new QPushButton(tr("自动"), presetsBox);
    autoButton->setObjectName(QStringLiteral("presetAuto"));
    autoButton->setAutoDefault(false);
    autoButton->setToolTip(tr("按这张图像自身的噪声和色彩细节选择七项设置"));
    connect(autoButton, &QPushButton::clicked, this, &CNoiseSpec::OnAutoSettings);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(presetCombo, 1);
    listRow->addWidget(autoButton);
    presetsLayout->addLayout(presetButtons);
    presetsLayout->addLayout(listRow);
    return presetsBox;
}

QLayout* CNoiseSpec::BuildCommandColumn() {
    auto* okButton = new QPushButton(tr("确定"), this);
    okButton->setObjectName(IdName(IDOK));
    okButton->setDefault(true);
    auto* cancelButton = new QPushButton(tr("取消"), this);
    cancelButton->setObjectName(IdName(IDCANCEL));
    cancelButton->setAutoDefault(false);
    auto* helpButton = new QPushButton(tr("帮助"), this);
    helpButton->setObjectName(IdName(IDHELP));
    helpButton->setAutoDefault(false);
    connect(okButton, &QPushButton::clicked, this, &CNoiseSpec::OnOK);
    connect(cancelButton, &QPushButton::clicked, this, &CNoiseSpec::OnCancel);
    connect(helpButton, &QPushButton::clicked, this, &CNoiseSpec::OnHelp);
    auto* commandColumn = new QVBoxLayout;
    commandColumn->addWidget(okButton);
    commandColumn->addWidget(cancelButton);
    commandColumn->addWidget(helpButton);
    commandColumn->addStretch(1);
    return commandColumn;
}

// Bottom right: the settings sheet.
void CNoiseSpec::BuildSheet(bool plugin) {
    sheet = new QTabWidget(this);
    sheet->setObjectName(QStringLiteral("sheet"));
    basicPage = new CNoiseBasic(&params, this, plugin);
    advancedPage = new CNoiseAdvanced(&params, this, plugin);
    connect(basicPage, &CNoiseBasic::changed, this, [this] { RefilterPreview(true); });
    connect(advancedPage, &CNoiseAdvanced::changed, this, [this] { RefilterPreview(true); });
    basicPage->stages = &stages;
    connect(basicPage, &CNoiseBasic::stagesChanged, this, &CNoiseSpec::OnStagesChanged);
    sheet->addTab(basicPage, tr("基本设置"));
    sheet->addTab(advancedPage, tr("高级设置"));
    connect(sheet, &QTabWidget::currentChanged, this, &CNoiseSpec::OnSheetPageChanged);
}

const cv::Mat* CNoiseSpec::SourceImage() const {
    const cv::Mat* image = document != nullptr ? &document->CurrentImage() : &sourceImage;
    if (image->empty() || image->type() != CV_8UC3) return nullptr;
    return image;
}

bool CNoiseSpec::InputLocked() const { return wholeImageActive; }

void CNoiseSpec::LockInput(bool lock) {
    wholeImageActive = lock;
    basicPage->locked = lock;
    advancedPage->locked = lock;
    sheet->setEnabled(!lock);
    presetCombo->parentWidget()->setEnabled(!lock);
}

int CNoiseSpec::exec() {
    if (!initialisedForOpening) OnInitDialog();
    return QDialog::exec();
}

void CNoiseSpec::showEvent(QShowEvent* event) {
    if (!initialisedForOpening) OnInitDialog();
    QDialog::showEvent(event);
}

namespace {

const char* const kSizeKey = "PreviewDialog/size";

}  // namespace

QSize CNoiseSpec::StoredUserSize() const {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    const QSize stored = store->value(kSizeKey).toSize();
    if (!stored.isValid()) return {};
    const QScreen* where = screen();
    const QSize room = where != nullptr ? where->availableSize() : stored;
    return stored.boundedTo(room).expandedTo(minimumSizeHint());
}

void CNoiseSpec::StoreUserSize() const {
    if (isMaximized() || isFullScreen() || !ownSize.isValid()) return;
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    if (size() == ownSize)
        store->remove(kSizeKey);
    else
        store->setValue(kSizeKey, size());
}

void CNoiseSpec::done(int result) {
    StoreUserSize();
    if (wholeImageTimer != nullptr) wholeImageTimer->stop();
    resizeRefilterTimer->stop();
    dragX = -1;
    dragY = -1;
    initialisedForOpening = false;
    QDialog::done(result);
}

void CNoiseSpec::AddPage(QWidget* page, const QString& caption) { sheet->addTab(page, caption); }

bool CNoiseSpec::OnInitDialog() {
    // A fresh window every opening: empty list, first page, blank progress, input open.
    initialisedForOpening = true;
    LockInput(false);
    presetCombo->clear();
    progressBar->setValue(0);
    percentEdit->clear();
    {
        const QSignalBlocker block(sheet);
        sheet->setCurrentIndex(0);
        lastSheetPage = 0;
    }
    stages = StoredStages();
    basicPage->RefreshFromParams();
    advancedPage->RefreshFromParams();
    sourceCrop.release();
    resultCrop.release();
    dragX = -1;
    dragY = -1;

    resizeRefilterTimer->stop();

    // The area asks for the usual crop, or the whole of a smaller image, one crop pixel per
    // device pixel so the noise is judged at its true size.
    const cv::Mat* image = SourceImage();
    auto* area = static_cast<CPreviewArea*>(previewArea);
    const qreal dpr = area->devicePixelRatioF();
    area->preferredSize =
        image == nullptr
            ? kBlankPreviewSize
            : QSize(static_cast<int>(std::ceil(std::min(image->cols, kDefaultCropWidth) / dpr)),
                    static_cast<int>(std::ceil(std::min(image->rows, kDefaultCropHeight) / dpr)));
    area->updateGeometry();
    // A size the user gave the window stays from one opening to the next.
    const bool userSized =
        (ownSize.isValid() && size() != ownSize) || isMaximized() || isFullScreen();
    if (layout() != nullptr) {
        layout()->invalidate();
        layout()->activate();
        if (!userSized) {
            resize(sizeHint().expandedTo(minimumSizeHint()));
            const bool firstOpening = !ownSize.isValid();
            ownSize = size();
            // A new dialog (another photograph, another run) opens at the size the user last
            // gave one, within the screen.
            if (firstOpening) {
                const QSize stored = StoredUserSize();
                if (stored.isValid() && stored != ownSize) resize(stored);
            }
            layout()->invalidate();
            layout()->activate();
        }
    }

    if (image == nullptr) {
        navigator->SetImage(nullptr);
        previewArea->update();
        UpdatePreviewRect();
        return true;
    }

    FillPresetCombo();
    navigator->SetImage(image);
    // Once per opening, from the whole image: a crop alone cannot tell them.
    figures = document != nullptr ? document->Figures(params)
                                  : MeasureEveryStage(*image, params, FinalThreadCount());
    const QSize crop = CropForArea();
    cropWidth = crop.width();
    cropHeight = crop.height();
    sourceCrop.create(cropHeight, cropWidth, CV_8UC3);
    cropX = (image->cols - cropWidth) / 2;
    cropY = (image->rows - cropHeight) / 2;
    CopyCrop();
    UpdatePreviewRect();

    presetCombo->setCurrentIndex(1);
    ApplyFirstPreset();
    return true;
}

void CNoiseSpec::FillPresetCombo() {
    presetCombo->clear();
    presetCombo->addItem(tr(kCustomItem));
    const PresetTable& table = presets.Table();
    for (int i = 0; i < table.presetCount; ++i)
        presetCombo->addItem(PresetDisplayName(PresetNameToUtf8(table.presetNames[i])));
    // Nothing is selected until the caller chooses; with no presets it stays so.
    presetCombo->setCurrentIndex(-1);
}

void CNoiseSpec::SavePresetLibrary() {
    std::string reason;
    if (!presets.Save(&reason))
        QMessageBox::warning(this, windowTitle(),
                             tr("无法保存预设：%1").arg(QString::fromStdString(reason)));
    if (presetCombo->count() != presets.Count() + 1) {
        const int shown = presetCombo->currentIndex();
        FillPresetCombo();
        presetCombo->setCurrentIndex(std::min(shown, presetCombo->count() - 1));
    }
}

void CNoiseSpec::ApplyFirstPreset() {
    params.SelectPreset(presets.Table(), 0);
    basicPage->RefreshFromParams();
    RefilterPreview(false);
}

void CNoiseSpec::UpdatePreviewRect() {
    // The crop as painted: pressing beside it shows nothing else.
    const auto* area = static_cast<CPreviewArea*>(previewArea);
    const qreal dpr = area->devicePixelRatioF();
    const bool crop = !sourceCrop.empty();
    const QPoint topLeft = previewArea->mapTo(this, crop ? area->CropOrigin().toPoint() : QPoint());
    const QSize shown = area->ShownSize();
    previewRect.left = topLeft.x();
    previewRect.top = topLeft.y();
    previewRect.right =
        topLeft.x() + (crop ? static_cast<int>(std::ceil(shown.width() / dpr)) : area->width());
    previewRect.bottom =
        topLeft.y() + (crop ? static_cast<int>(std::ceil(shown.height() / dpr)) : area->height());
}

QSize CNoiseSpec::CropForArea() const {
    const cv::Mat* image = SourceImage();
    if (image == nullptr) return {1, 1};
    const QSize room = static_cast<const CPreviewArea*>(previewArea)->DeviceSize();
    if (zoomToFit) return {image->cols, image->rows};
    return {std::clamp(static_cast<int>(room.width() / zoom), 1, image->cols),
            std::clamp(static_cast<int>(room.height() / zoom), 1, image->rows)};
}

void CNoiseSpec::SetZoom(int step) {
    const cv::Mat* image = SourceImage();
    zoomToFit = step == kZoomFit;
    zoom = step == kZoomHalf ? 0.5 : step == kZoomDouble ? 2.0 : 1.0;
    if (zoomToFit && image != nullptr) {
        const QSize room = static_cast<CPreviewArea*>(previewArea)->DeviceSize();
        zoom = std::min(
            {1.0, double(room.width()) / image->cols, double(room.height()) / image->rows});
    }
    if (zoomCombo->currentIndex() != step) zoomCombo->setCurrentIndex(step);
    if (image == nullptr || sourceCrop.empty()) return;
    // The new crop around the same centre, filtered at once: a zoom is a deliberate step.
    const QSize crop = CropForArea();
    const int centreX = cropX + cropWidth / 2, centreY = cropY + cropHeight / 2;
    cropWidth = crop.width();
    cropHeight = crop.height();
    cropX = std::clamp(centreX - cropWidth / 2, 0, image->cols - cropWidth);
    cropY = std::clamp(centreY - cropHeight / 2, 0, image->rows - cropHeight);
    sourceCrop.create(cropHeight, cropWidth, CV_8UC3);
    CopyCrop();
    resultCrop.release();
    UpdatePreviewRect();
    if (InputLocked()) {
        FilterCrop();
        previewArea->update();
    } else {
        RefilterPreview(false);
    }
}

void CNoiseSpec::CentreCropAt(QPoint centre, bool finished) {
    const cv::Mat* image = SourceImage();
    if (image == nullptr || sourceCrop.empty()) return;
    cropX = std::clamp(centre.x() - cropWidth / 2, 0, image->cols - cropWidth);
    cropY = std::clamp(centre.y() - cropHeight / 2, 0, image->rows - cropHeight);
    CopyCrop();
    if (!finished) {
        // As while dragging the preview: the original until the pointer lets go.
        resultCrop.release();
        previewArea->update();
        return;
    }
    FilterCrop();
    previewArea->update();
    ShowProgress(100);
    emit previewRefiltered();
}

void CNoiseSpec::ShowCropOnNavigator() {
    if (navigator != nullptr) navigator->SetCrop(QRect(cropX, cropY, cropWidth, cropHeight));
}

void CNoiseSpec::FitCropToPreview() {
    const cv::Mat* image = SourceImage();
    if (image == nullptr || sourceCrop.empty()) {
        UpdatePreviewRect();
        return;
    }
    if (zoomToFit) {
        const QSize room = static_cast<CPreviewArea*>(previewArea)->DeviceSize();
        zoom = std::min(
            {1.0, double(room.width()) / image->cols, double(room.height()) / image->rows});
    }
    const QSize crop = CropForArea();
    const int width = crop.width();
    const int height = crop.height();
    if (width != cropWidth || height != cropHeight) {
        const int centreX = cropX + cropWidth / 2;
        const int centreY = cropY + cropHeight / 2;
        cropWidth = width;
        cropHeight = height;
        cropX = std::clamp(centreX - width / 2, 0, image->cols - width);
        cropY = std::clamp(centreY - height / 2, 0, image->rows - height);
        sourceCrop.create(height, width, CV_8UC3);
        CopyCrop();
        // Until the filter has run, the preview shows the original rather than a stale result.
        resultCrop.release();
        resizeRefilterTimer->start();
    }
    UpdatePreviewRect();
    previewArea->update();
}

void CNoiseSpec::CopyCrop() {
    const cv::Mat* image = SourceImage();
    if (image == nullptr || sourceCrop.empty()) return;
    (*image)(cv::Rect(cropX, cropY, cropWidth, cropHeight)).copyTo(sourceCrop);
    ShowCropOnNavigator();
}

void CNoiseSpec::FilterCrop() {
    const cv::Mat* image = SourceImage();
    if (image == nullptr || sourceCrop.empty()) return;
    // The pixels the whole run will write here, not the crop filtered as an image of its own.
    cv::Mat region;
    if (FilterRegionStaged(*image, &params, FinalThreadCount(),
                           cv::Rect(cropX, cropY, cropWidth, cropHeight), stages, figures, region))
        region.copyTo(resultCrop);
}

int CNoiseSpec::FinalThreadCount() const {
    if (IsPluginBuild()) return wholeImageRun.threadCount;
    return document != nullptr ? document->FinalThreadCount() : 1;
}

void CNoiseSpec::RefilterPreview(bool selectCustom) {
    if (InputLocked()) return;
    params.BuildBandCurves();
    if (selectCustom && presetCombo->count() > 0) presetCombo->setCurrentIndex(0);
    ShowProgress(0);
    // The crop is filtered on this thread: let 0% be painted first, but take no input meanwhile.
    // Not while the window is still being shown: there is nothing on screen to paint yet.
    if (windowHandle() != nullptr && windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    FilterCrop();
    previewArea->update();
    ShowProgress(100);
    emit previewRefiltered();
}

void CNoiseSpec::ShowProgress(int percent) {
    percentEdit->setText(QString::asprintf("%d%%", percent));
    progressBar->setValue(std::clamp(percent, 0, 100));
}

void CNoiseSpec::MoveCrop(int dx, int dy) {
    const cv::Mat* image = SourceImage();
    if (image == nullptr) return;
    cropX = std::clamp(cropX + dx, 0, std::max(0, image->cols - cropWidth));
    cropY = std::clamp(cropY + dy, 0, std::max(0, image->rows - cropHeight));
}

void CNoiseSpec::OnLButtonDown(int x, int y) {
    if (InputLocked()) return;
    if (x < previewRect.left || x > previewRect.right || y < previewRect.top ||
        y > previewRect.bottom)
        return;
    dragX = x;
    dragY = y;
    previewArea->setCursor(ClosedHandCursor());
    previewArea->update();
    ShowProgress(0);
}

void CNoiseSpec::OnMouseMove(int x, int y) {
    if (x > previewRect.left && x < previewRect.right && y > previewRect.top &&
        y < previewRect.bottom)
        previewArea->setCursor(dragX != -1 ? ClosedHandCursor() : OpenHandCursor());
    if (dragX == -1 || SourceImage() == nullptr) return;
    // Pointer steps are logical pixels; the crop is shown `zoom` device pixels per pixel.
    const qreal step = previewArea->devicePixelRatioF() / zoom;
    MoveCrop(qRound((dragX - x) * step), qRound((dragY - y) * step));
    dragX = x;
    dragY = y;
    CopyCrop();
    previewArea->update();
}

void CNoiseSpec::OnLButtonUp(int x, int y) {
    if (dragX == -1) return;
    const qreal step = previewArea->devicePixelRatioF() / zoom;
    MoveCrop(qRound((dragX - x) * step), qRound((dragY - y) * step));
    dragX = -1;
    dragY = -1;
    if (SourceImage() == nullptr) return;
    CopyCrop();
    FilterCrop();
    previewArea->setCursor(OpenHandCursor());
    previewArea->update();
    ShowProgress(100);
    emit previewRefiltered();
}

bool CNoiseSpec::eventFilter(QObject* watched, QEvent* event) {
    if (watched != previewArea) {
        if (watched == previewArea->parentWidget() &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            UpdatePreviewRect();
        return QDialog::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint p = previewArea->mapTo(this, mouse->position().toPoint());
            if (event->type() == QEvent::MouseMove)
                OnMouseMove(p.x(), p.y());
            else if (mouse->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonPress)
                OnLButtonDown(p.x(), p.y());
            else if (mouse->button() == Qt::LeftButton)
                OnLButtonUp(p.x(), p.y());
            return true;
        }
        case QEvent::Move:
            UpdatePreviewRect();
            break;
        case QEvent::Resize:
            FitCropToPreview();
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

void CNoiseSpec::OnPresetSelected() {
    if (InputLocked()) return;
    const int s = presetCombo->currentIndex();
    if (s == 0) return;
    if (s - 1 < kPresetSlots) params.SelectPreset(presets.Table(), s - 1);
    basicPage->RefreshFromParams();
    RefilterPreview(false);
}

void CNoiseSpec::OnAutoSettings() {
    if (InputLocked()) return;
    const cv::Mat* image = SourceImage();
    if (image == nullptr || image->empty()) return;
    params.settings = AutoSettings(params, *image, profileMeasured);
    basicPage->RefreshFromParams();
    advancedPage->RefreshFromParams();
    RefilterPreview(true);
}

void CNoiseSpec::OnStagesChanged() {
    if (InputLocked()) return;
    StoreStages(stages);
    // The seven settings stay what they are: the list keeps its selection.
    RefilterPreview(false);
}

void CNoiseSpec::OnAddPreset() {
    if (InputLocked()) return;
    const QString name = presetCombo->currentText();
    if (!presets.Add(Utf8ToPresetName(name.toStdString()), params.settings)) return;
    presetCombo->addItem(name);
    SavePresetLibrary();
}

void CNoiseSpec::OnDeletePreset() {
    if (InputLocked()) return;
    const int s = presetCombo->currentIndex();
    if (s < 2 || s - 1 >= presets.Count()) return;
    presets.Delete(s - 1);
    presetCombo->removeItem(s);
    SavePresetLibrary();
    presetCombo->setCurrentIndex(1);
    OnPresetSelected();
}

namespace {

// The backup and restore dialogs share extension, initial name and filter.
QString AskPresetFile(QWidget* parent, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent, mode == QFileDialog::AcceptSave
                                   ? QCoreApplication::translate("veltane::CNoiseSpec", "另存为")
                                   : QCoreApplication::translate("veltane::CNoiseSpec", "打开"));
    dialog.setObjectName(QStringLiteral("presetFileDialog"));
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    dialog.setNameFilter(
        QCoreApplication::translate("veltane::CNoiseSpec", "预设备份文件 (*.vtp)"));
    dialog.setDefaultSuffix(QStringLiteral("vtp"));
    dialog.selectFile(QStringLiteral("presets.vtp"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace

void CNoiseSpec::OnBackupPresets() {
    if (InputLocked()) return;
    const QString path = AskPresetFile(this, QFileDialog::AcceptSave);
    if (path.isEmpty()) return;
    // A backup that silently failed would be missed only when it is needed.
    if (!WritePresetFile(presets.Table(), EncodeLocalPath(path)))
        QMessageBox::warning(this, windowTitle(),
                             tr("无法写入预设备份文件 %1。").arg(QDir::toNativeSeparators(path)));
}

void CNoiseSpec::OnRestorePresets() {
    if (InputLocked()) return;
    const QString path = AskPresetFile(this, QFileDialog::AcceptOpen);
    if (path.isEmpty()) return;
    PresetTable restored = presets.Table();
    if (!ReadPresetFile(restored, EncodeLocalPath(path))) {
        QMessageBox::warning(this, windowTitle(),
                             tr("无法读取预设备份文件 %1。").arg(QDir::toNativeSeparators(path)));
        return;
    }
    presets.Replace(restored);
    SavePresetLibrary();
    // The list shows the restored table; the settings and the preview stay as they were.
    FillPresetCombo();
    presetCombo->setCurrentIndex(1);
}

void CNoiseSpec::OnHelp() { OpenLink(LinkAddress(ID_SYSLINK2), true, this); }

void CNoiseSpec::OnOK() {
    if (!IsPluginBuild()) {
        accept();
        if (document != nullptr) emit denoiseFull();
        return;
    }
    if (wholeImageActive) return;
    // The workers read the block until they finish: lock every input that could change it.
    LockInput(true);
    if (wholeImageTimer == nullptr) {
        wholeImageTimer = new QTimer(this);
        wholeImageTimer->setInterval(kWholeImageTimerMs);
        connect(wholeImageTimer, &QTimer::timeout, this, &CNoiseSpec::OnWholeImageTick);
    }
    if (SourceImage() != nullptr) wholeImageRun.start();
    wholeImageTimer->start();
}

void CNoiseSpec::OnWholeImageTick() {
    // Below 0 while no run has begun: shown as 0.
    const int percent = std::max(wholeImageRun.progress ? wholeImageRun.progress() : -1, 0);
    ShowProgress(percent);
    if (percent >= 100) {
        wholeImageTimer->stop();
        accept();
    }
}

void CNoiseSpec::OnCancel() { reject(); }

void CNoiseSpec::OnSheetPageChanged(int index) {
    // Leaving a page writes the stored values back into it; the page shown refreshes as new.
    auto refresh = [this](int page) {
        if (page == 0)
            basicPage->RefreshFromParams();
        else if (page == 1)
            advancedPage->RefreshFromParams();
    };
    refresh(lastSheetPage);
    refresh(index);
    lastSheetPage = index;
}

}  // namespace veltane
