// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/locale_language.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace veltane {
namespace {

// Only ASCII letters are lowered, so the result does not hang on the C library's current locale.
// Blanks are dropped wherever they stand: " zh_CN" becomes "zh_cn".
std::string Lower(std::string_view text) {
    std::string lower;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower;
}

// The prefix has to end at the end of the name or at a separator; otherwise "zha" would count as
// "zh".
bool NamesLanguage(const std::string& name, std::string_view language) {
    if (name.rfind(language, 0) != 0) return false;
    if (name.size() == language.size()) return true;
    const char next = name[language.size()];
    return next == '_' || next == '-' || next == '.' || next == '@';
}

// "zh", "zh_CN.UTF-8", "zh-Hant": true; "en...": false; anything else no answer.
std::optional<bool> ChineseName(std::string_view name) {
    const std::string n = Lower(name);
    if (NamesLanguage(n, "zh")) return true;
    if (NamesLanguage(n, "en")) return false;
    return std::nullopt;
}

// Tests the raw value, case included, unlike the language names.
bool IsCLocale(const std::string& name) {
    return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0 ||
           name.rfind("C@", 0) == 0;
}

}  // namespace

bool LocaleAsksForChinese(const EnvironmentReader& environment) {
    std::string messages;
    // An empty variable counts as unset and lets the next one decide.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = environment(name);
        if (!messages.empty()) break;
    }
    // Has to come before LANGUAGE is read: with LANG=C, LANGUAGE=zh still gives false.
    if (IsCLocale(messages)) return false;
    // A list of preferences: the first of the two languages in it decides.
    const std::string list = environment("LANGUAGE");
    std::size_t start = 0;
    while (start <= list.size()) {
        // On the last entry find returns npos; the clamp then makes the next start size + 1, which
        // ends the loop. "fr:zh:en" passes over "fr" and returns at "zh".
        const std::size_t colon = std::min(list.find(':', start), list.size());
        if (auto chinese = ChineseName(std::string_view(list).substr(start, colon - start)))
            return *chinese;
        start = colon + 1;
    }
    return ChineseName(messages).value_or(false);
}

bool LocaleAsksForChinese() {
    return LocaleAsksForChinese([](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    });
}

}  // namespace veltane
