// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after window "滤镜设置".
#include "app/c_enhance_yc.h"

#include <algorithm>
#include <functional>

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>

#include "app/c_veltane_doc.h"
#include "app/c_veltane_view.h"
#include "resources/resource_ids.h"

namespace veltane {

namespace {

// The smallest pane; the window starts larger where the screen allows and the user may size it.
constexpr int kMinPaneWidth = 320;
constexpr int kMinPaneHeight = 240;
constexpr int kMaxStartPaneWidth = 640;

}  // namespace

// A preview item: its image drawn unscaled at its top-left corner. It paints every pixel
// itself, so the window never erases it.
class CPreviewItem : public QWidget {
public:
    CPreviewItem(const cv::Mat* image, int id, QWidget* parent) : QWidget(parent), m_image(image) {
        setObjectName(IdName(id));
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(kMinPaneWidth, kMinPaneHeight);
    }

    std::function<void(QPoint)> dragged;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const cv::Mat& image = *m_image;
        if (image.empty() || image.type() != CV_8UC3) {
            painter.fillRect(rect(), palette().window());
            painter.setPen(palette().mid().color());
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
            return;
        }
        const QImage picture(image.data, image.cols, image.rows, static_cast<qsizetype>(image.step),
                             QImage::Format_BGR888);
        painter.drawImage(QPoint(0, 0), picture);
        // Only a preview smaller than the item leaves anything uncovered.
        QRegion rest(rect());
        rest -= QRect(0, 0, image.cols, image.rows);
        for (const QRect& r : rest) painter.fillRect(r, palette().window());
    }
    void mousePressEvent(QMouseEvent* event) override { m_last = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || !dragged) return;
        const QPoint at = event->position().toPoint();
        dragged(m_last - at);
        m_last = at;
    }

private:
    const cv::Mat* m_image;
    QPoint m_last;
};

CEnhanceYC::CEnhanceYC(CVeltaneDoc* doc, QWidget* parent) : QDialog(parent), document(doc) {
    setObjectName(QStringLiteral("IDD_ENHANCE_YC"));
    setWindowTitle(tr("滤镜设置"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(false);
    setSizeGripEnabled(true);

    applyButton = new QPushButton(tr("应用"), this);
    applyButton->setObjectName(QStringLiteral("IDOK"));
    applyButton->setDefault(true);
    cancelButton = new QPushButton(tr("取消"), this);
    cancelButton->setObjectName(QStringLiteral("IDCANCEL"));
    cancelButton->setAutoDefault(false);
    actualSizeBox = new QCheckBox(tr("实际大小 (100%)"), this);
    actualSizeBox->setObjectName(QStringLiteral("actualSize"));
    actualSizeBox->setToolTip(tr("两侧都以100%显示图像的一部分；在图上拖动可移动该部分"));

    auto makeGroup = [this](const QString& title, const cv::Mat* image, int id, CPreviewItem*& item,
                            QWidget*& pane) {
        auto* group = new QGroupBox(title, this);
        pane = new QWidget(group);
        pane->setMinimumSize(kMinPaneWidth, kMinPaneHeight);
        pane->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        pane->installEventFilter(this);
        item = new CPreviewItem(image, id, pane);
        item->dragged = [this](QPoint delta) { DragCrop(delta); };
        auto* layout = new QVBoxLayout(group);
        layout->addWidget(pane);
        return group;
    };
    sourceGroup = makeGroup(tr("原图"), &sourcePreview, IDC_ENHANCE_SOURCE, sourceItem, sourcePane);
    effectGroup = makeGroup(tr("效果"), &effectPreview, IDC_ENHANCE_EFFECT, effectItem, effectPane);

    // The buttons together, below what they decide on, in the platform's order.
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(applyButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancelButton, QDialogButtonBox::RejectRole);
    auto* grid = new QGridLayout(this);
    grid->addWidget(sourceGroup, 0, 0);
    grid->addWidget(effectGroup, 0, 1);
    grid->addWidget(actualSizeBox, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(buttons, 1, 1);
    grid->setHorizontalSpacing(12);
    grid->setRowStretch(0, 1);

    connect(applyButton, &QPushButton::clicked, this, &CEnhanceYC::OnOK);
    connect(cancelButton, &QPushButton::clicked, this, &CEnhanceYC::OnCancel);
    connect(actualSizeBox, &QCheckBox::toggled, this, &CEnhanceYC::ShowActualSize);
    // The window is modeless: a denoising may start while it is open, and its workers read
    // the image that Apply would change.
    if (document) {
        connect(document, &CVeltaneDoc::docStateChanged, this,
                [this] { applyButton->setEnabled(!document->IsBusy()); });
    }
}

CEnhanceYC::~CEnhanceYC() = default;

QWidget* CEnhanceYC::SourceItem() const { return sourceItem; }
QWidget* CEnhanceYC::EffectItem() const { return effectItem; }

QSize CEnhanceYC::PaneSize() const {
    // Both panes get the same room; the smaller one decides, so the two previews match.
    return sourcePane->size().boundedTo(effectPane->size()).expandedTo({1, 1});
}

void CEnhanceYC::PreviewAdjustment(const AdjustValues& v) {
    toneTable = BuildToneTable(v);
    colourOffset = {v.blue, v.green, v.red};
    lastWithOffsets = v.blue != 0 || v.green != 0 || v.red != 0;
    RenderAdjustment(lastWithOffsets, false);
}

void CEnhanceYC::BuildPreviews(const cv::Mat& image) {
    const QSize pane = PaneSize();
    if (actualSize) {
        // Pixels as they are: a crop of the pane's size, held inside the image.
        const int w = std::min(pane.width(), image.cols), h = std::min(pane.height(), image.rows);
        const int left = std::clamp(cropCentre.x() - w / 2, 0, image.cols - w);
        const int top = std::clamp(cropCentre.y() - h / 2, 0, image.rows - h);
        cropCentre = {left + w / 2, top + h / 2};
        sourcePreview = image(cv::Rect(left, top, w, h)).clone();
    } else {
        sourcePreview = MakePreview(image, cv::Size(pane.width(), pane.height()));
    }
    effectPreview.create(sourcePreview.size(), CV_8UC3);
    effectPreview.setTo(cv::Scalar::all(0));
    const QSize size(sourcePreview.cols, sourcePreview.rows);
    sourceItem->resize(size);
    effectItem->resize(size);
    PlaceItems();
}

void CEnhanceYC::PlaceItems() {
    // A portrait or a small image sits in the middle of its pane, not in a corner.
    for (QWidget* item : {static_cast<QWidget*>(sourceItem), static_cast<QWidget*>(effectItem)}) {
        const QSize room = item->parentWidget()->size();
        item->move((room.width() - item->width()) / 2, (room.height() - item->height()) / 2);
    }
    const QRect source(sourceItem->mapTo(this, QPoint(0, 0)), sourceItem->size());
    effectRect = QRect(effectItem->mapTo(this, QPoint(0, 0)), effectItem->size());
    backgroundRegion = QRegion(rect()) - source - effectRect;
}

void CEnhanceYC::RenderAdjustment(bool withOffsets, bool toDocument) {
    if (!document) return;
    cv::Mat& image = document->currentImage();
    if (image.empty() || image.type() != CV_8UC3) return;
    if (sourcePreview.empty()) BuildPreviews(image);
    if (toDocument) {
        if (document->IsBusy()) return;
        const DocImages before = document->Images();
        // Into a new buffer: the undo history keeps the old one.
        cv::Mat adjusted;
        ApplyToneAndOffsets(image, adjusted, toneTable, colourOffset, withOffsets);
        image = adjusted;
        document->RecordStep(before);
        emit document->viewsUpdate();
    } else {
        ApplyToneAndOffsets(sourcePreview, effectPreview, toneTable, colourOffset, withOffsets);
    }
    sourceItem->update();
    effectItem->update();
}

void CEnhanceYC::Rebuild() {
    if (!HasPreviews()) return;
    sourcePreview.release();
    RenderAdjustment(lastWithOffsets, false);
}

void CEnhanceYC::FreePreviews() {
    sourcePreview.release();
    effectPreview.release();
    sourceItem->update();
    effectItem->update();
}

void CEnhanceYC::ShowActualSize(bool on) {
    if (actualSizeBox->isChecked() != on) {
        const QSignalBlocker quiet(actualSizeBox);
        actualSizeBox->setChecked(on);
    }
    actualSize = on;
    if (on && document && !document->currentImage().empty()) {
        // What the user looks at in the main window, else the middle of the image.
        const cv::Mat& image = document->currentImage();
        cropCentre = {image.cols / 2, image.rows / 2};
        if (CVeltaneView* view = placedBeside.data())
            cropCentre = view->PointerToImage(
                QPoint(view->viewport()->width() / 2, view->viewport()->height() / 2));
    }
    Rebuild();
}

void CEnhanceYC::DragCrop(QPoint delta) {
    if (!actualSize || !HasPreviews()) return;
    cropCentre += delta;
    Rebuild();
}

void CEnhanceYC::ShowBeside(CVeltaneView* view) {
    placedBeside = view;
    if (!placed && view) {
        placed = true;
        Place(*view);
    }
    show();
}

void CEnhanceYC::Place(CVeltaneView& view) {
    // The window at its smallest; every pixel more goes to the two panes alike.
    const QSize least(kMinPaneWidth, kMinPaneHeight);
    adjustSize();
    const QSize smallest = size();
    const QSize chrome = smallest - QSize(2 * least.width(), least.height());
    // Decorations as the main window has them (this window has none before it is shown).
    const QWidget* main = view.window();
    const QSize decoration = main->frameGeometry().size() - main->geometry().size();
    const QScreen* screen = view.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), smallest);
    const QRect frame = main->frameGeometry();
    // Beside the main window the panes take the room there is (at the photograph's 4:3, up to
    // twice the smallest); without room, the smallest window sits in the view's lower right
    // corner, away from the middle where the photograph is looked at.
    const int right = room.right() - frame.right(), left = frame.left() - room.left();
    const int paneWidth = std::min(
        {kMaxStartPaneWidth, (std::max(right, left) - chrome.width() - decoration.width()) / 2,
         (room.height() - chrome.height() - decoration.height()) * 4 / 3});
    QSize size = smallest;
    QPoint at;
    if (paneWidth >= kMinPaneWidth) {
        size = chrome + QSize(2 * paneWidth, paneWidth * 3 / 4);
        const int outer = size.width() + decoration.width();
        at = QPoint(right >= left ? frame.right() + 1 : frame.left() - outer, frame.top());
    } else {
        at = view.mapToGlobal(QPoint(view.width(), view.height())) -
             QPoint(size.width(), size.height()) - QPoint(decoration.width(), decoration.height());
    }
    resize(size);
    const QSize outer = size + decoration;
    at.setX(
        std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())));
    at.setY(
        std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
    move(at);
}

bool CEnhanceYC::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && (watched == sourcePane || watched == effectPane)) {
        if (HasPreviews()) {
            Rebuild();
        } else {
            PlaceItems();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CEnhanceYC::ResetPanels() { emit panelsReset(); }

void CEnhanceYC::OnOK() {
    if (document && document->IsBusy()) return;
    RenderAdjustment(true, true);
    ResetPanels();
    FreePreviews();
    QDialog::accept();
}

void CEnhanceYC::OnCancel() {
    ResetPanels();
    FreePreviews();
    QDialog::reject();
}

void CEnhanceYC::reject() { OnCancel(); }

}  // namespace veltane
