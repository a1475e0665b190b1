// SPDX-License-Identifier: GPL-3.0-or-later
// The advanced settings page: nine luminance noise factors and four band gains.
#include "dialogs/c_noise_advanced.h"

#include <algorithm>
#include <cmath>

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

// Shows the luminance factors and band gains of a NoiseParams block as sliders with percentage
// boxes, and writes edits straight back into that block. Slider signals go through OnVScroll and
// OnHScroll, typed values through OnLumaEntered and OnBandEntered; the free functions convert
// between positions and stored values. Positions are coarser than stored values, so code that
// moves a thumb blocks the slider's signals first. The preview dialog answers changed by
// rebuilding the curves and filtering its crop, and sets locked during a whole-image run.
constexpr const char* kBandLabels[kBandCount] = {
    QT_TRANSLATE_NOOP("veltane::CNoiseAdvanced", "高频"),
    QT_TRANSLATE_NOOP("veltane::CNoiseAdvanced", "中频"),
    QT_TRANSLATE_NOOP("veltane::CNoiseAdvanced", "低频"),
    QT_TRANSLATE_NOOP("veltane::CNoiseAdvanced", "超低频")};
constexpr int kBandSliderIds[kBandCount] = {IDC_BAND_SLIDER_0, IDC_BAND_SLIDER_1, IDC_BAND_SLIDER_2,
                                            IDC_BAND_SLIDER_3};
constexpr int kBandEditIds[kBandCount] = {IDC_BAND_EDIT_0, IDC_BAND_EDIT_1, IDC_BAND_EDIT_2,
                                          IDC_BAND_EDIT_3};

// The brightness ranges the nine luminance sliders fall in, three sliders each.
constexpr const char* kRangeLabels[3] = {QT_TRANSLATE_NOOP("veltane::CNoiseAdvanced", "暗部"),
                                         QT_TRANSLATE_NOOP("veltane::CNoiseAdvanced", "中间调"),
                                         QT_TRANSLATE_NOOP("veltane::CNoiseAdvanced", "亮部")};

CValueEdit* MakeValueEdit(QWidget* parent, int id) {
    // A percentage of the measured noise, up to the sliders' 300%.
    auto* edit = new CValueEdit(0.0, 300.0, true, parent);
    edit->setObjectName(IdName(id));
    // Measured for the widest text the range allows, so the box keeps its width as the value
    // changes.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("300%")) + 16);
    return edit;
}

}  // namespace

// Position 0 is the top of the travel: a = 100 - p, the lower half 0..1 in steps of 0.02,
// the upper half 1.04..3 in steps of 0.04.
double LumaFactorFromPosition(int position) {
    const int a = 100 - position;
    // Position 25 gives a = 75 and a factor of 75 * 0.04 - 1 = 2; position 50 is the last of the
    // fine steps and gives exactly 1.
    return a <= 50 ? a * 0.02 : a * 0.04 - 1;
}

int LumaPositionFromFactor(double factor) {
    const double x = std::clamp(factor, 0.0, 3.0);
    // Inverts the two branches above and cuts off the fraction: 1.5 gives 2.5 * 25 = 62.5, so
    // position 38, which reads back as 1.48.
    return x <= 1 ? 100 - static_cast<int>(x * 50) : 100 - static_cast<int>((x + 1) * 25);
}

// The cap matters for the last knot: 8 * 32 is 256, one past the 8-bit maximum.
int LumaKnotLevel(int index) { return std::min(index * 32, 255); }

QString LumaFactorText(double factor) {
    // The clamp affects the text, not the stored factor: 3.7 would show as 300%. lround returns
    // long, hence %ld.
    return QString::asprintf("%ld%%", std::lround(std::clamp(factor, 0.0, 3.0) * 100));
}

double BandGainFromPosition(int position) { return position * 0.03; }

int BandPositionFromGain(double gain) {
    // Integer division after truncation: a gain of 1 gives 100 / 3 = 33, which reads back as 0.99,
    // while 3 gives 100.
    return static_cast<int>(std::clamp(gain, 0.0, 3.0) * 100) / 3;
}

QString BandGainText(double gain) { return LumaFactorText(gain); }

// The block is referenced, not copied, so it must stay valid while the page can still touch it.
// pluginIds changes object names, not layout or behaviour.
CNoiseAdvanced::CNoiseAdvanced(NoiseParams* blockParams, QWidget* parent, bool pluginIds)
    : QWidget(parent), params(blockParams) {
    setObjectName(IdName(pluginIds ? IDD_NOISE_ADVANCED_PLUGIN : IDD_NOISE_ADVANCED));
    auto* page = new QVBoxLayout(this);

    auto* lumaBox = new QGroupBox(tr("噪声:亮度分析"), this);
    auto* lumaGrid = new QGridLayout(lumaBox);
    const int lumaEditFirst = pluginIds ? IDC_LUMA_EDIT_FIRST_PLUGIN : IDC_LUMA_EDIT_FIRST;
    for (int r = 0; r < 3; ++r) {
        auto* range = new QLabel(tr(kRangeLabels[r]), lumaBox);
        range->setObjectName(QStringLiteral("lumaRange%1").arg(r));
        range->setAlignment(Qt::AlignCenter);
        // Each heading spans three of the nine slider columns, so r = 2 starts at column 6.
        lumaGrid->addWidget(range, 0, 3 * r, 1, 3);
    }
    for (int i = 0; i < kLumaKnots; ++i) {
        auto* slider = new CTrackSlider(Qt::Vertical, lumaBox);
        slider->setObjectName(IdName(IDC_LUMA_SLIDER_FIRST + i));
        // Position 0 at the top, as the stored mapping expects.
        slider->setInvertedAppearance(true);
        slider->setInvertedControls(true);
        slider->setMinimumHeight(110);
        const QString what = tr("亮度 %1 处的噪声系数").arg(LumaKnotLevel(i));
        slider->setToolTip(what);
        slider->setAccessibleName(what);
        lumaSliders[i] = slider;
        lumaLabels[i] = new QLabel(QString::number(LumaKnotLevel(i)), lumaBox);
        lumaLabels[i]->setObjectName(QStringLiteral("lumaLevel%1").arg(i));
        lumaLabels[i]->setAlignment(Qt::AlignCenter);
        lumaLabels[i]->setToolTip(what);
        lumaLabels[i]->setBuddy(slider);
        lumaEdits[i] = MakeValueEdit(lumaBox, lumaEditFirst + i);
        lumaEdits[i]->setAccessibleName(what);
        lumaGrid->addWidget(lumaLabels[i], 1, i, Qt::AlignHCenter);
        lumaGrid->addWidget(slider, 2, i, Qt::AlignHCenter);
        lumaGrid->addWidget(lumaEdits[i], 3, i, Qt::AlignHCenter);
        // A movement updates the block and the box at once; the end of the interaction repeats the
        // update and emits changed, so the preview is not filtered again at each step.
        connect(slider, &QSlider::valueChanged, this, [this, i] { OnVScroll(i, false); });
        connect(slider, &CTrackSlider::endTrack, this, [this, i] { OnVScroll(i, true); });
        connect(lumaEdits[i], &CValueEdit::valueEntered, this,
                [this, i](double percent) { OnLumaEntered(i, percent); });
    }
    page->addWidget(lumaBox);

    auto* bandBox = new QGroupBox(tr("噪声:频率分析"), this);
    auto* bandGrid = new QGridLayout(bandBox);
    bandGrid->setHorizontalSpacing(16);
    for (int b = 0; b < kBandCount; ++b) {
        // The plug-in's identifiers run consecutively from a first one; the others come from the
        // tables above.
        const int sliderId = pluginIds ? IDC_BAND_SLIDER_FIRST_PLUGIN + b : kBandSliderIds[b];
        const int editId = pluginIds ? IDC_BAND_EDIT_FIRST_PLUGIN + b : kBandEditIds[b];
        auto* cell = new QVBoxLayout;
        auto* head = new QHBoxLayout;
        auto* label = new QLabel(tr(kBandLabels[b]), bandBox);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        bandEdits[b] = MakeValueEdit(bandBox, editId);
        bandEdits[b]->setAccessibleName(label->text());
        head->addWidget(label, 1);
        head->addWidget(bandEdits[b]);
        auto* slider = new CTrackSlider(Qt::Horizontal, bandBox);
        slider->setObjectName(IdName(sliderId));
        label->setBuddy(slider);
        bandSliders[b] = slider;
        cell->addLayout(head);
        cell->addWidget(slider);
        // Two cells per row: band 3 lands in row 1, column 1.
        bandGrid->addLayout(cell, b / 2, b % 2);
        connect(slider, &QSlider::valueChanged, this, [this, b] { OnHScroll(b, false); });
        connect(slider, &CTrackSlider::endTrack, this, [this, b] { OnHScroll(b, true); });
        connect(bandEdits[b], &CValueEdit::valueEntered, this,
                [this, b](double percent) { OnBandEntered(b, percent); });
    }
    page->addWidget(bandBox);
    page->addStretch(1);
    // Must come last, because the refresh uses every slider and box created above.
    RefreshFromParams();
}

void CNoiseAdvanced::RefreshFromParams() {
    if (params == nullptr) return;
    for (int i = 0; i < kLumaKnots; ++i) {
        // Without this, setValue would trigger OnVScroll, which stores the position's own factor
        // over the exact one and would turn 1.5 into 1.48.
        const QSignalBlocker block(lumaSliders[i]);
        lumaSliders[i]->setValue(LumaPositionFromFactor(params->lumaFactor[i]));
        lumaEdits[i]->ShowValue(LumaFactorText(params->lumaFactor[i]));
    }
    for (int b = 0; b < kBandCount; ++b) {
        const QSignalBlocker block(bandSliders[b]);
        bandSliders[b]->setValue(BandPositionFromGain(params->bandGain[b]));
        ShowBand(b);
    }
}

// Uses params and band unchecked, so callers test them first. The tooltip shows the noise before
// and after scaling: 2.00 at a gain of 1.5 becomes 3.00.
void CNoiseAdvanced::ShowBand(int band) {
    const double noise = params->bandNoise[band];
    const double gain = params->bandGain[band];
    bandEdits[band]->ShowValue(BandGainText(gain));
    // The measured noise and what the filter works with: the percentage scales one to the other.
    bandEdits[band]->setToolTip(
        tr("测得的噪声 %1，使用 %2").arg(noise, 0, 'f', 2).arg(noise * gain, 0, 'f', 2));
}

void CNoiseAdvanced::OnVScroll(int index, bool endTrack) {
    if (params == nullptr || index < 0 || index >= kLumaKnots) return;
    if (locked) {
        // The block was not touched, so refreshing from it returns the thumb to its stored place.
        // The refresh blocks slider signals and so does not lead back here.
        RefreshFromParams();
        return;
    }
    const double factor = LumaFactorFromPosition(lumaSliders[index]->value());
    params->lumaFactor[index] = factor;
    lumaEdits[index]->ShowValue(LumaFactorText(factor));
    if (endTrack) emit changed();
}

void CNoiseAdvanced::OnHScroll(int band, bool endTrack) {
    if (params == nullptr || band < 0 || band >= kBandCount) return;
    if (locked) {
        RefreshFromParams();
        return;
    }
    const int position = bandSliders[band]->value();
    params->bandGain[band] = BandGainFromPosition(position);
    ShowBand(band);
    if (endTrack) emit changed();
}

// Relies on the box's 0 to 300 range and applies no clamp of its own. 133% is stored as 1.33,
// although the thumb goes to position 42, which is worth 1.32.
void CNoiseAdvanced::OnLumaEntered(int index, double percent) {
    if (params == nullptr || index < 0 || index >= kLumaKnots) return;
    if (!locked) {
        params->lumaFactor[index] = percent / 100;
        const QSignalBlocker block(lumaSliders[index]);
        lumaSliders[index]->setValue(LumaPositionFromFactor(params->lumaFactor[index]));
    }
    // Runs while locked too, so the box drops the refused entry and shows the stored factor again.
    lumaEdits[index]->ShowValue(LumaFactorText(params->lumaFactor[index]));
    if (!locked) emit changed();
}

void CNoiseAdvanced::OnBandEntered(int band, double percent) {
    if (params == nullptr || band < 0 || band >= kBandCount) return;
    if (!locked) {
        // Typing 100% stores exactly 1, a gain the slider cannot give: its positions 33 and 34 are
        // worth 0.99 and 1.02.
        params->bandGain[band] = percent / 100;
        const QSignalBlocker block(bandSliders[band]);
        bandSliders[band]->setValue(BandPositionFromGain(params->bandGain[band]));
    }
    ShowBand(band);
    // A typed value is a finished interaction, so changed follows at once, after block, thumb and
    // box have been updated.
    if (!locked) emit changed();
}

}  // namespace veltane
