// SPDX-License-Identifier: GPL-3.0-or-later
// An optional stage after the engine. An 8-bit file stores noise clipped at black, so the
// average of a noisy dark tone lies above the tone itself; a denoiser averages and keeps that
// lift (night skies turn grey, faint stars drown). With the noise measured in the input's lower mid-tones, each channel's dark levels are mapped back to the level whose clipped noisy average
// they are.
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

namespace veltane {

// The noise deviation of each channel (B G R) of the 8-bit BGR `input` in its lower mid-tones,
// measured on the input alone (each pixel against the ring of pixels two away; robust: from the
// residual's quartiles), so that any region of the result can be corrected before the rest is
// filtered; 0 for a channel with too few such pixels to tell. The same on any thread count.
std::array<double, 3> DarkNoise(const cv::Mat& input, int threads = 1);

// The level whose average, with Gaussian noise of deviation `sigma` clipped at 0, is `level`:
// below `level`, and equal to it once the clipping no longer reaches.
double UnclippedLevel(double level, double sigma);

// Lowers the dark levels of `bgr` (the 8-bit BGR result, or any region of it) in place, channel
// by channel, for noise `sigma` (DarkNoise of the input), on up to `threads` threads. Returns
// false, changing nothing, when no channel's noise is known.
bool ApplyDarkBias(cv::Mat& bgr, const std::array<double, 3>& sigma, int threads = 1);

// ApplyDarkBias's tables, built once for `sigma`, for a result mapped piece by piece.
class DarkBiasMap {
public:
    explicit DarkBiasMap(const std::array<double, 3>& sigma);
    bool Active() const { return m_active; }
    // Maps the 8-bit BGR rows `bgr` in place; nothing when not Active().
    void Apply(cv::Mat& bgr, int threads = 1) const;

private:
    uint8_t m_table[3][256];
    bool m_active;
};

// DarkNoise of `input`, then ApplyDarkBias to `bgr`, the engine's output for it.
bool CorrectDarkBias(const cv::Mat& input, cv::Mat& bgr, int threads = 1);

}  // namespace veltane
