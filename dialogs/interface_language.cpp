// SPDX-License-Identifier: GPL-3.0-or-later
// The interface language and its translators.
#include "dialogs/interface_language.h"

#include <memory>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

#include "dialogs/settings_store.h"
#include "engine/locale_language.h"

namespace veltane {

namespace {

// Picks the interface language and installs the matching translator. The choice falls through
// three sources: the command line, the stored setting, then the system locale. One translator is
// held between calls, so a later install replaces the earlier one.
constexpr const char* kLanguageKey = "System Info/language";

// The translators of the last call; the application only borrows them.
std::unique_ptr<QTranslator>& InstalledTranslator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

// Ignores case and outer spaces, so " EN " gives English; "en_US" matches neither code and gives
// nothing, which sends ChooseUiLanguage to its next source.
std::optional<UiLanguage> ParseUiLanguage(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == "zh") return UiLanguage::Chinese;
    if (n == "en") return UiLanguage::English;
    return std::nullopt;
}

UiLanguage ChooseUiLanguage(const QString& commandLineChoice) {
    if (auto chosen = ParseUiLanguage(commandLineChoice)) return *chosen;
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    // A missing or unrecognised stored value parses to nothing and leaves the decision to the
    // locale.
    if (auto stored = ParseUiLanguage(store->value(kLanguageKey).toString())) return *stored;
    return LocaleAsksForChinese() ? UiLanguage::Chinese : UiLanguage::English;
}

void InstallUiLanguage(UiLanguage language) {
    std::unique_ptr<QTranslator>& installed = InstalledTranslator();
    // The application holds a bare pointer, so the old translator is withdrawn before the
    // assignment below destroys it.
    if (installed) QCoreApplication::removeTranslator(installed.get());
    installed = std::make_unique<QTranslator>();
    bool loaded = false;
    if (language == UiLanguage::English) {
        loaded = installed->load(QStringLiteral(":/i18n/veltane_en.qm"));
    } else {
        // Chinese loads only Qt's own texts, from Qt's translations directory; the English file is
        // an embedded resource.
        loaded = installed->load(QStringLiteral("qtbase_zh_CN"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    }
    // A missing Qt translation only leaves Qt's own buttons in English.
    if (loaded)
        QCoreApplication::installTranslator(installed.get());
    else
        installed.reset();
}

UiLanguage SetUpUiLanguage(const QString& commandLineChoice) {
    const UiLanguage language = ChooseUiLanguage(commandLineChoice);
    InstallUiLanguage(language);
    return language;
}

}  // namespace veltane
