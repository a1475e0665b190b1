// SPDX-License-Identifier: GPL-3.0-or-later
// The basic settings page: seven sliders that write straight into the settings.
#include "dialogs/c_noise_basic.h"

#include <cmath>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "dialogs/c_track_slider.h"
#include "resources/resource_ids.h"

namespace veltane {
namespace {

struct GroupSpec {
    const char* title;
    std::array<int, 3> settings;  // -1: unused
};

// Groups and their rows in page order; each row names the setting it shows.
constexpr GroupSpec kGroups[] = {
    {QT_TRANSLATE_NOOP("veltane::CNoiseBasic", "降噪强度"),
     {overallStrength, shadowStrength, highlightStrength}},
    {QT_TRANSLATE_NOOP("veltane::CNoiseBasic", "降噪量"), {lumaAmount, chromaAmount, -1}},
    {QT_TRANSLATE_NOOP("veltane::CNoiseBasic", "细节处理"), {residueRemoval, detailBoost, -1}},
};

constexpr const char* kLabels[kSettingCount] = {
    QT_TRANSLATE_NOOP("veltane::CNoiseBasic", "亮度通道"),
    QT_TRANSLATE_NOOP("veltane::CNoiseBasic", "色度通道"),
    QT_TRANSLATE_NOOP("veltane::CNoiseBasic", "整体调整"),
    QT_TRANSLATE_NOOP("veltane::CNoiseBasic", "暗部调整"),
    QT_TRANSLATE_NOOP("veltane::CNoiseBasic", "亮部调整"),
    QT_TRANSLATE_NOOP("veltane::CNoiseBasic", "消除残留"),
    QT_TRANSLATE_NOOP("veltane::CNoiseBasic", "细节增强")};

}  // namespace

QString BasicValueText(int value) { return QString::asprintf("%.2f", value * 0.01); }

CNoiseBasic::CNoiseBasic(NoiseParams* blockParams, QWidget* parent, bool pluginIds)
    : QWidget(parent), params(blockParams) {
    setObjectName(IdName(pluginIds ? IDD_NOISE_BASIC_PLUGIN : IDD_NOISE_BASIC));
    const int editFirst = pluginIds ? IDC_BASIC_EDIT_FIRST_PLUGIN : IDC_BASIC_EDIT_FIRST;
    const int editWidth = fontMetrics().horizontalAdvance(QStringLiteral("0.00")) + 16;

    auto* page = new QVBoxLayout(this);
    for (const GroupSpec& group : kGroups) {
        auto* box = new QGroupBox(tr(group.title), this);
        auto* grid = new QGridLayout(box);
        grid->setColumnStretch(1, 1);
        int row = 0;
        for (int index : group.settings) {
            if (index < 0) continue;
            auto* slider = new CTrackSlider(Qt::Horizontal, box);
            slider->setObjectName(IdName(IDC_BASIC_SLIDER_FIRST + index));
            auto* edit = new CValueEdit(0.0, 1.0, false, box);
            edit->setObjectName(IdName(editFirst + index));
            edit->setFixedWidth(editWidth);
            auto* label = new QLabel(tr(kLabels[index]), box);
            label->setBuddy(slider);
            grid->addWidget(label, row, 0);
            grid->addWidget(slider, row, 1);
            grid->addWidget(edit, row, 2);
            ++row;
            sliders[index] = slider;
            edits[index] = edit;
            connect(slider, &QSlider::valueChanged, this,
                    [this, index] { OnHScroll(index, false); });
            connect(slider, &CTrackSlider::endTrack, this,
                    [this, index] { OnHScroll(index, true); });
            connect(edit, &CValueEdit::valueEntered, this,
                    [this, index](double value) { OnValueEntered(index, value); });
        }
        page->addWidget(box);
    }
    page->addWidget(BuildStagesBox());
    page->addStretch(1);
    RefreshFromParams();
}

QWidget* CNoiseBasic::BuildStagesBox() {
    auto* box = new QGroupBox(tr("降噪之后"), this);
    auto* row = new QHBoxLayout(box);
    // One row, kept low: the page must not make the dialog taller than its preview.
    const QMargins margins = row->contentsMargins();
    row->setContentsMargins(margins.left(), margins.top() / 2, margins.right(),
                            margins.bottom() / 2);
    guidedChromaBox = new QCheckBox(tr("恢复色彩细节"), box);
    guidedChromaBox->setObjectName(QStringLiteral("guidedChromaBox"));
    guidedChromaBox->setToolTip(
        tr("降噪后按结果的结构从原图取回色彩：细小的彩色细节回来，色彩噪点和色斑仍被抹平"));
    darkBiasBox = new QCheckBox(tr("校正暗部"), box);
    darkBiasBox->setObjectName(QStringLiteral("darkBiasBox"));
    darkBiasBox->setToolTip(
        tr("噪点在纯黑处被截断，暗部平均后偏亮；降噪后把暗部压回原有的亮度，夜空不再发灰"));
    for (QCheckBox* check : {guidedChromaBox, darkBiasBox}) {
        row->addWidget(check);
        connect(check, &QCheckBox::toggled, this, &CNoiseBasic::OnStageToggled);
    }
    row->addStretch(1);
    return box;
}

void CNoiseBasic::RefreshFromParams() {
    if (params == nullptr) return;
    for (int i = 0; i < kSettingCount; ++i) {
        // The refresh writes the stored values back; it is not a user's movement.
        const QSignalBlocker block(sliders[i]);
        sliders[i]->setValue(params->settings[i]);
        edits[i]->ShowValue(BasicValueText(params->settings[i]));
    }
    if (stages == nullptr) return;
    const QSignalBlocker blockChroma(guidedChromaBox), blockDarks(darkBiasBox);
    guidedChromaBox->setChecked(stages->guidedChroma);
    darkBiasBox->setChecked(stages->darkBias);
}

void CNoiseBasic::OnStageToggled() {
    if (stages == nullptr) return;
    if (locked) {
        RefreshFromParams();
        return;
    }
    stages->guidedChroma = guidedChromaBox->isChecked();
    stages->darkBias = darkBiasBox->isChecked();
    emit stagesChanged();
}

void CNoiseBasic::OnHScroll(int index, bool endTrack) {
    if (params == nullptr || index < 0 || index >= kSettingCount) return;
    if (locked) {
        RefreshFromParams();
        return;
    }
    const int position = sliders[index]->value();
    params->settings[index] = position;
    edits[index]->ShowValue(BasicValueText(position));
    if (endTrack) emit changed();
}

void CNoiseBasic::OnValueEntered(int index, double value) {
    if (params == nullptr || index < 0 || index >= kSettingCount) return;
    const int position = static_cast<int>(std::lround(value * 100));
    if (locked || position == params->settings[index]) {
        // Nothing to store: the box shows the stored value again, in its usual form.
        edits[index]->ShowValue(BasicValueText(params->settings[index]));
        return;
    }
    {
        const QSignalBlocker block(sliders[index]);
        sliders[index]->setValue(position);
    }
    OnHScroll(index, true);
}

}  // namespace veltane
