// SPDX-License-Identifier: GPL-3.0-or-later
// An optional stage after the exact engine: the chroma is taken again from the input, through a
// guided filter whose guide is the filtered result. Colour that follows the result's structure
// comes back (fine coloured detail the pyramid strips); colour that does not (the noise, fine
// specks and low-frequency blotches alike) is averaged away.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

namespace veltane {

// Replaces the chroma of the 8-bit BGR result `bgr` (the engine's output for `input`, same
// size) in place, its luma unchanged. `fineNoise` is the measured noise of the finest band
// (NoiseParams::bandNoise[0]); the filter's regularisation follows its square. Nothing changes
// when it is not positive. Bands of the image go to up to `threads` threads; the result
// does not depend on their number. Throws cv::Exception or std::bad_alloc when memory runs out, and then
// `bgr` may be partly changed.
void GuideChroma(const cv::Mat& input, cv::Mat& bgr, double fineNoise, int threads = 1);

// GuideChroma band by band as the engine's rows become final from the top, on the calling
// thread, so that the stage runs while the engine is still filtering further down; the same
// pixels. `input` and `bgr` must outlive it; `bgr` is changed in place.
class ChromaStream {
public:
    ChromaStream(const cv::Mat& input, cv::Mat& bgr, double fineNoise);
    ~ChromaStream();
    ChromaStream(const ChromaStream&) = delete;
    ChromaStream& operator=(const ChromaStream&) = delete;

    // Runs the next band when its reach lies within the first `engineRows` rows of `bgr` (final
    // from the engine): one band a call, so that the caller soon hears when the engine is done
    // and the rest can go to every thread. Returns how many rows from the top are now final.
    int Advance(int engineRows);
    // The rest, once the engine has finished, on up to `threads` threads.
    void Finish(int threads);

private:
    struct Bands;
    std::unique_ptr<Bands> m_bands;
    int m_next = 0;   // the first band not yet run
    int m_final = 0;  // rows from the top that are final
};

// The part of the image the stage reads to write `rect` of an image of size `image`: the rows of
// the bands it works in, with their margins, and the columns its windows reach.
cv::Rect GuideChromaReach(const cv::Rect& rect, cv::Size image);

// The pixels GuideChroma writes inside `rect`, into `out` (rect's size), from the whole `input`
// and `guide`, the engine's result inside `area`: GuideChromaReach(rect, input's size), or more
// of the image from an even column.
void GuideChromaRegion(const cv::Mat& input, const cv::Mat& guide, const cv::Rect& area,
                       const cv::Rect& rect, double fineNoise, cv::Mat& out);

}  // namespace veltane
