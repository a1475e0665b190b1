// SPDX-License-Identifier: GPL-3.0-or-later
// The I/O floor of a JPEG run, for whole-process timing beside veltane-cli: libjpeg-turbo's
// own decode and encode with the settings of its djpeg and cjpeg tools, streaming a PPM between
// two processes as `jpeg_floor decode IN.jpg | jpeg_floor encode OUT.jpg [QUALITY]` does.
// `jpeg_floor tile IN OUT.jpg WIDTH HEIGHT` writes the bench's large input: IN tiled (not
// resized, so the noise keeps its grain), at quality 95.
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

int Decode(const char* path) {
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return 2;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    std::printf("P6\n%u %u\n255\n", cinfo.output_width, cinfo.output_height);
    std::vector<JSAMPLE> row(size_t(cinfo.output_width) * 3);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, rows, 1);
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Encode(const char* path, int quality) {
    unsigned width = 0, height = 0, maxval = 0;
    if (std::scanf("P6 %u %u %u", &width, &height, &maxval) != 3 || maxval != 255) return 2;
    std::fgetc(stdin);  // the one white-space byte before the samples
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return 2;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * 3);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < cinfo.image_height) {
        if (std::fread(row.data(), 1, row.size(), stdin) != row.size()) return 1;
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0 ? 0 : 1;
}

int Tile(const char* from, const char* to, int width, int height) {
    const cv::Mat tile = cv::imread(from, cv::IMREAD_COLOR);
    if (tile.empty() || width <= 0 || height <= 0) return 2;
    cv::Mat big(height, width, CV_8UC3);
    for (int y = 0; y < height; y += tile.rows)
        for (int x = 0; x < width; x += tile.cols) {
            const cv::Rect r(x, y, std::min(tile.cols, width - x), std::min(tile.rows, height - y));
            tile(cv::Rect(0, 0, r.width, r.height)).copyTo(big(r));
        }
    return cv::imwrite(to, big, {cv::IMWRITE_JPEG_QUALITY, 95}) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "decode" && argc == 3) return Decode(argv[2]);
    if (mode == "encode" && (argc == 3 || argc == 4))
        return Encode(argv[2], argc == 4 ? std::atoi(argv[3]) : 75);
    if (mode == "tile" && argc == 6)
        return Tile(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    std::fprintf(stderr,
                 "usage: jpeg_floor decode IN.jpg | jpeg_floor encode OUT.jpg [QUALITY]\n"
                 "       jpeg_floor tile IN OUT.jpg WIDTH HEIGHT\n");
    return 2;
}
