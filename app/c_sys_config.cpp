// SPDX-License-Identifier: GPL-3.0-or-later
// The program's persistent settings.
#include "app/c_sys_config.h"

#include <algorithm>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "engine/preset_library.h"
#include "resources/resource_ids.h"

namespace veltane {

QSettings* OpenSettingsStore() {
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, "Veltane", "Veltane");
}

QString PresetLibraryPath() {
    // The same rule as the command-line tool and the plug-in.
    return QFile::decodeName(QByteArray::fromStdString(PresetLibraryPath(PresetLibraryUse::ReadWrite)));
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

CSysConfig::CSysConfig() {
    processorCount = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->beginGroup("System Info");
    coreNumber = store->value("core number", -1).toInt();
    if (coreNumber == -1 || coreNumber > processorCount) coreNumber = processorCount;
    extName = store->value("extName", 0).toInt();
    posName = store->value("posName", QString()).toString();
    if (posName.isEmpty()) posName = "_flt";
    store->endGroup();
}

CSysConfig::~CSysConfig() {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->beginGroup("System Info");
    store->setValue("core number", coreNumber);
    store->setValue("extName", extName);
    store->setValue("posName", posName);
    store->endGroup();
    store->sync();
}

}  // namespace veltane
