// SPDX-License-Identifier: GPL-3.0-or-later
// The noise parameter block: measured profile, user settings, band curves and presets.
#pragma once

#include <array>
#include <string>

#include "engine/preset_table.h"

namespace veltane {

// Indices of the seven user settings, in preset, file and page order.
enum DenoiseSetting : int {
    lumaAmount = 0,
    chromaAmount = 1,
    overallStrength = 2,
    shadowStrength = 3,
    highlightStrength = 4,
    residueRemoval = 5,
    detailBoost = 6,
};
constexpr int kSettingCount = 7;
constexpr int kBandCount = 4;
constexpr int kLumaKnots = 9;
constexpr int kCurveSize = 256;
// bandNoise, bandGain, lumaFactor, bandThreshold, settings, then the four curves.
constexpr int kParameterFileNumbers = 4 + 4 + 9 + 4 + 7 + 4 * 256;
static_assert(kParameterFileNumbers == 1052);

struct DenoiseSettings {
    std::array<int, kSettingCount> value{};
    int& operator[](int i) { return value[i]; }
    const int& operator[](int i) const { return value[i]; }
    bool operator==(const DenoiseSettings&) const = default;
};

double CubicBezier(double t, double p0, double p1, double p2, double p3);

struct NoiseParams {
    // The preset library is read from presetLibraryPath when the block is built and
    // written back when it goes away; an empty path touches no file.
    explicit NoiseParams(std::string presetLibraryPath = {});
    ~NoiseParams();
    NoiseParams(const NoiseParams&) = delete;
    NoiseParams& operator=(const NoiseParams&) = delete;

    double bandNoise[kBandCount];
    double lumaFactor[kLumaKnots];
    int bandThreshold[kBandCount];
    double bandCurve[kBandCount][kCurveSize];
    DenoiseSettings settings;
    double bandGain[kBandCount];
    PresetTable presets;
    bool curvesReady = false;
    std::string presetLibraryPath;

    void Reset();
    void BuildBandCurves();
    bool ReadParameterFile(const std::string& path);
    // Writes the 1052 numbers so that ReadParameterFile reads back every double bit for bit.
    // Replaces an existing file only once the new one is complete.
    bool WriteParameterFile(const std::string& path) const;

    void InitPresets();
    void SavePresets();
    void SelectPreset(int index);
    // name in code page 936 bytes, cut to what the preset file keeps as one name (ClampPresetName)
    bool AddPreset(const std::string& name);
    void DeletePreset(int index);
};

}  // namespace veltane
