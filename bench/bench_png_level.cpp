// SPDX-License-Identifier: GPL-3.0-or-later
// PNG encoding: time and size by zlib level, row filter and zlib strategy, which chose the codec's
// default; against OpenCV's own encoder and the codec itself. Photographs: the coffee sample
// enlarged to 6000x4000 (smooth, as a denoised result is; and with camera-like grain added) and
// the astronaut sample at 1600x1200 (2 MP). Run by hand, with --benchmark_filter: the whole grid
// on the 24 MP pictures takes long (level 9 about a minute an encode). On a shared machine the
// CPU time is the figure to compare.
#include <benchmark/benchmark.h>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imageio/codecs.h"

namespace {

const std::string kData = std::string(VELTANE_TEST_DATA_DIR) + "/samples/";

cv::Mat Enlarged(const char* name, int width, int height, double grain) {
    const cv::Mat sample = cv::imread(kData + name, cv::IMREAD_COLOR);
    if (sample.empty()) return {};
    cv::Mat big;
    cv::resize(sample, big, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    if (grain > 0) {
        cv::Mat noise(big.size(), CV_16SC3);
        cv::RNG rng(7);
        rng.fill(noise, cv::RNG::NORMAL, 0, grain);
        cv::Mat grainy;
        big.convertTo(grainy, CV_16SC3);
        grainy += noise;
        grainy.convertTo(big, CV_8UC3);  // saturates
    }
    return big;
}

struct Picture {
    const char* name;
    cv::Mat image;
};

const std::vector<Picture>& Pictures() {
    static const std::vector<Picture> pictures = {
        {"2MP", Enlarged("astronaut_noisy.png", 1600, 1200, 0)},
        {"24MP_smooth", Enlarged("coffee_noisy.png", 6000, 4000, 0)},
        {"24MP_grain", Enlarged("coffee_noisy.png", 6000, 4000, 3.0)},
    };
    return pictures;
}

struct Settings {
    int level, filters, strategy;
};

void Append(png_structp png, png_bytep in, std::size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), in, in + length);
}

// The picture as 8-bit RGB through libpng with these settings; empty on failure.
std::vector<unsigned char> Encode(const cv::Mat& bgr, Settings s) {
    std::vector<unsigned char> file;
    file.reserve(bgr.total() * bgr.elemSize() + bgr.rows + 4096);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &file, Append, nullptr);
    png_set_compression_level(png, s.level);
    png_set_compression_strategy(png, s.strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filters);
    png_set_IHDR(png, info, bgr.cols, bgr.rows, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < bgr.rows; ++y) png_write_row(png, const_cast<png_bytep>(bgr.ptr(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

void Report(benchmark::State& state, const cv::Mat& image, std::size_t bytes) {
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["ratio"] =
        static_cast<double>(bytes) / static_cast<double>(image.total() * image.elemSize());
}

void BmLibpng(benchmark::State& state, const Picture* picture, Settings s) {
    if (picture->image.empty()) return state.SkipWithError("sample missing");
    std::size_t bytes = 0;
    for (auto _ : state) bytes = Encode(picture->image, s).size();
    if (bytes == 0) return state.SkipWithError("libpng failed");
    Report(state, picture->image, bytes);
}

// What OpenCV 4.6 writes when given no parameters (level 1, SUB, Z_RLE).
void BmOpenCv(benchmark::State& state, const Picture* picture) {
    if (picture->image.empty()) return state.SkipWithError("sample missing");
    std::vector<unsigned char> file;
    for (auto _ : state) cv::imencode(".png", picture->image, file);
    Report(state, picture->image, file.size());
}

// The codec as it ships, at its default.
void BmCodec(benchmark::State& state, const Picture* picture) {
    if (picture->image.empty()) return state.SkipWithError("sample missing");
    std::vector<unsigned char> file;
    veltane::Failure why;
    for (auto _ : state)
        if (!veltane::EncodePng(picture->image, veltane::EncodeOptions{}, file, why))
            return state.SkipWithError(why.text.c_str());
    Report(state, picture->image, file.size());
}

const char* FilterName(int filters) {
    switch (filters) {
        case PNG_FILTER_SUB:
            return "SUB";
        case PNG_FILTER_UP:
            return "UP";
        case PNG_FILTER_PAETH:
            return "PAETH";
        default:
            return "ALL";
    }
}

const char* StrategyName(int strategy) {
    switch (strategy) {
        case Z_RLE:
            return "RLE";
        case Z_FILTERED:
            return "FILTERED";
        default:
            return "DEFAULT";
    }
}

// Registered before main: the grid is built at run time.
const bool kRegistered = [] {
    for (const Picture& picture : Pictures()) {
        const std::string prefix = std::string("png/") + picture.name + "/";
        auto options = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
        options(benchmark::RegisterBenchmark((prefix + "opencv").c_str(), BmOpenCv, &picture));
        options(benchmark::RegisterBenchmark((prefix + "codec").c_str(), BmCodec, &picture));
        for (int level : {1, 2, 3, 4, 6, 9})
            for (int filters : {PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_PAETH, PNG_ALL_FILTERS})
                for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE}) {
                    // Z_RLE ignores the level: level 1 speaks for all.
                    if (strategy == Z_RLE && level > 1) continue;
                    const std::string name = prefix + std::to_string(level) + "/" +
                                             FilterName(filters) + "/" + StrategyName(strategy);
                    options(benchmark::RegisterBenchmark(name.c_str(), BmLibpng, &picture,
                                                         Settings{level, filters, strategy}));
                }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
