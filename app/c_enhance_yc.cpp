// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after window "滤镜设置" and the ribbon commands of the "其它处理" tab.
#include "app/c_enhance_yc.h"

#include <QAction>
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include "app/c_main_frame.h"
#include "app/c_veltane_doc.h"
#include "app/c_veltane_view.h"
#include "resources/resource_ids.h"

namespace veltane {

namespace {

constexpr int kPreviewAreaWidth = 320;
constexpr int kPreviewAreaHeight = 240;

constexpr int kToneSliders[] = {IDC_PROY_SLIDER1, IDC_PROY_SLIDER2, IDC_PROY_SLIDER3};
constexpr int kColourSliders[] = {IDC_PROC_SLIDER1, IDC_PROC_SLIDER2, IDC_PROC_SLIDER3};

}  // namespace

// A preview item: its image drawn unscaled at its top-left corner. It paints every pixel
// itself, so the window never erases it.
class CPreviewItem : public QWidget {
public:
    CPreviewItem(const cv::Mat* image, int id, QWidget* parent) : QWidget(parent), m_image(image) {
        setObjectName(IdName(id));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(kPreviewAreaWidth, kPreviewAreaHeight);
    }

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

private:
    const cv::Mat* m_image;
};

CEnhanceYC::CEnhanceYC(CVeltaneDoc* doc, QWidget* parent) : QDialog(parent), document(doc) {
    setObjectName(QStringLiteral("IDD_ENHANCE_YC"));
    setWindowTitle(tr("滤镜设置"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(false);

    applyButton = new QPushButton(tr("应用"), this);
    applyButton->setObjectName(QStringLiteral("IDOK"));
    applyButton->setDefault(true);
    cancelButton = new QPushButton(tr("取消"), this);
    cancelButton->setObjectName(QStringLiteral("IDCANCEL"));
    cancelButton->setAutoDefault(false);

    auto makeGroup = [this](const QString& title, const cv::Mat* image, int id,
                            CPreviewItem*& item) {
        auto* group = new QGroupBox(title, this);
        auto* area = new QWidget(group);
        area->setFixedSize(kPreviewAreaWidth, kPreviewAreaHeight);
        item = new CPreviewItem(image, id, area);
        item->move(0, 0);
        auto* layout = new QVBoxLayout(group);
        layout->addWidget(area);
        return group;
    };
    sourceGroup = makeGroup(tr("原图"), &sourcePreview, IDC_ENHANCE_SOURCE, sourceItem);
    effectGroup = makeGroup(tr("效果"), &effectPreview, IDC_ENHANCE_EFFECT, effectItem);

    auto* grid = new QGridLayout(this);
    grid->addWidget(applyButton, 0, 0, Qt::AlignHCenter);
    grid->addWidget(cancelButton, 0, 1, Qt::AlignHCenter);
    grid->addWidget(sourceGroup, 1, 0);
    grid->addWidget(effectGroup, 1, 1);
    grid->setHorizontalSpacing(12);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(applyButton, &QPushButton::clicked, this, &CEnhanceYC::OnOK);
    connect(cancelButton, &QPushButton::clicked, this, &CEnhanceYC::OnCancel);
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

void CEnhanceYC::PreviewAdjustment(const AdjustValues& v) {
    toneTable = BuildToneTable(v);
    colourOffset = {v.blue, v.green, v.red};
    RenderAdjustment(v.blue != 0 || v.green != 0 || v.red != 0, false);
}

void CEnhanceYC::BuildPreviews(const cv::Mat& image) {
    sourcePreview = MakePreview(image);
    effectPreview.create(sourcePreview.size(), CV_8UC3);
    effectPreview.setTo(cv::Scalar::all(0));
    const QSize size(sourcePreview.cols, sourcePreview.rows);
    sourceItem->resize(size);
    effectItem->resize(size);
    const QRect source(sourceItem->mapTo(this, QPoint(0, 0)), size);
    effectRect = QRect(effectItem->mapTo(this, QPoint(0, 0)), size);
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

void CEnhanceYC::FreePreviews() {
    sourcePreview.release();
    effectPreview.release();
    sourceItem->update();
    effectItem->update();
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

namespace {

QSlider* SliderOf(CMainFrame& frame, int id) { return qobject_cast<QSlider*>(frame.Control(id)); }

QLineEdit* EditOf(CMainFrame& frame, int id) { return qobject_cast<QLineEdit*>(frame.Control(id)); }

// Programmatic moves are no user changes: they must not come back as slider commands.
void SetSlider(CMainFrame& frame, int id, int value) {
    if (QSlider* slider = SliderOf(frame, id)) {
        const QSignalBlocker block(slider);
        slider->setValue(value);
    }
}

void SetEdit(CMainFrame& frame, int id, const QString& text) {
    if (QLineEdit* edit = EditOf(frame, id)) {
        edit->setText(text);
        edit->setModified(false);
    }
}

int SliderValue(CMainFrame& frame, int id) {
    const QSlider* slider = SliderOf(frame, id);
    return slider ? slider->value() : AdjustInitial(id);
}

void ResetSliders(CMainFrame& frame, const int (&ids)[3]) {
    for (int id : ids) {
        SetSlider(frame, id, AdjustInitial(id));
        // The tone reset writes gamma with one decimal, unlike any other gamma text.
        SetEdit(
            frame, id + kEditPartnerOffset,
            id == IDC_PROY_SLIDER3 ? QStringLiteral("1.0") : QString::number(AdjustInitial(id)));
    }
}

}  // namespace

void AdjustCommand(CMainFrame& frame, int id) {
    if (IsAdjustSlider(id)) {
        const int v = SliderValue(frame, id);
        SetEdit(frame, id + kEditPartnerOffset, QString::fromStdString(AdjustValueText(id, v)));
    } else if (IsAdjustEdit(id)) {
        const QLineEdit* edit = EditOf(frame, id);
        const int v = ParseAdjustEdit(id, edit ? edit->text().toStdString() : std::string());
        SetSlider(frame, id - kEditPartnerOffset, v);
        SetEdit(frame, id, QString::fromStdString(AdjustValueText(id, v)));
    } else if (id == IDC_PROY_DEFAULT) {
        ResetSliders(frame, kToneSliders);
    } else if (id == IDC_PROC_DEFAULT) {
        ResetSliders(frame, kColourSliders);
    } else {
        return;  // 32794, 32798, 32799, 32804 and anything else
    }
    ApplyAdjustment(frame);
}

void ApplyAdjustment(CMainFrame& frame) {
    CVeltaneDoc* doc = frame.Document();
    CEnhanceYC* window = doc ? doc->adjustWindow.data() : nullptr;
    if (!window) return;
    AdjustValues v;
    v.brightness = SliderValue(frame, IDC_PROY_SLIDER1);
    v.contrast = SliderValue(frame, IDC_PROY_SLIDER2);
    v.gamma = SliderValue(frame, IDC_PROY_SLIDER3);
    v.red = SliderValue(frame, IDC_PROC_SLIDER1);
    v.green = SliderValue(frame, IDC_PROC_SLIDER2);
    v.blue = SliderValue(frame, IDC_PROC_SLIDER3);
    window->PreviewAdjustment(v);
    QObject::connect(window, &CEnhanceYC::panelsReset, &frame, &CMainFrame::OnAdjustPanelsReset,
                     Qt::UniqueConnection);
    if (CVeltaneView* view = frame.ActiveView()) window->move(view->mapToGlobal(QPoint(0, 0)));
    window->show();
}

void RotateFlipCommand(CVeltaneDoc& doc, int id) {
    if (doc.sourceImage.empty() || doc.IsBusy()) return;
    if (id < ID_IMAGE_LEFT || id > ID_IMAGE_VFLIP) return;
    const DocImages before = doc.Images();
    RotateFlipImage(doc.sourceImage, id);
    if (!doc.resultImage.empty()) RotateFlipImage(doc.resultImage, id);
    doc.RecordStep(before);
    if (id == ID_IMAGE_LEFT || id == ID_IMAGE_RIGHT) emit doc.imageResized();
    if (doc.adjustWindow) {
        doc.adjustWindow->hide();
        doc.adjustWindow->FreePreviews();
    }
    emit doc.viewsUpdate();
}

void ConnectAdjustCommands(CMainFrame& frame) {
    CMainFrame* f = &frame;
    for (const int* ids : {kToneSliders, kColourSliders}) {
        for (int i = 0; i < 3; ++i) {
            const int id = ids[i];
            if (auto* slider = qobject_cast<QSlider*>(frame.Control(id))) {
                QObject::connect(slider, &QSlider::valueChanged, f,
                                 [f, id] { AdjustCommand(*f, id); });
            }
            // Enter or leaving the edit after typing; a mere visit changes nothing.
            if (auto* edit = qobject_cast<QLineEdit*>(frame.Control(id + kEditPartnerOffset))) {
                QObject::connect(edit, &QLineEdit::editingFinished, f, [f, edit, id] {
                    if (!edit->isModified()) return;
                    edit->setModified(false);
                    AdjustCommand(*f, id + kEditPartnerOffset);
                });
            }
        }
    }
    for (int id : {IDC_PROY_DEFAULT, IDC_PROC_DEFAULT}) {
        if (QAction* action = frame.Action(id)) {
            QObject::connect(action, &QAction::triggered, f, [f, id] { AdjustCommand(*f, id); });
        }
    }
    for (int id : {ID_IMAGE_LEFT, ID_IMAGE_RIGHT, ID_IMAGE_HFLIP, ID_IMAGE_VFLIP}) {
        if (QAction* action = frame.Action(id)) {
            QObject::connect(action, &QAction::triggered, f, [f, id] {
                if (CVeltaneDoc* doc = f->Document()) RotateFlipCommand(*doc, id);
            });
        }
    }
}

}  // namespace veltane
