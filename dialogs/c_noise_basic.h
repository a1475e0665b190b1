// SPDX-License-Identifier: GPL-3.0-or-later
// The basic settings page "基本设置": the seven user settings as sliders.
#pragma once

#include <array>

#include <QWidget>

#include "engine/noise_params.h"

class QLineEdit;

namespace veltane {

class CNoiseSpec;
class CTrackSlider;

class CNoiseBasic : public QWidget {
    Q_OBJECT

public:
    // pluginIds: the plug-in's edit identifiers (slider + 20 instead of + 10).
    explicit CNoiseBasic(NoiseParams* blockParams, CNoiseSpec* ownerDialog, bool pluginIds = false,
                         QWidget* parent = nullptr);

    // Sliders and edits from the settings.
    void RefreshFromParams();
    // A slider notification: store its position; at the end of an interaction, refilter.
    void OnHScroll(int index, bool endTrack);

    NoiseParams* params = nullptr;
    CNoiseSpec* owner = nullptr;
    std::array<CTrackSlider*, kSettingCount> sliders{};
    std::array<QLineEdit*, kSettingCount> edits{};
};

// The edit text of a setting: value x 0.01 as "%.2f".
QString BasicValueText(int value);

}  // namespace veltane
