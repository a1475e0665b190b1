// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after window "滤镜设置".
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

#include "app/c_veltane_doc.h"
#include "resources/resource_ids.h"

namespace veltane {

namespace {

constexpr int kPreviewAreaWidth = 320;
constexpr int kPreviewAreaHeight = 240;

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

}  // namespace veltane
