// SPDX-License-Identifier: GPL-3.0-or-later
// The program's persistent settings.
#include "app/c_sys_config.h"

#include <algorithm>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "dialogs/local_path.h"
#include "store/preset_library.h"
#include "engine/processor_count.h"
#include "pipeline/run_settings.h"

namespace veltane {

QString PresetLibraryPath() {
    // The same rule as the command-line tool and the plug-in.
    return DecodeLocalPath(
        QByteArray::fromStdString(PresetLibraryPath(PresetLibraryUse::ReadWrite)));
}

CSysConfig::CSysConfig() {
    processorCount = SystemProcessorCount();
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->beginGroup("System Info");
    coreNumber = store->value("core number", -1).toInt();
    if (coreNumber == -1 || coreNumber > processorCount) coreNumber = processorCount;
    extName = store->value("extName", 0).toInt();
    posName = store->value("posName", QString()).toString();
    if (posName.isEmpty()) posName = kSaveDialogTag;
    bool number = false;
    undoMemoryMB = store->value("undoMemoryMB", 1024).toInt(&number);
    if (!number || undoMemoryMB < 0) undoMemoryMB = 1024;
    store->endGroup();
}

CSysConfig::~CSysConfig() {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->beginGroup("System Info");
    store->setValue("core number", coreNumber);
    store->setValue("extName", extName);
    store->setValue("posName", posName);
    // Written even when unchanged, so the settings file names the budget it can change.
    store->setValue("undoMemoryMB", undoMemoryMB);
    store->endGroup();
    store->sync();
}

}  // namespace veltane
