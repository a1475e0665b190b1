// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user settings store and the link addresses kept in it.
#include "dialogs/settings_store.h"

#include <memory>

#include <QSettings>

#include "resources/resource_ids.h"

namespace veltane {

QSettings* OpenSettingsStore() {
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, "Veltane", "Veltane");
}

QString LinkAddress(int linkId) {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->beginGroup("Links");
    switch (linkId) {
        case ID_SYSLINK1:
            return store->value("home", "https://veltane.example.org/").toString();
        case ID_SYSLINK2:
            return store->value("help", "https://veltane.example.org/help").toString();
        case ID_SYSLINK3:
            return store->value("mail", "mailto:support@veltane.example.org").toString();
        default:
            return {};
    }
}

}  // namespace veltane
