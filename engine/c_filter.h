// SPDX-License-Identifier: GPL-3.0-or-later
// The denoise filter: driver, three-level pyramid and non-local means level pass.
#pragma once

#include <opencv2/core.hpp>

#include "engine/cpm_thread.h"

namespace veltane {

struct NoiseParams;

class CFilter : public CPMThread {
public:
    CFilter() = default;
    ~CFilter() override;

    // Denoise(input, output, params, overlap, false); then progress 100 and a 100 ms rest.
    void Run() override;

    // input and output: 8-bit BGR of the same size; output may be a header over shared storage
    // of which this call writes only the rows the overlap code gives it.
    void Denoise(const cv::Mat& input, cv::Mat& output, const NoiseParams* params, int overlap,
                 bool manageRunning);
    // One pyramid level: I is consumed as scratch, O receives the level's result.
    void DenoiseLevel(cv::Mat& I, cv::Mat& O, int d, int share);
    // Non-local means over a 5x5 search window with 7x7 patches, on packed Y/Cr/Cb rows.
    void NlmPass(const cv::Mat& I, cv::Mat& O, const double* curve, int share);
    // Sharpens O's luminance from the single-channel plane Yp.
    void EnhanceDetail(const cv::Mat& Yp, cv::Mat& O);

    const NoiseParams* params = nullptr;
    int levels = 3;
    int overlap = 0;
    bool firstStrip = false;
};

// H(i, j) = F(2i, 2j).
void Decimate(const cv::Mat& F, cv::Mat& H);
// Rebuilds Fo from the filtered coarse level Cs and Fo's own detail, using S as scratch.
void Reconstruct(const cv::Mat& Cs, cv::Mat& Fo, cv::Mat& S, int thr);

}  // namespace veltane
