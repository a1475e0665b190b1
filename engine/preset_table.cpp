// SPDX-License-Identifier: GPL-3.0-or-later
// Built-in presets, the preset file and the code page conversions of preset names.
#include "engine/preset_table.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

#include "engine/settings_table.h"

namespace veltane {

namespace {

constexpr int kLineBuffer = kMaxPresetNameBytes + 1;

struct BuiltInPreset {
    const char* name;     // GB18030 (= code page 936) bytes
    const char* english;  // what the English program shows
    int values[7];
};

// Names as GB18030 bytes, so they write out exactly as a code page 936 file holds them.
constexpr BuiltInPreset kBuiltIns[kBuiltInPresets] = {
    {"\xc4\xac\xc8\xcf", "Default", {80, 100, 30, 30, 30, 30, 0}},                       // 默认
    {"\xd2\xb9\xbe\xb0\xbd\xb5\xd4\xeb", "Night Scene", {70, 100, 30, 50, 30, 45, 20}},  // 夜景降噪
    {"\xd2\xb9\xbe\xb0\xcd\xea\xc8\xab\xbd\xb5\xd4\xeb",
     "Night Scene, Full",
     {100, 100, 30, 50, 30, 45, 20}},  // 夜景完全降噪
    {"\xbd\xcf\xc7\xbf\xd4\xeb\xb5\xe3", "Strong Noise", {70, 90, 45, 30, 30, 50, 0}},  // 较强噪点
    {"\xbd\xcf\xc7\xbf\xc9\xab\xb6\xc8\xd4\xeb\xb5\xe3",
     "Strong Color Noise",
     {70, 100, 45, 30, 30, 50, 0}},  // 较强色度噪点
    {"\xbd\xcf\xc8\xf5\xd4\xeb\xb5\xe3", "Light Noise", {70, 100, 25, 30, 30, 30, 0}},  // 较弱噪点
    {"\xcd\xea\xc8\xab\xbd\xb5\xd4\xeb(\xc6\xbd\xbb\xac\xd0\xa7\xb9\xfb)",
     "Full (Smooth)",
     {100, 100, 45, 40, 30, 80, 20}},  // 完全降噪(平滑效果)
    {"\xcd\xea\xc8\xab\xbd\xb5\xd4\xeb(\xbd\xcf\xc7\xbf\xc9\xab\xb6\xc8\xd4\xeb\xb5\xe3)",
     "Full (Strong Color Noise)",
     {100, 100, 45, 30, 30, 60, 0}},  // 完全降噪(较强色度噪点)
    {"\xcd\xea\xc8\xab\xbd\xb5\xd4\xeb(\xbd\xcf\xc8\xf5\xd4\xeb\xb5\xe3)",
     "Full (Light Noise)",
     {100, 100, 25, 30, 30, 30, 0}},  // 完全降噪(较弱噪点)
};

// The settings table states each default; it is the "Default" preset's value.
static_assert([] {
    for (int k = 0; k < kSettingCount; ++k)
        if (kSettingsTable[k].defaultValue != kBuiltIns[0].values[k]) return false;
    return true;
}());

// English names match in any case and with any spacing: "night scene,full".
std::string FoldedEnglish(const std::string& name) {
    std::string folded;
    for (char c : name) {
        if (c == ' ' || c == '\t') continue;
        folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folded;
}

// The built-in whose stored name `storedName` is; -1 for a name of the user's.
int BuiltInIndex(const std::string& storedName) {
    for (int b = 0; b < kBuiltInPresets; ++b)
        if (storedName == kBuiltIns[b].name) return b;
    return -1;
}

// Read side of a text-mode stream: CR LF arrives as LF, so a CR before a line feed
// never becomes part of a name, while a lone CR stays as it is.
ssize_t ReadTextMode(void* cookie, char* buf, size_t size) {
    auto* in = static_cast<std::FILE*>(cookie);
    size_t n = 0;
    while (n < size) {
        int c = std::getc(in);
        if (c == EOF) break;
        if (c == '\r') {
            int next = std::getc(in);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, in);
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (n == 0 && std::ferror(in)) return -1;
    return static_cast<ssize_t>(n);
}

int CloseTextMode(void* cookie) { return std::fclose(static_cast<std::FILE*>(cookie)); }

// Text-mode stream over the raw stream `raw` (closed with it).
std::FILE* OpenTextMode(std::FILE* raw) {
    if (!raw) return nullptr;
    cookie_io_functions_t io{};
    io.read = ReadTextMode;
    io.close = CloseTextMode;
    std::FILE* f = fopencookie(raw, "r", io);
    if (!f) std::fclose(raw);
    return f;
}

void DiscardRestOfLine(std::FILE* f) {
    char rest[kLineBuffer];
    // At the end of the file there is nothing to discard; a (void) cast does not quiet fortify.
    if (!std::fgets(rest, sizeof rest, f)) return;
}

// iconv over the whole text; bytes the source code set cannot hold become `replacement`.
std::string Convert(const char* to, const char* from, const std::string& text,
                    const std::string& replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buf[256];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or a truncated sequence at the end: skip one byte and carry on.
        out += replacement;
        ++in;
        --inLeft;
    }
    char* o = buf;
    size_t oLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    iconv_close(cd);
    return out;
}

}  // namespace

void PresetTable::LoadBuiltIns() {
    for (auto& slot : presetValues)
        for (int& v : slot) v = 0;
    presetNames.clear();
    for (int i = 0; i < kBuiltInPresets; ++i) {
        for (int k = 0; k < 7; ++k) presetValues[i][k] = kBuiltIns[i].values[k];
        presetNames.emplace_back(kBuiltIns[i].name);
    }
    presetCount = kBuiltInPresets;
}

void PresetTable::ReadPresetText(const std::string& bytes) {
    presetCount = 0;
    presetNames.clear();
    if (bytes.empty()) return;
    std::FILE* f = OpenTextMode(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
    if (!f) return;
    // Slots are not cleared: integers a short file lacks keep what the slot held.
    char line[kLineBuffer];
    for (int slot = 0; slot < kMaxPresets; ++slot) {
        if (!std::fgets(line, sizeof line, f)) break;
        std::string name(line);
        if (auto lf = name.find('\n'); lf != std::string::npos) name.resize(lf);
        presetNames.push_back(std::move(name));
        for (int& v : presetValues[slot]) {
            int read;
            if (std::fscanf(f, "%d", &read) == 1) v = read;
        }
        DiscardRestOfLine(f);
        ++presetCount;
    }
    std::fclose(f);
}

std::string PresetTable::FileText() const {
    std::string out;
    const int count = presetCount < 0 ? 0 : (presetCount > kMaxPresets ? kMaxPresets : presetCount);
    for (int i = 0; i < count; ++i) {
        // "%s" semantics: a name ends at its first NUL byte.
        if (static_cast<size_t>(i) < presetNames.size()) out += presetNames[i].c_str();
        out += "\r\n";
        for (int v : presetValues[i]) {
            out += std::to_string(v);
            out += ' ';
        }
        out += "\r\n";
    }
    return out;
}

bool PresetTable::AddPreset(const std::string& name, const int* values, int count) {
    if (presetCount >= kMaxPresets || presetCount < 0) return false;
    for (int i = 0; i < count && i < kPresetInts; ++i) presetValues[presetCount][i] = values[i];
    // A line break, a NUL or more than 499 bytes would not read back as one name, and
    // would shift every preset after it in the library.
    presetNames.resize(presetCount);
    presetNames.push_back(ClampPresetName(name));
    ++presetCount;
    return true;
}

void PresetTable::DeletePreset(int index) {
    if (index < 0 || index >= presetCount) return;
    --presetCount;
    for (int s = index; s < kPresetSlots - 1; ++s)
        for (int k = 0; k < kPresetInts; ++k) presetValues[s][k] = presetValues[s + 1][k];
    if (static_cast<size_t>(index) < presetNames.size())
        presetNames.erase(presetNames.begin() + index);
}

std::string ClampPresetName(const std::string& name) {
    const size_t end = std::min(name.find_first_of(std::string("\r\n\0", 3)), name.size());
    size_t keep = 0;
    for (size_t i = 0; i < end;) {
        const auto b = static_cast<unsigned char>(name[i]);
        size_t len = 1;
        if (b >= 0x81 && b <= 0xfe && i + 1 < end) {
            const auto b2 = static_cast<unsigned char>(name[i + 1]);
            len = (b2 >= 0x30 && b2 <= 0x39) ? 4 : 2;
        }
        if (i + len > end || i + len > static_cast<size_t>(kMaxPresetNameBytes)) break;
        i += len;
        keep = i;
    }
    return name.substr(0, keep);
}

std::string PresetTable::PresetDisplayName(int index, bool english) const {
    if (index < 0 || static_cast<size_t>(index) >= presetNames.size()) return {};
    const std::string& stored = presetNames[index];
    const int builtIn = BuiltInIndex(stored);
    return english && builtIn >= 0 ? kBuiltIns[builtIn].english : PresetNameToUtf8(stored);
}

int PresetTable::FindPresetByName(const std::string& utf8Name) const {
    const int count = std::min(presetCount, static_cast<int>(presetNames.size()));
    if (utf8Name.empty()) return -1;
    for (int i = 0; i < count; ++i)
        if (PresetNameToUtf8(presetNames[i]) == utf8Name) return i;
    const std::string wanted = FoldedEnglish(utf8Name);
    for (int i = 0; i < count; ++i)
        if (const int b = BuiltInIndex(presetNames[i]);
            b >= 0 && FoldedEnglish(kBuiltIns[b].english) == wanted)
            return i;
    return -1;
}

std::string PresetNameToUtf8(const std::string& gbk) {
    return Convert("UTF-8", "GB18030", gbk, "\xef\xbf\xbd");
}

std::string Utf8ToPresetName(const std::string& utf8) {
    return Convert("GB18030", "UTF-8", utf8, "?");
}

}  // namespace veltane
