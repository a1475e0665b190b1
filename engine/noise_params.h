// SPDX-License-Identifier: GPL-3.0-or-later
// The noise parameter block: measured profile, user settings, band curves and presets.
#pragma once

#include <array>
#include <cstddef>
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

// A parameter file is about 20 KB; larger inputs are refused before they are read.
constexpr std::size_t kMaxParameterFileBytes = 1u << 20;

// What one reading of a parameter file took, and where it stopped.
struct ParameterFileReading {
    std::string error;    // why the file could not be read at all; empty when it was read
    int values = 0;       // values taken by the (lenient) reading, in file order
    int wholeValues = 0;  // values before the first token that is not wholly a value of its kind
    int line = 0;         // 1-based line of `token`; 0 when the file ended first
    std::string token;    // that token (its first 40 bytes, unescaped), or empty
    bool integerExpected = false;  // the value at `token` belongs to an integer field
    // Read, exactly kParameterFileNumbers values, integers where integers belong, nothing after.
    bool Exact() const;
    // Where and why reading stopped, e.g. `line 4, "144.5": value 18 of 1052 must be a whole number`,
    // `the file ends after 11 of 1052 values`, `line 260, "7": more than 1052 values`,
    // or `cannot read the parameter file: …`; "1052 values" for an exact file.
    std::string Describe() const;
};

double CubicBezier(double t, double p0, double p1, double p2, double p3);

// A noise profile with the user's settings and the band curves built from them: a plain value,
// copied into each run so that nothing a worker reads changes under it.
struct NoiseParams {
    NoiseParams() { Reset(); }

    double bandNoise[kBandCount];
    double lumaFactor[kLumaKnots];
    int bandThreshold[kBandCount];
    double bandCurve[kBandCount][kCurveSize];
    DenoiseSettings settings;
    double bandGain[kBandCount];
    bool curvesReady = false;

    // The unmeasured profile with the settings of the built-in first preset.
    void Reset();
    void BuildBandCurves();
    // The same reading from the file's text.
    void ReadParameterText(const std::string& text, ParameterFileReading* reading = nullptr);
    // The text WriteParameterFile writes.
    std::string ParameterFileText() const;

    // The settings of slot `index` of `presets` (nothing past the slots).
    void SelectPreset(const PresetTable& presets, int index);
};

}  // namespace veltane
