// SPDX-License-Identifier: GPL-3.0-or-later
// HEIC/HEIF/AVIF decoding of the primary image, its metadata, and AVIF encoding via libheif.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include "engine/large_images.h"
#include "imageio/codecs.h"
#include "imageio/colour_description.h"

namespace veltane {
namespace {

// libheif registers its built-in codecs once; the reference is never dropped because other
// threads may be decoding when the process ends.
void InitOnce() {
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

// dav1d, libheif's first choice for AV1, prints its complaints about damaged streams to stderr;
// aom decodes the same streams silently. libheif 1.15 ignores a chosen decoder for the alpha
// plane, so each context gets aom at a higher priority instead. That version hands out its
// plugins as their descriptors; other versions keep their default decoder.
const heif_decoder_plugin* SilentAv1Decoder() {
    static const heif_decoder_plugin* const plugin = []() -> const heif_decoder_plugin* {
        InitOnce();
        if (heif_get_version_number_major() != 1 || heif_get_version_number_minor() != 15)
            return nullptr;
        const heif_decoder_descriptor* decoders[16];
        const int n = heif_get_decoder_descriptors(heif_compression_AV1, decoders, 16);
        for (int i = 0; i < n; ++i) {
            const char* id = heif_decoder_descriptor_get_id_name(decoders[i]);
            if (!id || std::strcmp(id, "aom") != 0) continue;
            static heif_decoder_plugin preferred =
                *reinterpret_cast<const heif_decoder_plugin*>(decoders[i]);
            preferred.init_plugin = nullptr;  // the global registration owns set-up and tear-down
            preferred.deinit_plugin = nullptr;
            preferred.does_support_format = [](heif_compression_format format) {
                return format == heif_compression_AV1 ? 1000 : 0;
            };
            return &preferred;
        }
        return nullptr;
    }();
    return plugin;
}

std::string Message(const heif_error& error) {
    std::string text = error.message ? error.message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool OutOfMemory(const heif_error& error) {
    return error.code == heif_error_Memory_allocation_error &&
           error.subcode != heif_suberror_Security_limit_exceeded;
}

// The codec family, for naming what cannot be decoded here.
std::string FamilyName(const unsigned char* data, std::size_t size) {
    const int len = static_cast<int>(std::min<std::size_t>(size, 64));
    const heif_brand2 brand = heif_read_main_brand(data, len);
    if (brand == heif_fourcc('a', 'v', 'i', 'f') || brand == heif_fourcc('a', 'v', 'i', 's'))
        return "AVIF";
    return "HEIC";
}

// True when `error` is fine; otherwise `why` says what went wrong in one line, of the kind
// libheif's code names.
bool Check(const heif_error& error, const std::string& what, Failure& why) {
    if (error.code == heif_error_Ok) return true;
    if (OutOfMemory(error)) return FailNoMemory(why);
    const std::string text = what + ": " + Message(error);
    if (error.code == heif_error_Unsupported_feature ||
        error.code == heif_error_Unsupported_filetype)
        return FailUnsupported(why, text);
    return FailBadInput(why, text);
}

struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;

// The parsed file and its primary image; `data` must outlive both.
bool OpenPrimary(const unsigned char* data, std::size_t size, Context& context, Handle& primary,
                 Failure& why) {
    InitOnce();
    context.reset(heif_context_alloc());
    if (!context) return FailNoMemory(why);
    // Our own bound on a side governs, as for every other format; the pixel count is checked
    // before decoding.
    heif_context_set_maximum_image_size_limit(context.get(), kMaxImageSide);
    if (const heif_decoder_plugin* av1 = SilentAv1Decoder())
        heif_register_decoder(context.get(), av1);
    const heif_error read =
        heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
    if (!Check(read, "corrupt HEIF", why)) return false;
    heif_image_handle* handle = nullptr;
    if (!Check(heif_context_get_primary_image_handle(context.get(), &handle),
               "HEIF has no usable primary image", why))
        return false;
    primary.reset(handle);
    return true;
}

// Samples of `bits` (9..16) widened to 16 by repeating their top bits below, so that the
// largest value becomes 65535 and the high byte equals the 8-bit reduction below.
inline std::uint16_t Widen(unsigned v, int bits) {
    return static_cast<std::uint16_t>((v << (16 - bits)) | (v >> (2 * bits - 16)));
}

// One pass from libheif's interleaved RGB(A) rows to BGR(A) storage. For `bits` above 8 the
// source holds little-endian 16-bit words: kept widened (16-bit target) or cut to their top
// eight bits (8-bit target).
template <typename Out>
void CopySwapped(const std::uint8_t* plane, int stride, int bits, cv::Mat& out) {
    const int channels = out.channels();
    const int cols = out.cols;
    for (int y = 0; y < out.rows; ++y) {
        const std::uint8_t* src = plane + static_cast<std::ptrdiff_t>(y) * stride;
        Out* dst = out.ptr<Out>(y);
        for (int x = 0; x < cols; ++x, dst += channels) {
            for (int c = 0; c < channels; ++c) {
                const int from = (c < 3 ? 2 - c : c) + x * channels;
                unsigned v;
                if (bits <= 8) {
                    v = src[from];
                } else {
                    v = src[2 * from] | (unsigned{src[2 * from + 1]} << 8);
                    v = sizeof(Out) == 2 ? Widen(v, bits) : v >> (bits - 8);
                }
                dst[c] = static_cast<Out>(v);
            }
        }
    }
}

// Colour stored multiplied by alpha (a 'prem' file) divided back out, rounding to nearest.
template <typename T>
void Unpremultiply(cv::Mat& pixels) {
    const std::uint32_t top = sizeof(T) == 1 ? 255 : 65535;
    for (int y = 0; y < pixels.rows; ++y) {
        T* p = pixels.ptr<T>(y);
        for (int x = 0; x < pixels.cols; ++x, p += 4) {
            const std::uint32_t a = p[3];
            if (a == 0 || a == top) continue;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<T>(std::min<std::uint32_t>(top, (p[c] * top + a / 2) / a));
        }
    }
}

bool DecodeHeifOrThrow(const unsigned char* data, std::size_t size, const DecodeOptions& options,
                       DecodedImage& image, Failure& why) {
    Context context;
    Handle primary;
    if (!OpenPrimary(data, size, context, primary, why)) return false;
    const int width = heif_image_handle_get_width(primary.get());
    const int height = heif_image_handle_get_height(primary.get());
    if (!DecodeSizeAcceptable(width, height, why)) return false;

    const bool alpha = heif_image_handle_has_alpha_channel(primary.get());
    const int lumaBits = heif_image_handle_get_luma_bits_per_pixel(primary.get());
    // High bit depths always come as 16-bit words, so the 8-bit result is our own cut (v >> 8
    // of the widened value) rather than libheif's rounding.
    const bool wide = lumaBits > 8;
    const heif_chroma chroma =
        wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    // Rotation, mirroring and cropping are part of how the picture is meant to be seen, so
    // libheif applies them (its default); Exif orientation in these files is informational.
    std::unique_ptr<heif_decoding_options, OptionsDeleter> decoding(heif_decoding_options_alloc());
    if (!decoding) return FailNoMemory(why);
    heif_image* raw = nullptr;
    const heif_error decoded =
        heif_decode_image(primary.get(), &raw, heif_colorspace_RGB, chroma, decoding.get());
    Image decodedImage(raw);
    if (decoded.code == heif_error_Unsupported_feature &&
        decoded.subcode == heif_suberror_Unsupported_codec) {
        return FailUnsupported(
            why, FamilyName(data, size) + " decoding not available: " + Message(decoded));
    }
    if (!Check(decoded, "corrupt HEIF", why)) return false;

    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decodedImage.get(), heif_channel_interleaved, &stride);
    const int bits =
        heif_image_get_bits_per_pixel_range(decodedImage.get(), heif_channel_interleaved);
    if (!plane || heif_image_get_primary_width(decodedImage.get()) != width ||
        heif_image_get_primary_height(decodedImage.get()) != height || bits < 8 || bits > 16 ||
        (bits > 8) != wide) {
        return FailUnsupported(why, "HEIF decoder returned an unexpected image layout");
    }
    const bool deep = wide && options.deep;
    const int channels = alpha ? 4 : 3;
    cv::Mat pixels = LargeImage(height, width, CV_MAKETYPE(deep ? CV_16U : CV_8U, channels));
    if (deep)
        CopySwapped<std::uint16_t>(plane, stride, bits, pixels);
    else
        CopySwapped<std::uint8_t>(plane, stride, bits, pixels);
    if (alpha && heif_image_handle_is_premultiplied_alpha(primary.get())) {
        if (deep)
            Unpremultiply<std::uint16_t>(pixels);
        else
            Unpremultiply<std::uint8_t>(pixels);
    }
    image.pixels = pixels;
    image.imagesInFile = heif_context_get_number_of_top_level_images(context.get());
    return true;
}

template <typename Fn>
bool GuardMemory(Fn&& fn, Failure& why) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return FailNoMemory(why);
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? FailNoMemory(why) : FailBadInput(why, e.what());
    }
}

// Exif items begin with the big-endian distance from their fifth byte to the TIFF header.
bool ExifTiff(const std::vector<unsigned char>& block, std::vector<unsigned char>& tiff) {
    if (block.size() < 4) return false;
    const std::uint32_t skip = (std::uint32_t{block[0]} << 24) | (std::uint32_t{block[1]} << 16) |
                               (std::uint32_t{block[2]} << 8) | block[3];
    if (skip > block.size() - 4 || block.size() - 4 - skip < 8) return false;
    const unsigned char* start = block.data() + 4 + skip;
    if (std::memcmp(start, "II*\0", 4) != 0 && std::memcmp(start, "MM\0*", 4) != 0) return false;
    tiff.assign(start, block.data() + block.size());
    return true;
}

bool ReadMetadataOrThrow(const unsigned char* data, std::size_t size, RawMetadata& metadata,
                         Failure& why) {
    metadata = RawMetadata{};
    Context context;
    Handle primary;
    if (!OpenPrimary(data, size, context, primary, why)) return false;
    heif_image_handle* handle = primary.get();
    std::string problem;

    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    std::vector<heif_item_id> ids(std::max(count, 0));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    for (const heif_item_id id : ids) {
        const std::string type = heif_image_handle_get_metadata_type(handle, id);
        const std::string content = heif_image_handle_get_metadata_content_type(handle, id);
        const bool exif = type == "Exif";
        const bool xmp = type == "mime" && content == "application/rdf+xml";
        if (!exif && !xmp) continue;
        if ((exif && !metadata.exif.empty()) || (xmp && !metadata.xmp.empty())) continue;
        std::vector<unsigned char> block(heif_image_handle_get_metadata_size(handle, id));
        const heif_error got = heif_image_handle_get_metadata(handle, id, block.data());
        if (got.code != heif_error_Ok) {
            if (OutOfMemory(got)) return FailNoMemory(why);
            problem = std::string(exif ? "Exif" : "XMP") +
                      " of the HEIF file is unreadable: " + Message(got);
            continue;
        }
        if (xmp) {
            metadata.xmp.assign(block.begin(), block.end());
        } else if (!ExifTiff(block, metadata.exif)) {
            problem = "Exif of the HEIF file has no TIFF header where it says";
        }
    }

    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle);
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
        metadata.icc.resize(heif_image_handle_get_raw_color_profile_size(handle));
        const heif_error got = heif_image_handle_get_raw_color_profile(handle, metadata.icc.data());
        if (got.code != heif_error_Ok) {
            metadata.icc.clear();
            if (OutOfMemory(got)) return FailNoMemory(why);
            problem = "ICC profile of the HEIF file is unreadable: " + Message(got);
        }
    }
    // What could be read stays in `metadata` even when another block failed.
    if (!problem.empty()) return FailBadInput(why, problem);
    return true;
}

bool ReadColourOrThrow(const unsigned char* data, std::size_t size,
                       std::optional<ColourCodes>& codes, Failure& why) {
    codes.reset();
    Context context;
    Handle primary;
    if (!OpenPrimary(data, size, context, primary, why)) return false;
    heif_color_profile_nclx* raw = nullptr;
    const heif_error got = heif_image_handle_get_nclx_color_profile(primary.get(), &raw);
    std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(raw);
    if (got.code == heif_error_Color_profile_does_not_exist) return true;
    if (!Check(got, "nclx box of the HEIF file is unreadable", why)) return false;
    codes = ColourCodes{nclx->color_primaries, nclx->transfer_characteristics,
                        nclx->matrix_coefficients, nclx->full_range_flag != 0};
    return true;
}

// The file's YCbCr matrix where libheif converts with it; its own default (BT.601) otherwise, so
// that the box never names a matrix the samples were not made with. RGB files (a PNG's cICP says
// matrix 0) get YCbCr too: the matrix is how samples are coded, not what colour they mean.
int AvifMatrix(int matrix) {
    switch (matrix) {
        case 1:
        case 5:
        case 6:
        case 9:
            return matrix;
        default:
            return 6;
    }
}

struct Sink {
    std::vector<unsigned char>* file;
};

heif_error AppendToFile(heif_context*, const void* bytes, std::size_t size, void* userdata) {
    auto* file = static_cast<Sink*>(userdata)->file;
    try {
        const auto* begin = static_cast<const unsigned char*>(bytes);
        file->insert(file->end(), begin, begin + size);
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, kNoMemoryReason};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

bool EncodeAvifOrThrow(const cv::Mat& image, const EncodeOptions& options, const ColourCodes* codes,
                       std::vector<unsigned char>& file, Failure& why) {
    InitOnce();
    Context context(heif_context_alloc());
    if (!context) return FailNoMemory(why);
    heif_encoder* rawEncoder = nullptr;
    if (!Check(
            heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &rawEncoder),
            "AVIF encoding not available", why))
        return false;
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
    const int quality = std::clamp(options.quality, 0, 100);
    if (!Check(heif_encoder_set_lossy_quality(encoder.get(), quality), "AVIF encoder", why))
        return false;
    // Speed 8 of 0..9 keeps a 24-megapixel picture to seconds, for 0.1 dB less than speed 7 at
    // half its time. The alpha plane is a mask, not picture content: it is kept exact. Failures
    // here only mean an encoder without the knob.
    heif_encoder_set_parameter_integer(encoder.get(), "speed", 8);
    heif_encoder_set_parameter_boolean(encoder.get(), "lossless-alpha", 1);
    // From quality 90 on, halving the colour resolution would cost more than the quality asked
    // for (about 31 dB at most on a noisy photograph, against 42 dB in full resolution).
    heif_encoder_set_parameter_string(encoder.get(), "chroma", quality >= 90 ? "444" : "420");

    const bool alpha = image.channels() == 4;
    heif_image* rawImage = nullptr;
    if (!Check(heif_image_create(image.cols, image.rows, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                 &rawImage),
               "AVIF encoder", why))
        return false;
    Image picture(rawImage);
    if (!Check(heif_image_add_plane(picture.get(), heif_channel_interleaved, image.cols, image.rows,
                                    8),
               "AVIF encoder", why))
        return false;
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    const int channels = image.channels();
    for (int y = 0; y < image.rows; ++y) {
        const std::uint8_t* src = image.ptr<std::uint8_t>(y);
        std::uint8_t* dst = plane + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < image.cols; ++x, src += channels, dst += channels) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            if (alpha) dst[3] = src[3];
        }
    }
    const RawMetadata* metadata = options.metadata;
    if (metadata && !metadata->icc.empty() &&
        !Check(heif_image_set_raw_color_profile(picture.get(), "prof", metadata->icc.data(),
                                                metadata->icc.size()),
               "AVIF colour profile", why))
        return false;

    std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx;
    if (codes) {
        nclx.reset(heif_nclx_color_profile_alloc());
        if (!nclx) return FailNoMemory(why);
        if (!Check(heif_nclx_color_profile_set_color_primaries(nclx.get(), codes->primaries),
                   "AVIF colour description", why) ||
            !Check(
                heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), codes->transfer),
                "AVIF colour description", why) ||
            !Check(heif_nclx_color_profile_set_matrix_coefficients(nclx.get(),
                                                                   AvifMatrix(codes->matrix)),
                   "AVIF colour description", why))
            return false;
        nclx->full_range_flag = 1;
        if (!Check(heif_image_set_nclx_color_profile(picture.get(), nclx.get()),
                   "AVIF colour description", why))
            return false;
    }

    std::unique_ptr<heif_encoding_options, OptionsDeleter> encoding(heif_encoding_options_alloc());
    if (!encoding) return FailNoMemory(why);
    encoding->save_alpha_channel = 1;
    encoding->output_nclx_profile = nclx.get();
    // The nclx box (YCbCr matrix and range) stays beside an ICC profile, as in a file without
    // one, so readers need not take them from the AV1 stream alone.
    encoding->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    heif_image_handle* rawHandle = nullptr;
    if (!Check(heif_context_encode_image(context.get(), picture.get(), encoder.get(),
                                         encoding.get(), &rawHandle),
               "AVIF encoding failed", why))
        return false;
    Handle handle(rawHandle);
    if (metadata && !metadata->exif.empty() &&
        !Check(heif_context_add_exif_metadata(context.get(), handle.get(), metadata->exif.data(),
                                              static_cast<int>(metadata->exif.size())),
               "AVIF Exif", why))
        return false;
    if (metadata && !metadata->xmp.empty() &&
        !Check(heif_context_add_XMP_metadata(context.get(), handle.get(), metadata->xmp.data(),
                                             static_cast<int>(metadata->xmp.size())),
               "AVIF XMP", why))
        return false;

    file.clear();
    Sink sink{&file};
    heif_writer writer{1, AppendToFile};
    if (!Check(heif_context_write(context.get(), &writer, &sink), "AVIF writing failed", why)) {
        file.clear();
        return false;
    }
    return true;
}

}  // namespace

bool DecodeHeif(const unsigned char* data, std::size_t size, const DecodeOptions& options,
                DecodedImage& image, Failure& why) {
    const bool ok =
        GuardMemory([&] { return DecodeHeifOrThrow(data, size, options, image, why); }, why);
    if (!ok) image.pixels.release();
    return ok;
}

bool ReadHeifMetadata(const unsigned char* data, std::size_t size, RawMetadata& metadata,
                      std::string& reason) {
    Failure why;
    if (GuardMemory([&] { return ReadMetadataOrThrow(data, size, metadata, why); }, why))
        return true;
    reason = std::move(why.text);
    return false;
}

bool ReadHeifColour(const unsigned char* data, std::size_t size, std::optional<ColourCodes>& codes,
                    std::string& reason) {
    Failure why;
    if (GuardMemory([&] { return ReadColourOrThrow(data, size, codes, why); }, why)) return true;
    reason = std::move(why.text);
    return false;
}

bool EncodeAvif(const cv::Mat& image, const EncodeOptions& options,
                std::vector<unsigned char>& file, Failure& why) {
    return EncodeAvifStating(image, options, nullptr, file, why);
}

bool EncodeAvifStating(const cv::Mat& image, const EncodeOptions& options, const ColourCodes* nclx,
                       std::vector<unsigned char>& file, Failure& why) {
    if (image.type() != CV_8UC3 && image.type() != CV_8UC4)
        return FailUnsupported(why, "AVIF takes 8-bit BGR or BGRA images");
    if (image.empty()) return FailBadInput(why, "image has zero width or height");
    const bool ok =
        GuardMemory([&] { return EncodeAvifOrThrow(image, options, nclx, file, why); }, why);
    if (!ok) file.clear();
    return ok;
}

}  // namespace veltane
