// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a property list: from an ELF section, into properties, into text.
#include "plugin/pipl.h"

#include <elf.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace veltane {

namespace {

uint32_t ReadU32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool ReadAt(std::ifstream& in, uint64_t offset, void* to, std::size_t n, uint64_t fileSize) {
    if (offset > fileSize || n > fileSize - offset) return false;
    in.seekg(std::streamoff(offset));
    in.read(static_cast<char*>(to), std::streamsize(n));
    return bool(in);
}

}  // namespace

std::string FourCCText(uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (24 - 8 * i)) & 0xff);
        s[i] = (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return s;
}

const PiPLProperty* PiPL::Find(uint32_t key) const {
    for (const PiPLProperty& p : properties)
        if (p.key == key) return &p;
    return nullptr;
}

std::string PiPL::EntryPoint() const {
    const PiPLProperty* p = Find(FourCC("wx86"));
    if (!p) return {};
    std::string name;
    for (unsigned char c : p->data) {
        if (c == 0) break;
        name += char(c);
    }
    return name;
}

bool ParsePiPL(const unsigned char* bytes, std::size_t size, PiPL& list, std::string& error) {
    list = PiPL{};
    if (size < 10) {
        error = "property list shorter than its 10-byte header";
        return false;
    }
    list.version = int16_t(bytes[0] | (bytes[1] << 8));
    list.listVersion = int32_t(ReadU32(bytes + 2));
    const uint32_t count = ReadU32(bytes + 6);
    std::size_t at = 10;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 16) {
            error = "property " + std::to_string(i) + " is cut off";
            return false;
        }
        PiPLProperty p;
        p.vendor = ReadU32(bytes + at);
        p.key = ReadU32(bytes + at + 4);
        p.id = ReadU32(bytes + at + 8);
        const uint32_t length = ReadU32(bytes + at + 12);
        at += 16;
        const uint64_t padded = (uint64_t(length) + 3) & ~uint64_t(3);
        if (padded > size - at) {
            error = "data of property '" + FourCCText(p.key) + "' runs past the end";
            return false;
        }
        p.data.assign(bytes + at, bytes + at + length);
        at += std::size_t(padded);
        list.properties.push_back(std::move(p));
    }
    return true;
}

bool CheckPluginFile(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    const char* kind = S_ISDIR(st.st_mode)                          ? "a folder"
                       : S_ISFIFO(st.st_mode)                       ? "a named pipe"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                    : "not a file";
    error = path + ": not a regular file (" + kind + ")";
    return false;
}

bool ReadElfSection(const std::string& path, const std::string& section,
                    std::vector<unsigned char>& bytes, std::string& error) {
    if (!CheckPluginFile(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = uint64_t(in.tellg());
    Elf64_Ehdr eh;
    if (!ReadAt(in, 0, &eh, sizeof eh, fileSize) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
        error = path + " is not a 64-bit little-endian ELF file";
        return false;
    }
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) {
        error = path + " has no usable section table";
        return false;
    }
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(in, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr), fileSize)) {
        error = path + ": section table runs past the end of the file";
        return false;
    }
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    std::vector<char> nameTable(names.sh_size <= fileSize ? names.sh_size : 0);
    if (names.sh_size > fileSize ||
        !ReadAt(in, names.sh_offset, nameTable.data(), nameTable.size(), fileSize)) {
        error = path + ": section names run past the end of the file";
        return false;
    }
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_name >= nameTable.size()) continue;
        const char* name = nameTable.data() + s.sh_name;
        const std::size_t room = nameTable.size() - s.sh_name;
        if (strnlen(name, room) == room || section != name) continue;
        if (s.sh_type == SHT_NOBITS || s.sh_size > (uint64_t(1) << 20)) {
            error = path + ": section " + section + " holds no data";
            return false;
        }
        bytes.resize(s.sh_size);
        if (!ReadAt(in, s.sh_offset, bytes.data(), bytes.size(), fileSize)) {
            error = path + ": section " + section + " runs past the end of the file";
            return false;
        }
        return true;
    }
    error = path + " has no " + section + " section";
    return false;
}

std::string DescribePiPL(const PiPL& list) {
    std::ostringstream out;
    out << "version " << list.version << ", list version " << list.listVersion << ", "
        << list.properties.size() << " properties\n";
    for (const PiPLProperty& p : list.properties) {
        out << FourCCText(p.vendor) << ' ' << FourCCText(p.key) << " id " << p.id << " length "
            << p.data.size() << ':';
        for (unsigned char c : p.data) {
            static const char* hex = "0123456789abcdef";
            out << ' ' << hex[c >> 4] << hex[c & 15];
        }
        out << '\n';
    }
    return out.str();
}

}  // namespace veltane
