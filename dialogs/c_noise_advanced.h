// SPDX-License-Identifier: GPL-3.0-or-later
// The advanced settings page "高级设置": luminance noise factors and band gains.
#pragma once

#include <array>

#include <QWidget>

#include "engine/noise_params.h"

class QLineEdit;

namespace veltane {

class CTrackSlider;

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

    NoiseParams* params = nullptr;
    // While set, a movement is undone instead of stored: the block is being read by workers.
    bool locked = false;
    std::array<CTrackSlider*, kLumaKnots> lumaSliders{};
    std::array<QLineEdit*, kLumaKnots> lumaEdits{};
    std::array<CTrackSlider*, kBandCount> bandSliders{};
    std::array<QLineEdit*, kBandCount> bandEdits{};

signals:
    // The end of an interaction that changed the block: time to filter the preview again.
    void changed();
};

// The mappings between slider positions and stored values; real to integer truncates.
double LumaFactorFromPosition(int position);
int LumaPositionFromFactor(double factor);
QString LumaFactorText(double factor);
double BandGainFromPosition(int position);
int BandPositionFromGain(double gain);
QString BandTextFromPosition(double noise, int position);
QString BandTextFromGain(double noise, double gain);

}  // namespace veltane
