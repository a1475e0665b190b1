// SPDX-License-Identifier: GPL-3.0-or-later
// The interface language: which one, and the translators that make the windows speak it.
#pragma once

#include <optional>

#include <QString>

namespace veltane {

// Chinese is the language of the source texts; English comes from the embedded translation.
enum class UiLanguage { Chinese, English };

// "zh" or "en" (any case); anything else is no choice.
std::optional<UiLanguage> ParseUiLanguage(const QString& name);

// The command line's choice, else the settings' "System Info"/"language", else the locale's
// (LocaleAsksForChinese: English unless it asks for Chinese, so C and POSIX give English).
UiLanguage ChooseUiLanguage(const QString& commandLineChoice = {});

// Replaces the translators this function installed before with those of `language`: ours for
// English, Qt's own Chinese one for Chinese (so file dialogs and standard buttons match).
void InstallUiLanguage(UiLanguage language);

// Chooses and installs; the program and the plug-in call this once their application exists.
UiLanguage SetUpUiLanguage(const QString& commandLineChoice = {});

}  // namespace veltane
