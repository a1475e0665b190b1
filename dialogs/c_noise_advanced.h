// SPDX-License-Identifier: GPL-3.0-or-later
// The advanced settings page "高级设置": luminance noise factors and band gains.
#pragma once

#include <array>

#include <QWidget>

#include "engine/noise_params.h"

class QLabel;

namespace veltane {

class CTrackSlider;
class CValueEdit;

// The preview dialog's "高级设置" page.
class CNoiseAdvanced : public QWidget {
    Q_OBJECT

public:
    explicit CNoiseAdvanced(NoiseParams* blockParams, QWidget* parent = nullptr,
                            bool pluginIds = false);

    void RefreshFromParams();
    // Luminance slider i (0..8) notified.
    void OnVScroll(int index, bool endTrack);
    // Band slider b (0..3) notified.
    void OnHScroll(int band, bool endTrack);
    // A percentage typed into a box: stored as it is, the thumb goes to the nearest position.
    void OnLumaEntered(int index, double percent);
    void OnBandEntered(int band, double percent);

    NoiseParams* params = nullptr;
    // While set, a movement is undone instead of stored: the block is being read by workers.
    bool locked = false;
    std::array<CTrackSlider*, kLumaKnots> lumaSliders{};
    std::array<CValueEdit*, kLumaKnots> lumaEdits{};
    // Above each luminance slider: the brightness (0..255) its factor applies at.
    std::array<QLabel*, kLumaKnots> lumaLabels{};
    std::array<CTrackSlider*, kBandCount> bandSliders{};
    std::array<CValueEdit*, kBandCount> bandEdits{};

signals:
    // The end of an interaction that changed the block: time to filter the preview again.
    void changed();

private:
    void ShowBand(int band);
};

// The brightness level luminance slider i stands for: the curve's knots are 32 levels apart.
int LumaKnotLevel(int index);

// The mappings between slider positions and stored values; real to integer truncates.
double LumaFactorFromPosition(int position);
int LumaPositionFromFactor(double factor);
// A factor or gain as the page shows it: a whole percentage, "132%".
QString LumaFactorText(double factor);
double BandGainFromPosition(int position);
int BandPositionFromGain(double gain);
QString BandGainText(double gain);

}  // namespace veltane
