// SPDX-License-Identifier: GPL-3.0-or-later
// Names and other outside text made safe to print on a terminal or in a log.
#pragma once

#include <string>
#include <string_view>

namespace veltane {

// `bytes` with everything a terminal could act on written as a backslash and three octal digits
// per byte ("\033" for ESC): C0 controls and DEL, C1 controls (U+0080..U+009F), the Unicode line
// and paragraph separators and bidirectional controls, and every byte that is not part of valid
// UTF-8. A backslash becomes "\\", so each escape reads back to exactly one byte. Printable
// ASCII and valid UTF-8 characters are kept as they are.
std::string PrintableText(std::string_view bytes);

}  // namespace veltane
