// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after window "滤镜设置" of the tone and colour adjustments, and the ribbon
// commands of the "其它处理" tab that drive it.
#pragma once

#include <array>

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <opencv2/core.hpp>

#include "app/adjustments.h"

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace veltane {

class CVeltaneDoc;
class CPreviewItem;
class CVeltaneView;

// Modeless, created hidden; a window of its own above its parent, the main frame, which owns it.
class CEnhanceYC : public QDialog {
    Q_OBJECT

public:
    explicit CEnhanceYC(CVeltaneDoc* document, QWidget* parent = nullptr);
    ~CEnhanceYC() override;

    // Builds the tone table, records the offsets and renders the preview.
    void PreviewAdjustment(const AdjustValues& v);
    // Renders the previews, or with toDocument the document's current image in place.
    void RenderAdjustment(bool withOffsets, bool toDocument);
    // Drops both previews; the next render builds them from the current image.
    void FreePreviews();
    bool HasPreviews() const { return !sourcePreview.empty(); }

    // Shows the window. The first time it is placed where it leaves the photograph in sight:
    // beside the main window, as large as the room there allows, when the screen has room; else
    // small, in the view's lower right corner. Afterwards it comes back where the user left it,
    // at the size the user gave it.
    void ShowBeside(CVeltaneView* view);
    // The panes show the image at 100 %: a crop around what the main view shows in its middle,
    // which a drag on a pane moves; off, the whole image reduced to the pane.
    void ShowActualSize(bool on);
    bool ActualSize() const { return actualSize; }
    QPoint ActualSizeCentre() const { return cropCentre; }

    CVeltaneDoc* document;
    cv::Mat sourcePreview;
    cv::Mat effectPreview;
    ToneTable toneTable{};
    std::array<int, 3> colourOffset{};  // blue, green, red
    QRect effectRect;
    QRegion backgroundRegion;

    QPushButton* ApplyButton() const { return applyButton; }
    QPushButton* CancelButton() const { return cancelButton; }
    QCheckBox* ActualSizeBox() const { return actualSizeBox; }
    QWidget* SourceItem() const;  // IDC_ENHANCE_SOURCE: the "before" preview
    QWidget* EffectItem() const;  // IDC_ENHANCE_EFFECT: the "after" preview
    // The room one preview has: the image is reduced to fit it.
    QSize PaneSize() const;

public slots:
    void OnOK();
    void OnCancel();
    // Esc and the caption's close button come here: they act as Cancel.
    void reject() override;

signals:
    // Apply or Cancel: the tone and colour values that drove the preview return to neutral.
    void panelsReset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ResetPanels();
    void BuildPreviews(const cv::Mat& image);
    // The panes changed size or content: previews built again with the last values.
    void Rebuild();
    void PlaceItems();
    // Where the window first appears, and how large.
    void Place(CVeltaneView& view);
    // A drag on a 100 % pane moves the crop, as the main view's drag moves the picture.
    void DragCrop(QPoint delta);

    QPushButton* applyButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QCheckBox* actualSizeBox = nullptr;
    QGroupBox* sourceGroup = nullptr;
    QGroupBox* effectGroup = nullptr;
    QWidget* sourcePane = nullptr;
    QWidget* effectPane = nullptr;
    CPreviewItem* sourceItem = nullptr;
    CPreviewItem* effectItem = nullptr;
    QPointer<CVeltaneView> placedBeside;
    bool placed = false;
    bool lastWithOffsets = false;
    bool actualSize = false;
    QPoint cropCentre;
};

}  // namespace veltane
