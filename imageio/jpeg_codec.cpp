// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG decoding and encoding through libjpeg-turbo, in memory, silent, with errors as Failures.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/large_images.h"
#include "imageio/codecs.h"
#include "imageio/pages_ahead.h"

namespace veltane {
namespace {

// Each scan is a pass over the whole image: thousands of tiny ones take minutes to decode.
constexpr int kMaxScans = 500;
constexpr const char* kCorruptReason = "truncated or corrupt JPEG file";

// libjpeg reports errors through these hooks; they leave by longjmp to the setjmp of the phase
// that is running, whose frame holds nothing with a destructor. They allocate nothing: the
// Failure's text is made once the phase has returned. A library error leaves its message, a
// warning none.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    FailureKind kind = FailureKind::None;
    bool tooManyScans = false;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void Leave(j_common_ptr cinfo, FailureKind kind) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->kind = kind;
    std::longjmp(err->jump, 1);
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    const int code = err->pub.msg_code;
    if (code == JERR_OUT_OF_MEMORY) Leave(cinfo, FailureKind::NoMemory);
    (*err->pub.format_message)(cinfo, err->message);
    Leave(cinfo, FailureKind::BadInput);
}

// Warnings about header details, stray bytes between markers (common in cameras' files) and an
// odd order of progressive scans leave the pixels intact; every other one means lost data
// (libjpeg pads a cut-off file with grey and carries on).
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace output
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC ||
        code == JWRN_EXTRANEOUS_DATA || code == JWRN_BOGUS_PROGRESSION)
        return;
    Leave(cinfo, FailureKind::BadInput);
}

void Silent(j_common_ptr) {}

void InstallErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.pub.output_message = Silent;
}

void CheckScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->tooManyScans = true;
        Leave(cinfo, FailureKind::BadInput);
    }
}

// Start-of-scan markers up to the end of the image, found by walking the marker segments and
// skipping entropy-coded data (where 0xFF is followed by 0x00 or a restart marker).
int CountScans(const unsigned char* data, std::size_t size) {
    int scans = 0;
    std::size_t i = 2;
    while (i + 1 < size) {
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        const unsigned char marker = data[i + 1];
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {
            ++i;
            continue;
        }
        if (marker == 0xD9) break;
        if (marker == 0xD8 || marker == 0x01) {
            i += 2;
            continue;
        }
        if (i + 3 >= size) break;
        const std::size_t length = (std::size_t{data[i + 2]} << 8) | data[i + 3];
        if (marker == 0xDA) ++scans;
        i += 2 + length;
    }
    return scans;
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    jpeg_progress_mgr progress{};
    bool created = false;
    ~Decompressor() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// The phases below are the only frames libjpeg may longjmp out of.
bool ReadHeader(Decompressor& d, const unsigned char* data, std::size_t size) {
    if (setjmp(d.err.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.progress.progress_monitor = CheckScans;
    d.cinfo.progress = &d.progress;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

bool ReadPixels(Decompressor& d, JSAMPROW* rows, JSAMPROW cmykRow) {
    if (setjmp(d.err.jump)) return false;
    jpeg_start_decompress(&d.cinfo);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        const JDIMENSION y = d.cinfo.output_scanline;
        if (!cmykRow) {
            jpeg_read_scanlines(&d.cinfo, rows + y, d.cinfo.output_height - y);
            continue;
        }
        jpeg_read_scanlines(&d.cinfo, &cmykRow, 1);
        // The inverted CMYK that Adobe applications write, to BGR exactly as OpenCV converts it.
        const unsigned char* in = cmykRow;
        unsigned char* out = rows[y];
        for (JDIMENSION x = 0; x < d.cinfo.output_width; ++x, in += 4, out += 3) {
            const int k = in[3];
            out[0] = static_cast<unsigned char>(k - ((255 - in[2]) * k >> 8));
            out[1] = static_cast<unsigned char>(k - ((255 - in[1]) * k >> 8));
            out[2] = static_cast<unsigned char>(k - ((255 - in[0]) * k >> 8));
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

bool DecodeFailure(const Decompressor& d, const unsigned char* data, std::size_t size,
                   Failure& why) {
    if (d.err.kind == FailureKind::NoMemory) return FailNoMemory(why);
    if (d.err.tooManyScans)
        return FailBadInput(
            why, "JPEG of " + std::to_string(std::max(CountScans(data, size), kMaxScans + 1)) +
                     " scans refused: at most " + std::to_string(kMaxScans) + " expected");
    if (d.err.message[0] == 0) return FailBadInput(why, kCorruptReason);
    const int code = d.err.pub.msg_code;
    if (code == JERR_NO_BACKING_STORE)
        return FailBadInput(why, "JPEG needs more working memory than its size explains");
    std::string text = std::string("cannot decode JPEG: ") + d.err.message;
    // 12-bit samples, lossless frames and the like: variants this libjpeg does not decode.
    if (code == JERR_BAD_PRECISION || code == JERR_SOF_UNSUPPORTED || code == JERR_ARITH_NOTIMPL ||
        code == JERR_NOT_COMPILED || code == JERR_NOTIMPL || code == JERR_CCIR601_NOTIMPL ||
        code == JERR_CONVERSION_NOTIMPL || code == JERR_FRACT_SAMPLE_NOTIMPL)
        return FailUnsupported(why, std::move(text));
    return FailBadInput(why, std::move(text));
}

// Coefficient buffers of a multi-scan file plus generous room for row buffers: a forged
// header cannot make libjpeg ask for more than an image of its size needs.
long WorkingMemoryLimit(const jpeg_decompress_struct& cinfo) {
    const std::int64_t blockW = 8 * std::int64_t{cinfo.max_h_samp_factor};
    const std::int64_t blockH = 8 * std::int64_t{cinfo.max_v_samp_factor};
    const std::int64_t width = (cinfo.image_width + blockW - 1) / blockW * blockW;
    const std::int64_t height = (cinfo.image_height + blockH - 1) / blockH * blockH;
    const std::int64_t components = cinfo.num_components;
    const std::int64_t coefficients = width * height * components * 2;
    const std::int64_t rows = width * components * blockH * 8;
    return static_cast<long>(coefficients + rows + (std::int64_t{16} << 20));
}

// The compressed file grows straight in the caller's vector.
struct Destination {
    jpeg_destination_mgr pub;
    std::vector<unsigned char>* file;
    std::size_t initial;
};

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    bool ok = true;
    try {
        dest->file->resize(dest->initial);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->pub.next_output_byte = dest->file->data();
    dest->pub.free_in_buffer = dest->file->size();
}

boolean GrowDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t used = dest->file->size();
    bool ok = true;
    try {
        dest->file->resize(used * 2);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->pub.next_output_byte = dest->file->data() + used;
    dest->pub.free_in_buffer = dest->file->size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->file->resize(dest->file->size() - dest->pub.free_in_buffer);  // shrinks: cannot throw
}

struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    Destination dest{};
    bool created = false;
    ~Compressor() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

}  // namespace

bool DecodeJpeg(const unsigned char* data, std::size_t size, const DecodeOptions&,
                DecodedImage& image, Failure& why) {
    Decompressor d;
    InstallErrorManager(d.err);
    d.cinfo.err = &d.err.pub;
    if (!ReadHeader(d, data, size)) return DecodeFailure(d, data, size, why);

    jpeg_decompress_struct& cinfo = d.cinfo;
    if (!DecodeSizeAcceptable(cinfo.image_width, cinfo.image_height, why)) return false;
    const bool cmyk = cinfo.num_components == 4;
    if (cinfo.num_components != 1 && cinfo.num_components != 3 && !cmyk)
        return FailUnsupported(why, "JPEG of " + std::to_string(cinfo.num_components) +
                                        " colour components not supported");
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    cinfo.mem->max_memory_to_use = WorkingMemoryLimit(cinfo);

    cv::Mat pixels;
    std::vector<JSAMPROW> rows;
    std::vector<unsigned char> cmykRow;
    try {
        pixels = LargeImage(static_cast<int>(cinfo.image_height),
                            static_cast<int>(cinfo.image_width), CV_8UC3);
        rows.resize(cinfo.image_height);
        if (cmyk) cmykRow.resize(std::size_t{cinfo.image_width} * 4);
    } catch (const std::bad_alloc&) {
        return FailNoMemory(why);
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? FailNoMemory(why) : FailBadInput(why, e.what());
    }
    for (int y = 0; y < pixels.rows; ++y) rows[y] = pixels.ptr(y);
    {
        // The decoder writes the rows from the top; their fresh pages come ready beside it.
        const PagesAhead ahead(pixels.data, pixels.total() * pixels.elemSize());
        if (!ReadPixels(d, rows.data(), cmyk ? cmykRow.data() : nullptr))
            return DecodeFailure(d, data, size, why);
    }
    image.pixels = pixels;
    image.imagesInFile = 1;
    return true;
}

struct JpegRowEncoder::State : Compressor {};

JpegRowEncoder::JpegRowEncoder() = default;
JpegRowEncoder::~JpegRowEncoder() = default;

bool JpegRowEncoder::Fail(Failure& why) {
    const FailureKind kind = m_state ? m_state->err.kind : FailureKind::None;
    if (m_state) m_state->dest.file->clear();
    m_state.reset();
    if (kind == FailureKind::NoMemory) return FailNoMemory(why);
    if (kind == FailureKind::BadInput && m_message[0] != 0)
        return FailBadInput(why, std::string("cannot encode JPEG: ") + m_message);
    return FailBadInput(why, "cannot encode JPEG");
}

// Every call into libjpeg that may fail returns here through its own setjmp: a failure leaves
// nothing of the encoder but its reason.
#define VELTANE_JPEG_GUARD(state)                                                             \
    if (setjmp((state).err.jump)) {                                                           \
        std::copy(std::begin((state).err.message), std::end((state).err.message), m_message); \
        return Fail(why);                                                                     \
    }

bool JpegRowEncoder::Start(int width, int height, const EncodeOptions& options,
                           std::vector<unsigned char>& file, Failure& why) {
    m_state.reset();
    if (width <= 0 || height <= 0) return FailBadInput(why, "no image to encode");
    try {
        m_state = std::make_unique<State>();
    } catch (const std::bad_alloc&) {
        return FailNoMemory(why);
    }
    State& c = *m_state;
    InstallErrorManager(c.err);
    c.cinfo.err = &c.err.pub;
    c.dest.file = &file;
    c.dest.initial = std::max<std::size_t>(std::size_t(width) * std::size_t(height) / 4, 4096);
    file.clear();
    VELTANE_JPEG_GUARD(c)
    jpeg_create_compress(&c.cinfo);
    c.created = true;
    c.dest.pub.init_destination = InitDestination;
    c.dest.pub.empty_output_buffer = GrowDestination;
    c.dest.pub.term_destination = TermDestination;
    c.cinfo.dest = &c.dest.pub;
    c.cinfo.image_width = static_cast<JDIMENSION>(width);
    c.cinfo.image_height = static_cast<JDIMENSION>(height);
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_EXT_BGR;
    // OpenCV's encoder's settings, so that files come out byte for byte as they did.
    jpeg_set_defaults(&c.cinfo);
    jpeg_set_quality(&c.cinfo, std::clamp(options.quality, 0, 100), TRUE);
    jpeg_start_compress(&c.cinfo, TRUE);
    return true;
}

bool JpegRowEncoder::Write(const cv::Mat& rows, Failure& why) {
    if (!m_state) return FailBadInput(why, "cannot encode JPEG");
    State& c = *m_state;
    if (rows.type() != CV_8UC3 || rows.cols != static_cast<int>(c.cinfo.image_width) ||
        c.cinfo.next_scanline + static_cast<JDIMENSION>(rows.rows) > c.cinfo.image_height) {
        c.dest.file->clear();
        m_state.reset();
        const char* text = "JPEG encoder takes 8-bit BGR rows of the image's width only";
        return rows.type() != CV_8UC3 ? FailUnsupported(why, text) : FailBadInput(why, text);
    }
    VELTANE_JPEG_GUARD(c)
    for (int y = 0; y < rows.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(rows.ptr(y));
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    return true;
}

bool JpegRowEncoder::Finish(Failure& why) {
    if (!m_state || m_state->cinfo.next_scanline < m_state->cinfo.image_height) {
        if (m_state) m_state->dest.file->clear();
        m_state.reset();
        return FailBadInput(why, "cannot encode JPEG: rows missing");
    }
    State& c = *m_state;
    VELTANE_JPEG_GUARD(c)
    jpeg_finish_compress(&c.cinfo);
    m_state.reset();
    return true;
}

#undef VELTANE_JPEG_GUARD

int JpegRowEncoder::RowsWritten() const {
    return m_state ? static_cast<int>(m_state->cinfo.next_scanline) : 0;
}

bool EncodeJpeg(const cv::Mat& image, const EncodeOptions& options,
                std::vector<unsigned char>& file, Failure& why) {
    if (image.empty()) return FailBadInput(why, "no image to encode");
    if (image.type() != CV_8UC3)
        return FailUnsupported(why, "JPEG encoder takes 8-bit BGR images only");
    JpegRowEncoder encoder;
    return encoder.Start(image.cols, image.rows, options, file, why) && encoder.Write(image, why) &&
           encoder.Finish(why);
}

}  // namespace veltane
