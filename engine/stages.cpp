// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/stages.h"

#include <exception>

#include "engine/dark_bias.h"
#include "engine/guided_chroma.h"
#include "engine/noise_params.h"
#include "engine/region_filter.h"

namespace veltane {

StageFigures MeasureStages(const cv::Mat& input, const NoiseParams& params, const Stages& stages,
                           int threads) {
    StageFigures figures;
    figures.fineNoise = params.bandNoise[0];
    if (stages.darkBias) figures.darkNoise = DarkNoise(input, threads);
    return figures;
}

void ApplyStages(const cv::Mat& input, cv::Mat& filtered, const Stages& stages,
                 const StageFigures& figures, int threads) {
    StageStream(input, filtered, stages, figures).Finish(threads);
}

struct StageStream::Parts {
    cv::Mat& filtered;
    std::unique_ptr<ChromaStream> chroma;
    std::unique_ptr<DarkBiasMap> darks;
    int mapped = 0;  // rows the darks' map has been applied to
};

StageStream::StageStream(const cv::Mat& input, cv::Mat& filtered, const Stages& stages,
                         const StageFigures& figures)
    : m_parts(std::make_unique<Parts>(Parts{filtered, nullptr, nullptr, 0})) {
    if (stages.guidedChroma)
        m_parts->chroma = std::make_unique<ChromaStream>(input, filtered, figures.fineNoise);
    if (stages.darkBias) m_parts->darks = std::make_unique<DarkBiasMap>(figures.darkNoise);
}

StageStream::~StageStream() = default;

int StageStream::Advance(int engineRows) {
    Parts& p = *m_parts;
    const int final = p.chroma ? p.chroma->Advance(engineRows) : engineRows;
    if (p.darks && final > p.mapped) {
        cv::Mat rows = p.filtered.rowRange(p.mapped, final);
        p.darks->Apply(rows);
        p.mapped = final;
    }
    return final;
}

void StageStream::Finish(int threads) {
    Parts& p = *m_parts;
    if (p.chroma) p.chroma->Finish(threads);
    if (p.darks && p.mapped < p.filtered.rows) {
        cv::Mat rows = p.filtered.rowRange(p.mapped, p.filtered.rows);
        p.darks->Apply(rows, threads);
        p.mapped = p.filtered.rows;
    }
}

bool FilterRegionStaged(const cv::Mat& source, const NoiseParams* params, int threads,
                        const cv::Rect& rect, const Stages& stages, const StageFigures& figures,
                        cv::Mat& out, Failure* why) {
    if (!stages.guidedChroma) {
        if (!FilterRegion(source, params, threads, rect, out, why)) return false;
        if (stages.darkBias) ApplyDarkBias(out, figures.darkNoise);
        return true;
    }
    const cv::Rect inside = rect & cv::Rect(0, 0, source.cols, source.rows);
    // FilterRegion refuses what lies outside and says why.
    const cv::Rect area =
        inside == rect && !rect.empty() ? GuideChromaReach(rect, source.size()) : rect;
    cv::Mat guide;
    if (!FilterRegion(source, params, threads, area, guide, why)) return false;
    try {
        cv::Mat result;
        GuideChromaRegion(source, guide, area, rect, figures.fineNoise, result);
        if (stages.darkBias) ApplyDarkBias(result, figures.darkNoise);
        out = result;
    } catch (const std::exception& e) {
        if (why) *why = FailureOf(e);
        return false;
    }
    return true;
}

}  // namespace veltane
