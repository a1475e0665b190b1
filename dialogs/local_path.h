// SPDX-License-Identifier: GPL-3.0-or-later
// File names as bytes: a name that is not valid UTF-8 keeps its bytes on its way through QString.
#pragma once

#include <string>

#include <QByteArray>
#include <QString>

namespace veltane {

// Valid UTF-8 becomes its text; every other byte b becomes the lone surrogate U+DC00 + b, which
// no valid UTF-8 produces, so that EncodeLocalPath gives the bytes back exactly.
QString DecodeLocalPath(const QByteArray& bytes);
// The inverse: UTF-8, with each lone surrogate U+DC80..U+DCFF turned back into its byte.
std::string EncodeLocalPath(const QString& path);

}  // namespace veltane
