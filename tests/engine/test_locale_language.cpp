// SPDX-License-Identifier: GPL-3.0-or-later
// Which language the locale asks for: English unless it asks for Chinese.
#include "engine/locale_language.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace veltane {
namespace {

// The variables that count as set for one row. A variable left out of the map is unset, which the
// lookup passed in below reports as an empty string.
struct Case {
    std::map<std::string, std::string> environment;
    bool chinese;
};

TEST(LocaleLanguage, EnglishUnlessTheLocaleAsksForChinese) {
    // The rows fix the precedence: LC_ALL beats LANG, and so does LC_MESSAGES. LANGUAGE is a list
    // read from the left, so fr:zh_CN:en gives Chinese because zh_CN comes before en, while
    // en_US:zh gives English.
    const Case cases[] = {
        {{}, false},
        {{{"LANG", "C"}}, false},
        {{{"LANG", "POSIX"}}, false},
        {{{"LC_ALL", "C.UTF-8"}}, false},
        {{{"LANG", "de_DE.UTF-8"}}, false},
        {{{"LANG", "en_GB.UTF-8"}}, false},
        {{{"LANG", "zh_CN.UTF-8"}}, true},
        {{{"LANG", "zh_TW.UTF-8"}}, true},
        {{{"LC_ALL", "C"}, {"LANG", "zh_CN.UTF-8"}}, false},
        {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, true},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:zh_CN:en"}}, true},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "en_US:zh"}}, false},
        // C ignores LANGUAGE, as gettext does.
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "zh_CN"}}, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& [k, v] : c.environment) shown += k + "=" + v + " ";
        // The lookup reads the row's map instead of the process environment, so the locale of the
        // machine running the test has no influence.
        EXPECT_EQ(LocaleAsksForChinese([&](const char* name) {
                      const auto it = c.environment.find(name);
                      return it == c.environment.end() ? std::string() : it->second;
                  }),
                  c.chinese)
            << shown;
    }
}

}  // namespace
}  // namespace veltane
