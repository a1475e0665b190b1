// SPDX-License-Identifier: GPL-3.0-or-later
// The noise parameter block: reset, band curves, the parameter file and the preset operations.
#include "engine/noise_params.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace veltane {

namespace {

// Real to integer by truncation toward zero; out-of-range values saturate instead of
// being undefined, so a hostile parameter file cannot poison the thresholds.
int TruncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The "C" locale for strtod_l, whatever the process set with setlocale.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Whitespace as scanf skips it in the "C" locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The token around `at` for messages, at most 40 of its bytes as they are: whoever prints the
// message escapes them (PrintableText), once.
std::string TokenAt(const std::string& text, std::size_t at, int& line) {
    std::size_t begin = at, end = at;
    while (begin > 0 && !IsSpace(text[begin - 1])) --begin;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    line = 1 + static_cast<int>(std::count(
                   text.begin(), text.begin() + static_cast<std::ptrdiff_t>(begin), '\n'));
    return text.substr(begin, std::min<std::size_t>(end - begin, 40)) +
           (end - begin > 40 ? "..." : "");
}

void AppendReal(std::string& out, double v) {
    char buf[64];
    // Shortest decimal that reads back as the same double.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

}  // namespace

double CubicBezier(double t, double p0, double p1, double p2, double p3) {
    const double u = 1.0 - t;
    return u * u * u * p0 + 3.0 * t * u * u * p1 + 3.0 * t * t * u * p2 + t * t * t * p3;
}

void NoiseParams::Reset() {
    for (int f = 0; f < kBandCount; ++f) {
        bandNoise[f] = 0.01;
        bandThreshold[f] = 0;
        bandGain[f] = 1.0;
        for (int j = 0; j < kCurveSize; ++j) bandCurve[f][j] = 0.01;
    }
    for (double& k : lumaFactor) k = 1.0;
    static const PresetTable builtIns = [] {
        PresetTable t;
        t.LoadBuiltIns();
        return t;
    }();
    SelectPreset(builtIns, 0);
    curvesReady = false;
}

void NoiseParams::BuildBandCurves() {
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

bool ParameterFileReading::Exact() const {
    return error.empty() && wholeValues == kParameterFileNumbers && token.empty();
}

std::string ParameterFileReading::Describe() const {
    const std::string expected = std::to_string(kParameterFileNumbers);
    if (!error.empty()) return "cannot read the parameter file: " + error;
    if (Exact()) return expected + " values";
    if (token.empty())
        return "the file ends after " + std::to_string(wholeValues) + " of " + expected + " values";
    const std::string where = "line " + std::to_string(line) + ", \"" + token + "\": ";
    if (wholeValues >= kParameterFileNumbers) return where + "more than " + expected + " values";
    return where + "value " + std::to_string(wholeValues + 1) + " of " + expected + " must be " +
           (integerExpected ? "a whole number" : "a number");
}

void NoiseParams::ReadParameterText(const std::string& text, ParameterFileReading* reading) {
    // The values in file order: reals (bandNoise, bandGain, lumaFactor), integers (thresholds,
    // settings), then the four curves.
    struct Slot {
        double* real;
        int* integer;
    };
    std::vector<Slot> slots;
    slots.reserve(kParameterFileNumbers);
    for (double& v : bandNoise) slots.push_back({&v, nullptr});
    for (double& v : bandGain) slots.push_back({&v, nullptr});
    for (double& v : lumaFactor) slots.push_back({&v, nullptr});
    for (int& v : bandThreshold) slots.push_back({nullptr, &v});
    for (int& v : settings.value) slots.push_back({nullptr, &v});
    for (auto& curve : bandCurve)
        for (double& v : curve) slots.push_back({&v, nullptr});

    ParameterFileReading r;
    const char* const start = text.c_str();  // NUL-terminated: a NUL byte inside stops a conversion
    std::size_t pos = 0;
    bool problem = false;
    auto markProblem = [&](std::size_t at, int valueIndex) {
        if (problem) return;
        problem = true;
        r.wholeValues = valueIndex;
        r.token = TokenAt(text, at, r.line);
        r.integerExpected = valueIndex < kParameterFileNumbers && slots[valueIndex].integer;
    };
    // As fscanf("%lf") / fscanf("%d") read: skip whitespace, take the longest number there. A value
    // taken from the front of a token ("144" of "144.5") is kept, and the next value starts after it.
    for (int i = 0; i < kParameterFileNumbers; ++i) {
        while (pos < text.size() && IsSpace(text[pos])) ++pos;
        if (pos >= text.size()) break;
        char* end = nullptr;
        const char* at = start + pos;
        if (slots[i].real) {
            const double v = strtod_l(at, &end, CLocale());
            if (end == at) {
                markProblem(pos, i);
                break;
            }
            *slots[i].real = v;
        } else {
            errno = 0;
            const long v = std::strtol(at, &end, 10);
            if (end == at || errno == ERANGE || v < std::numeric_limits<int>::min() ||
                v > std::numeric_limits<int>::max()) {
                markProblem(pos, i);
                break;
            }
            *slots[i].integer = static_cast<int>(v);
        }
        ++r.values;
        const std::size_t next = static_cast<std::size_t>(end - start);
        if (next < text.size() && !IsSpace(text[next])) markProblem(pos, i);
        pos = next;
    }
    if (!problem) {
        r.wholeValues = r.values;
        while (pos < text.size() && IsSpace(text[pos])) ++pos;
        if (pos < text.size()) markProblem(pos, r.values);  // more than the file's values
    }
    if (reading) *reading = r;
}

std::string NoiseParams::ParameterFileText() const {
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
    return out;
}

void NoiseParams::SelectPreset(const PresetTable& presets, int index) {
    if (index < 0 || index >= kPresetSlots) return;
    for (int i = 0; i < kSettingCount; ++i) settings[i] = presets.presetValues[index][i];
}

}  // namespace veltane
