// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after window "滤镜设置" of the tone and colour adjustments, and the ribbon
// commands of the "其它处理" tab that drive it.
#pragma once

#include <array>

#include <QDialog>
#include <QRect>
#include <QRegion>
#include <opencv2/core.hpp>

#include "app/adjustments.h"

class QGroupBox;
class QPushButton;

namespace veltane {

class CVeltaneDoc;
class CPreviewItem;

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

    CVeltaneDoc* document;
    cv::Mat sourcePreview;
    cv::Mat effectPreview;
    ToneTable toneTable{};
    std::array<int, 3> colourOffset{};  // blue, green, red
    QRect effectRect;
    QRegion backgroundRegion;

    QPushButton* ApplyButton() const { return applyButton; }
    QPushButton* CancelButton() const { return cancelButton; }
    QWidget* SourceItem() const;  // IDC_ENHANCE_SOURCE: the "before" preview
    QWidget* EffectItem() const;  // IDC_ENHANCE_EFFECT: the "after" preview

public slots:
    void OnOK();
    void OnCancel();
    // Esc and the caption's close button come here: they act as Cancel.
    void reject() override;

signals:
    // Apply or Cancel: the tone and colour values that drove the preview return to neutral.
    void panelsReset();

private:
    void ResetPanels();
    void BuildPreviews(const cv::Mat& image);

    QPushButton* applyButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QGroupBox* sourceGroup = nullptr;
    QGroupBox* effectGroup = nullptr;
    CPreviewItem* sourceItem = nullptr;
    CPreviewItem* effectItem = nullptr;
};

}  // namespace veltane
