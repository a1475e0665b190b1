// SPDX-License-Identifier: GPL-3.0-or-later
// The noise parameter block: reset, band curves, the parameter file and the preset operations.
#include "engine/noise_params.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <locale.h>
#include <utility>

namespace veltane {

namespace {

// Runs the formatted I/O of one call in the "C" locale, whatever the shell set with
// setlocale: a decimal comma would otherwise stop "%lf" at the first fraction.
class ScopedCLocale {
public:
    ScopedCLocale() : m_c(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)))
    {
        if (m_c != static_cast<locale_t>(nullptr)) m_old = uselocale(m_c);
    }
    ~ScopedCLocale()
    {
        if (m_c == static_cast<locale_t>(nullptr)) return;
        uselocale(m_old);
        freelocale(m_c);
    }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t m_c;
    locale_t m_old = static_cast<locale_t>(nullptr);
};

// Real to integer by truncation toward zero; out-of-range values saturate instead of
// being undefined, so a hostile parameter file cannot poison the thresholds.
int TruncToInt(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

bool ReadReal(std::FILE* f, double& out)
{
    double v;
    if (std::fscanf(f, "%lf", &v) != 1) return false;
    out = v;
    return true;
}

bool ReadInt(std::FILE* f, int& out)
{
    int v;
    if (std::fscanf(f, "%d", &v) != 1) return false;
    out = v;
    return true;
}

void AppendReal(std::string& out, double v)
{
    char buf[64];
    // Shortest decimal that reads back as the same double.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

}  // namespace

double CubicBezier(double t, double p0, double p1, double p2, double p3)
{
    const double u = 1.0 - t;
    return u * u * u * p0 + 3.0 * t * u * u * p1 + 3.0 * t * t * u * p2 + t * t * t * p3;
}

NoiseParams::NoiseParams(std::string libraryPath) : presetLibraryPath(std::move(libraryPath))
{
    InitPresets();
    Reset();
}

NoiseParams::~NoiseParams()
{
    SavePresets();
}

void NoiseParams::Reset()
{
    for (int f = 0; f < kBandCount; ++f) {
        bandNoise[f] = 0.01;
        bandThreshold[f] = 0;
        bandGain[f] = 1.0;
        for (int j = 0; j < kCurveSize; ++j) bandCurve[f][j] = 0.01;
    }
    for (double& k : lumaFactor) k = 1.0;
    for (int i = 0; i < kSettingCount; ++i) settings[i] = presets.presetValues[0][i];
    curvesReady = false;
}

void NoiseParams::BuildBandCurves()
{
    // Settings come unchecked from parameter files: widen before adding so nothing overflows.
    const double S = (static_cast<double>(settings[shadowStrength]) + 30.0) / 60.0;
    const double T = (static_cast<double>(settings[highlightStrength]) + 30.0) / 60.0;
    const double* lf = lumaFactor;
    const double K[kLumaKnots] = {
        lf[0] * S,
        lf[1] * (0.8 * S + 0.05 * T + 0.15),
        lf[2] * (0.6 * S + 0.1 * T + 0.3),
        lf[3] * (0.4 * S + 0.2 * T + 0.4),
        lf[4] * (0.25 * S + 0.25 * T + 0.5),
        lf[5] * (0.2 * S + 0.4 * T + 0.4),
        lf[6] * (0.1 * S + 0.6 * T + 0.3),
        lf[7] * (0.05 * S + 0.8 * T + 0.15),
        lf[8] * T,
    };

    // Four overlapping segments of three knot intervals each; -1 marks levels no
    // earlier segment has set, so the last segment does not average with them.
    double Q[kCurveSize];
    for (double& q : Q) q = -1.0;
    for (int j = 0; j < 96; ++j) Q[j] = CubicBezier(j / 96.0, K[0], K[1], K[2], K[3]);
    for (int j = 96; j < 192; ++j) Q[j] = CubicBezier((j - 96) / 96.0, K[3], K[4], K[5], K[6]);
    for (int j = 64; j < 160; ++j)
        Q[j] = (Q[j] + CubicBezier((j - 64) / 96.0, K[2], K[3], K[4], K[5])) * 0.5;
    for (int j = 160; j < 256; ++j) {
        const double v = CubicBezier((j - 160) / 96.0, K[5], K[6], K[7], K[8]);
        Q[j] = Q[j] >= 0.0 ? (Q[j] + v) * 0.5 : v;
    }

    const double H = (static_cast<double>(settings[overallStrength]) + 30.0) / 60.0;
    const double D = static_cast<double>(settings[residueRemoval]) * 16.0 / 30.0;
    for (int f = 0; f < kBandCount; ++f) {
        // A band's threshold follows the noise of the next coarser band; the coarsest has none.
        const double g = f < kBandCount - 1 ? bandNoise[f + 1] : 0.0;
        bandThreshold[f] = TruncToInt(D * ((H * g) * (H * g)) + 0.5);
        const double N = bandNoise[f] * bandGain[f] * H;
        for (int j = 0; j < kCurveSize; ++j) bandCurve[f][j] = Q[j] * N + 0.001;
    }
    curvesReady = true;
}

bool NoiseParams::ReadParameterFile(const std::string& path)
{
    std::FILE* f = OpenForReading(path, "r");
    if (!f) return false;
    ScopedCLocale cLocale;
    // The first value that does not convert ends the read: everything after it keeps
    // its previous value, as does everything past the end of a short file.
    auto read = [&]() -> bool {
        for (double& v : bandNoise)
            if (!ReadReal(f, v)) return false;
        for (double& v : bandGain)
            if (!ReadReal(f, v)) return false;
        for (double& v : lumaFactor)
            if (!ReadReal(f, v)) return false;
        for (int& v : bandThreshold)
            if (!ReadInt(f, v)) return false;
        for (int i = 0; i < kSettingCount; ++i)
            if (!ReadInt(f, settings[i])) return false;
        for (auto& curve : bandCurve)
            for (double& v : curve)
                if (!ReadReal(f, v)) return false;
        return true;
    };
    read();
    std::fclose(f);
    return true;
}

bool NoiseParams::WriteParameterFile(const std::string& path) const
{
    std::string out;
    out.reserve(kParameterFileNumbers * 24);
    auto reals = [&out](const double* v, int n) {
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            AppendReal(out, v[i]);
        }
        out += '\n';
    };
    auto ints = [&out](const int* v, int n) {
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += std::to_string(v[i]);
        }
        out += '\n';
    };
    reals(bandNoise, kBandCount);
    reals(bandGain, kBandCount);
    reals(lumaFactor, kLumaKnots);
    ints(bandThreshold, kBandCount);
    ints(settings.value.data(), kSettingCount);
    for (const auto& curve : bandCurve) reals(curve, kCurveSize);
    return WriteFileAtomically(path, out);
}

// The bytes WritePresetFile gives for the table.
static std::string PresetFileText(const PresetTable& t)
{
    std::string out;
    for (int i = 0; i < t.presetCount && i < kMaxPresets; ++i) {
        if (static_cast<size_t>(i) < t.presetNames.size()) out += t.presetNames[i].c_str();
        out += "\r\n";
        for (int v : t.presetValues[i]) out += std::to_string(v) + ' ';
        out += "\r\n";
    }
    return out;
}

void NoiseParams::InitPresets()
{
    presets.LoadBuiltIns();
    if (presetLibraryPath.empty()) return;
    std::ifstream in(presetLibraryPath, std::ios::binary);
    const std::string original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!presets.ReadPresetFile(presetLibraryPath)) return;
    // The library is written back when the block goes away. A file the table cannot hold as it
    // stands (more than 20 presets, long lines, foreign bytes) would lose its rest then, so it
    // is kept beside the library first.
    if (!original.empty() && original != PresetFileText(presets))
        WriteFileAtomically(presetLibraryPath + ".bak", original);
}

void NoiseParams::SavePresets()
{
    // A library that cannot be written is not reported; the shells pick a writable place.
    if (!presetLibraryPath.empty()) presets.WritePresetFile(presetLibraryPath);
}

void NoiseParams::SelectPreset(int index)
{
    if (index < 0 || index >= kPresetSlots) return;
    for (int i = 0; i < kSettingCount; ++i) settings[i] = presets.presetValues[index][i];
}

bool NoiseParams::AddPreset(const std::string& name)
{
    if (presets.presetCount >= kMaxPresets || presets.presetCount < 0) return false;
    int* slot = presets.presetValues[presets.presetCount];
    for (int i = 0; i < kSettingCount; ++i) slot[i] = settings[i];
    // A line break, a NUL or more than 499 bytes would not read back as one name, and
    // would shift every preset after it in the library.
    presets.presetNames.push_back(ClampPresetName(name));
    ++presets.presetCount;
    return true;
}

void NoiseParams::DeletePreset(int index)
{
    presets.DeletePreset(index);
}

}  // namespace veltane
