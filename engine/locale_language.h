// SPDX-License-Identifier: GPL-3.0-or-later
// Which of Veltane's two languages the environment's locale asks for: one rule for the program,
// the plug-in and the command-line tool.
#pragma once

#include <functional>
#include <string>

namespace veltane {

// Reads an environment variable; empty when unset.
using EnvironmentReader = std::function<std::string(const char*)>;

// True when the locale asks for Chinese: the messages locale (LC_ALL, else LC_MESSAGES, else
// LANG) is not C/POSIX and either the first of "zh"/"en" in LANGUAGE's list is Chinese or, with
// neither there, the messages locale itself is. C, POSIX, C.UTF-8 and an unset locale give
// English, as does any other language.
bool LocaleAsksForChinese(const EnvironmentReader& environment);

// The same for this process's environment.
bool LocaleAsksForChinese();

}  // namespace veltane
