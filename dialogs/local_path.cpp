// SPDX-License-Identifier: GPL-3.0-or-later
// Lossless byte names through QString (lone surrogates stand for bytes that are not UTF-8).
#include "dialogs/local_path.h"

namespace veltane {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
int Utf8Length(const unsigned char* s, int i, int n) {
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    int length = 0;
    unsigned lowest = 0;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2, lowest = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3, lowest = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4, lowest = 0x10000;
    else
        return 0;
    if (i + length > n) return 0;
    unsigned code = c & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (s[i + k] & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < lowest || code > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

QString DecodeLocalPath(const QByteArray& bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = static_cast<int>(bytes.size());
    QString text;
    for (int i = 0; i < n;) {
        const int length = Utf8Length(s, i, n);
        if (length == 0) {
            text += QChar(static_cast<char16_t>(0xDC00 + s[i]));
            ++i;
        } else {
            text += QString::fromUtf8(bytes.constData() + i, length);
            i += length;
        }
    }
    return text;
}

std::string EncodeLocalPath(const QString& path) {
    std::string bytes;
    int start = 0;
    auto flush = [&](int end) {
        if (end > start) bytes += path.mid(start, end - start).toUtf8().toStdString();
    };
    for (int i = 0; i < path.size(); ++i) {
        const char16_t u = path[i].unicode();
        const bool escapedByte =
            u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !path[i - 1].isHighSurrogate());
        if (!escapedByte) continue;
        flush(i);
        bytes += static_cast<char>(u - 0xDC00);
        start = i + 1;
    }
    flush(static_cast<int>(path.size()));
    return bytes;
}

}  // namespace veltane
