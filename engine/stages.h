// SPDX-License-Identifier: GPL-3.0-or-later
// The optional stages after the exact engine, as one run applies them to the whole image and
// to any rectangle of it alike: the preview shows exactly what the run writes there.
#pragma once

#include <array>
#include <memory>

#include <opencv2/core.hpp>

#include "engine/failure.h"

namespace veltane {

struct NoiseParams;

// Which stages run, in this order: the chroma through a guided filter, then the darks' bias.
struct Stages {
    bool guidedChroma = false;
    bool darkBias = false;
    bool Any() const { return guidedChroma || darkBias; }
    bool operator==(const Stages&) const = default;
};

// What the stages read of the image besides the engine's result, measured once per image before
// filtering, so that a rectangle needs nothing it cannot have.
struct StageFigures {
    double fineNoise = 0;               // the finest band's noise (NoiseParams::bandNoise[0])
    std::array<double, 3> darkNoise{};  // DarkNoise of the input
};

// The figures `stages` need for `input` (8-bit BGR) with the measured profile `params`.
StageFigures MeasureStages(const cv::Mat& input, const NoiseParams& params, const Stages& stages,
                           int threads);

// The stages on the engine's whole result `filtered` of `input`, in place. Throws
// cv::Exception or std::bad_alloc when memory runs out.
void ApplyStages(const cv::Mat& input, cv::Mat& filtered, const Stages& stages,
                 const StageFigures& figures, int threads);

// ApplyStages piece by piece from the top as the engine's rows become final, on the calling
// thread while the engine works further down; then the rest on the threads. The same pixels.
class StageStream {
public:
    StageStream(const cv::Mat& input, cv::Mat& filtered, const Stages& stages,
                const StageFigures& figures);
    ~StageStream();
    StageStream(const StageStream&) = delete;
    StageStream& operator=(const StageStream&) = delete;

    // `engineRows` rows from the top are final from the engine: one more band of the stages, at
    // most. Returns how many rows are final after the stages.
    int Advance(int engineRows);
    // The engine has finished: the rest, on up to `threads` threads.
    void Finish(int threads);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// FilterRegion followed by the stages: into `out` the pixels the whole run (the engine with
// `threads` as its layout, then `stages`) writes inside `rect`. Failures as FilterRegion's.
bool FilterRegionStaged(const cv::Mat& source, const NoiseParams* params, int threads,
                        const cv::Rect& rect, const Stages& stages, const StageFigures& figures,
                        cv::Mat& out, Failure* why = nullptr);

}  // namespace veltane
