// SPDX-License-Identifier: GPL-3.0-or-later
// The property list (PiPL) in a section of its own, where hosts read it without running code.
#include "plugin/pipl.h"

namespace veltane {

// Integers little-endian; four-character codes are integers, so '8BIM' reads "MIB8".
// Every property: vendor, key, id 0, data length, data padded to a multiple of 4.
__attribute__((section(".pipl"), used)) const unsigned char kVeltanePiPL[kPiPLSize] = {
    0x01, 0x00,              // version 1
    0x00, 0x00, 0x00, 0x00,  // list version 0
    0x06, 0x00, 0x00, 0x00,  // 6 properties
    'M',  'I',  'B',  '8',  'd', 'n', 'i', 'k', 0,   0,   0,   0,   4,   0,   0,   0,  // kind
    'M',  'F',  'B',  '8',  // '8BFM': a filter
    'M',  'I',  'B',  '8',  'e', 'm', 'a', 'n', 0,   0,   0,   0,   12,  0,   0,   0,  // name
    10,   'V',  'e',  'l',  't', 'a', 'n', 'e', 'C', 'h', 's', 0,   'M', 'I', 'B', '8',
    'g',  't',  'a',  'c',  0,   0,   0,   0,   8,   0,   0,   0,  // catg
    6,    'M',  'o',  'r',  'v', 'i', 'd', 0,   'M', 'I', 'B', '8', 's', 'r', 'e', 'v',
    0,    0,    0,    0,    4,   0,   0,   0,  // vers
    0x00, 0x00, 0x04, 0x00,                    // 4.0: major high
    'M',  'I',  'B',  '8',  '6', '8', 'x', 'w', 0,   0,   0,   0,   12,  0,   0,   0,  // wx86
    'P',  'l',  'u',  'g',  'i', 'n', 'M', 'a', 'i', 'n', 0,   0,   'M', 'I', 'B', '8',
    'l',  'b',  'n',  'e',  0,   0,   0,   0,   8,   0,   0,   0,  // enbl
    't',  'r',  'u',  'e',  0,   0,   0,   0,
};

}  // namespace veltane
