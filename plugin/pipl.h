// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's property list (PiPL), and a reader for it that hosts and tools share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltane {

constexpr int kPiPLResourceId = 1600;
// The ELF section that carries the property list, the counterpart of a PIPL resource.
constexpr const char* kPiPLSection = ".pipl";
constexpr std::size_t kPiPLSize = 154;

// The property list bytes as the library stores them.
extern const unsigned char kVeltanePiPL[kPiPLSize];

// A four-character code as the list stores it: a little-endian 32-bit integer of 'abcd'.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}
std::string FourCCText(uint32_t code);

struct PiPLProperty {
    uint32_t vendor = 0;
    uint32_t key = 0;
    uint32_t id = 0;
    std::vector<unsigned char> data;  // exactly the stated length, padding dropped
};

struct PiPL {
    int16_t version = 0;
    int32_t listVersion = 0;
    std::vector<PiPLProperty> properties;

    const PiPLProperty* Find(uint32_t key) const;
    // The entry point name of the 'wx86' property, empty when there is none.
    std::string EntryPoint() const;
};

// Parses a property list; false with a reason on a truncated or malformed list.
bool ParsePiPL(const unsigned char* bytes, std::size_t size, PiPL& list, std::string& error);
// false, with a reason naming its kind, when `path` exists and is no regular file: opening a
// FIFO or a device to read it, or to load it, would wait for good. A missing file passes, so the
// loader's own message names it.
bool CheckPluginFile(const std::string& path, std::string& error);
// Reads a section of a 64-bit little-endian ELF file without loading it (regular files only).
bool ReadElfSection(const std::string& path, const std::string& section,
                    std::vector<unsigned char>& bytes, std::string& error);
// One line per property, for people.
std::string DescribePiPL(const PiPL& list);

}  // namespace veltane
