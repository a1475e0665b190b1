// SPDX-License-Identifier: GPL-3.0-or-later
// The basic settings page "基本设置": the seven user settings as sliders.
#pragma once

#include <array>

#include <QWidget>

#include "engine/noise_params.h"
#include "engine/stages.h"

class QCheckBox;

namespace veltane {

class CTrackSlider;
class CValueEdit;

// The preview dialog's "基本设置" page: the seven settings, then the stages after the engine.
class CNoiseBasic : public QWidget {
    Q_OBJECT

public:
    // pluginIds: the plug-in's edit identifiers (slider + 20 instead of + 10).
    explicit CNoiseBasic(NoiseParams* blockParams, QWidget* parent = nullptr,
                         bool pluginIds = false);

    // Sliders and edits from the settings, the stage boxes from the stages.
    void RefreshFromParams();
    // A slider notification: store its position; at the end of an interaction, refilter.
    void OnHScroll(int index, bool endTrack);
    // A value typed into setting index's box (0..1, shown as 0.00..1.00).
    void OnValueEntered(int index, double value);
    // A stage box was checked or cleared: store it in the stages.
    void OnStageToggled();

    NoiseParams* params = nullptr;
    // The dialog's choice of stages; not part of the settings, so presets leave it alone.
    Stages* stages = nullptr;
    // While set, a movement is undone instead of stored: the block is being read by workers.
    bool locked = false;
    std::array<CTrackSlider*, kSettingCount> sliders{};
    std::array<CValueEdit*, kSettingCount> edits{};
    QCheckBox* guidedChromaBox = nullptr;
    QCheckBox* darkBiasBox = nullptr;

signals:
    // The end of an interaction that changed the block: time to filter the preview again.
    void changed();
    // A stage was turned on or off.
    void stagesChanged();

private:
    QWidget* BuildStagesBox();
};

// The edit text of a setting: value x 0.01 as "%.2f".
QString BasicValueText(int value);

}  // namespace veltane
