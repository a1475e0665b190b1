// SPDX-License-Identifier: GPL-3.0-or-later
// Names escaped for terminals and logs: nothing a terminal acts on survives, letters do.
#include "engine/printable_text.h"

#include <string>

#include <gtest/gtest.h>

namespace veltane {
namespace {

TEST(PrintableText, EscapesWhatATerminalActsOnAndKeepsLetters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"caf\xc3\xa9 \xe7\x85\xa7\xe7\x89\x87 \xf0\x9f\x93\xb7.png",
         "caf\xc3\xa9 \xe7\x85\xa7\xe7\x89\x87 \xf0\x9f\x93\xb7.png"},
        {"\x1b]0;owned\x07x.jpg", "\\033]0;owned\\007x.jpg"},  // retitles the terminal
        {"\x1b[2J\x1b[H.png", "\\033[2J\\033[H.png"},          // clears the screen
        {"a\rb\nc\td", "a\\015b\\012c\\011d"},
        {std::string("nul\0x", 5), "nul\\000x"},
        {"del\x7f", "del\\177"},
        {"c1 \xc2\x9b"
         "2J \xc2\x85",
         "c1 \\302\\2332J \\302\\205"},    // CSI and NEL as UTF-8
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0, just past C1
        {"rtl \xe2\x80\xae"
         "gpj.exe",
         "rtl \\342\\200\\256gpj.exe"},  // right-to-left override
        {"line\xe2\x80\xa8sep", "line\\342\\200\\250sep"},
        {"latin1 caf\xe9.jpg", "latin1 caf\\351.jpg"},
        {"stray \x80 cut \xe7\x85", "stray \\200 cut \\347\\205"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80",
         "overlong \\300\\257 surrogate \\355\\240\\200"},
        {"big \xf4\x90\x80\x80", "big \\364\\220\\200\\200"},
        {"back\\slash\\033", "back\\\\slash\\\\033"},  // stays apart from an escape
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(PrintableText(c.in), c.out);
    }
}

}  // namespace
}  // namespace veltane
