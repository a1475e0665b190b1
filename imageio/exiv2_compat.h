// SPDX-License-Identifier: GPL-3.0-or-later
// exiv2 0.27 and 0.28 side by side: the calls whose form changed between them, in one place,
// chosen by exiv2's own version macro. Everything else is called as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <exiv2/exiv2.hpp>

#if EXIV2_TEST_VERSION(0, 28, 0)
#define VELTANE_EXIV2_028 1
#else
#define VELTANE_EXIV2_028 0
#endif

namespace veltane::exiv {

// What every exiv2 failure derives from; the error codes as plain names (kerTooLargeJpegSegment).
#if VELTANE_EXIV2_028
using AnyError = Exiv2::Error;
#else
using AnyError = Exiv2::AnyError;
#endif
using enum Exiv2::ErrorCode;

inline void SetIcc(Exiv2::Image& image, const std::vector<unsigned char>& icc) {
#if VELTANE_EXIV2_028
    image.setIccProfile(Exiv2::DataBuf(icc.data(), icc.size()), true);
#else
    Exiv2::DataBuf buf(icc.data(), static_cast<long>(icc.size()));
    image.setIccProfile(buf, true);
#endif
}

inline std::vector<unsigned char> IccOf(Exiv2::Image& image) {
#if VELTANE_EXIV2_028
    const Exiv2::DataBuf& icc = image.iccProfile();
    return {icc.c_data(), icc.c_data() + icc.size()};
#else
    const Exiv2::DataBuf* icc = image.iccProfile();
    return {icc->pData_, icc->pData_ + icc->size_};
#endif
}

// Reads n bytes; false when fewer came.
inline bool ReadExactly(Exiv2::BasicIo& io, unsigned char* buf, std::size_t n) {
#if VELTANE_EXIV2_028
    return io.read(buf, n) == n;
#else
    return io.read(buf, static_cast<long>(n)) == static_cast<long>(n);
#endif
}

inline int LocateIptcIrb(const unsigned char* p, std::size_t n, const Exiv2::byte** record,
                         std::uint32_t& header, std::uint32_t& length) {
#if VELTANE_EXIV2_028
    return Exiv2::Photoshop::locateIptcIrb(p, n, record, header, length);
#else
    return Exiv2::Photoshop::locateIptcIrb(p, static_cast<long>(n), record, &header, &length);
#endif
}

inline std::int64_t ToInt64(const Exiv2::Exifdatum& datum) {
#if VELTANE_EXIV2_028
    return datum.toInt64();
#else
    return datum.toLong();
#endif
}

inline void EncodeExif(Exiv2::Blob& blob, Exiv2::ByteOrder order, const Exiv2::ExifData& exif) {
#if VELTANE_EXIV2_028
    Exiv2::ExifData copy = exif;  // 0.28 may rearrange what it encodes
    Exiv2::ExifParser::encode(blob, order, copy);
#else
    Exiv2::ExifParser::encode(blob, order, exif);
#endif
}

}  // namespace veltane::exiv
