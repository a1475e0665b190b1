// SPDX-License-Identifier: GPL-3.0-or-later
// GIF decoding of the first frame and one-frame encoding through giflib, in memory.
#include "imageio/gif_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "imageio/image_limits.h"

namespace veltane {
namespace {

struct Source {
    const unsigned char* data;
    std::size_t size;
    std::size_t pos = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int want) {
    auto* src = static_cast<Source*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(want < 0 ? 0 : want, src->size - src->pos);
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

int WriteToMemory(GifFileType* gif, const GifByteType* in, int len) {
    auto* sink = static_cast<std::vector<unsigned char>*>(gif->UserData);
    sink->insert(sink->end(), in, in + len);
    return len;
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifReader = std::unique_ptr<GifFileType, GifCloser>;

bool GifFailure(int error, Failure& why) {
    const char* text = GifErrorString(error);
    return Fail(&why,
                error == D_GIF_ERR_NOT_ENOUGH_MEM || error == E_GIF_ERR_NOT_ENOUGH_MEM
                    ? FailureKind::NoMemory
                    : FailureKind::BadInput,
                std::string("corrupt GIF: ") + (text ? text : "unknown error"));
}

// Skips extension blocks up to the first image descriptor; `transparent` receives the
// transparent index of the last graphic control block before it (NO_TRANSPARENT_COLOR if none).
bool SeekFirstImage(GifFileType* gif, int& transparent, Failure& why) {
    transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifFailure(gif->Error, why);
        if (type == IMAGE_DESC_RECORD_TYPE) return true;
        if (type == TERMINATE_RECORD_TYPE) return FailBadInput(why, "GIF holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                return GifFailure(gif->Error, why);
            GraphicsControlBlock control;
            if (code == GRAPHICS_EXT_FUNC_CODE && block &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                transparent = control.TransparentColor;
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return GifFailure(gif->Error, why);
            }
        }
    }
}

// Frame rows in file order; interlaced frames come in four passes.
std::vector<int> FrameRowOrder(int height, bool interlaced) {
    std::vector<int> order;
    order.reserve(height);
    if (!interlaced) {
        for (int y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
    return order;
}

#if VELTANE_HAVE_GIF_QUANTIZE
constexpr auto Quantize = &::GifQuantizeBuffer;
#else
// A 3-3-2 palette for builds whose libgif lacks GifQuantizeBuffer (it is exported by patch).
int Quantize(unsigned int width, unsigned int height, int* colorMapSize, GifByteType* red,
             GifByteType* green, GifByteType* blue, GifByteType* output, GifColorType* colorMap) {
    for (int i = 0; i < 256; ++i) {
        colorMap[i].Red = static_cast<GifByteType>(((i >> 5) & 7) * 255 / 7);
        colorMap[i].Green = static_cast<GifByteType>(((i >> 2) & 7) * 255 / 7);
        colorMap[i].Blue = static_cast<GifByteType>((i & 3) * 255 / 3);
    }
    const std::size_t n = std::size_t{width} * height;
    for (std::size_t i = 0; i < n; ++i)
        output[i] =
            static_cast<GifByteType>((red[i] & 0xE0) | ((green[i] >> 3) & 0x1C) | (blue[i] >> 6));
    *colorMapSize = 256;
    return GIF_OK;
}
#endif

}  // namespace

bool DecodeGif(const unsigned char* data, std::size_t size, cv::Mat& image, Failure& why) {
    Source src{data, size};
    int error = 0;
    GifReader gif(DGifOpen(&src, ReadFromMemory, &error));
    if (!gif) return GifFailure(error, why);
    int transparent = NO_TRANSPARENT_COLOR;
    if (!SeekFirstImage(gif.get(), transparent, why)) return false;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return GifFailure(gif->Error, why);
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* palette = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!palette || palette->ColorCount <= 0)
        return FailBadInput(why, "corrupt GIF: no colour table");
    const bool useScreen = gif->SWidth > 0 && gif->SHeight > 0;
    const int width = useScreen ? gif->SWidth : frame.Width;
    const int height = useScreen ? gif->SHeight : frame.Height;
    if (!DecodeSizeAcceptable(width, height, why) ||
        !DecodeSizeAcceptable(frame.Width, frame.Height, why))
        return false;
    auto covered = [](std::int64_t start, std::int64_t length, std::int64_t screen) {
        return std::clamp<std::int64_t>(std::min(start + length, screen) - start, 0, screen);
    };
    const std::int64_t painted =
        covered(frame.Left, frame.Width, width) * covered(frame.Top, frame.Height, height);
    if (!CanvasAcceptable("GIF screen", "image", width, height, painted, why)) return false;

    // With a transparent index the screen around the frame shows through as well.
    const bool alpha = transparent >= 0;
    cv::Scalar background(0, 0, 0, alpha ? 0 : 255);
    if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
        const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
        background = cv::Scalar(c.Blue, c.Green, c.Red, alpha ? 0 : 255);
    }
    cv::Mat canvas(height, width, alpha ? CV_8UC4 : CV_8UC3, background);
    const int channels = canvas.channels();
    std::vector<GifPixelType> line(frame.Width);
    for (int y : FrameRowOrder(frame.Height, frame.Interlace)) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
            return GifFailure(gif->Error, why);
        const int row = frame.Top + y;
        if (row < 0 || row >= height) continue;
        unsigned char* out = canvas.ptr(row);
        for (int x = 0; x < frame.Width; ++x) {
            const int col = frame.Left + x;
            if (col < 0 || col >= width) continue;
            const int index = line[x] < palette->ColorCount ? line[x] : 0;
            const GifColorType& c = palette->Colors[index];
            unsigned char* pixel = out + std::size_t(col) * channels;
            pixel[0] = c.Blue;
            pixel[1] = c.Green;
            pixel[2] = c.Red;
            if (alpha) pixel[3] = line[x] == transparent ? 0 : 255;
        }
    }
    image = canvas;
    return true;
}

bool EncodeGif(const cv::Mat& bgr, std::vector<unsigned char>& file, Failure& why) {
    const int width = bgr.cols, height = bgr.rows;
    if (width > 65535 || height > 65535)
        return FailBadInput(why, "GIF cannot hold an image wider or taller than 65535 pixels");
    const std::size_t n = std::size_t(width) * height;
    std::vector<GifByteType> red(n), green(n), blue(n), indices(n);
    for (int y = 0; y < height; ++y) {
        const auto* in = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            blue[i] = in[x][0];
            green[i] = in[x][1];
            red[i] = in[x][2];
        }
    }
    GifColorType colors[256] = {};
    int colorCount = 256;
    if (Quantize(width, height, &colorCount, red.data(), green.data(), blue.data(), indices.data(),
                 colors) == GIF_ERROR)
        return FailBadInput(why, "GIF colour quantisation failed");
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> palette(
        GifMakeMapObject(256, colors), GifFreeMapObject);
    if (!palette) return Fail(&why, FailureKind::NoMemory, "not enough memory");

    file.clear();
    int error = 0;
    GifFileType* gif = EGifOpen(&file, WriteToMemory, &error);
    if (!gif) return GifFailure(error, why);
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, palette.get()) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, indices.data() + std::size_t(y) * width, width) != GIF_ERROR;
    if (!ok) error = gif->Error;
    int closeError = 0;
    if (EGifCloseFile(gif, &closeError) == GIF_ERROR && ok) {
        ok = false;
        error = closeError;
    }
    if (!ok)
        return Fail(
            &why, error == E_GIF_ERR_NOT_ENOUGH_MEM ? FailureKind::NoMemory : FailureKind::BadInput,
            std::string("GIF encoding failed: ") +
                (GifErrorString(error) ? GifErrorString(error) : ""));
    return true;
}

}  // namespace veltane
