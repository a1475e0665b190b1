// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user settings store and the link addresses kept in it.
#include "dialogs/settings_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDesktopServices>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>

#include "dialogs/local_path.h"
#include "store/user_folders.h"
#include "resources/resource_ids.h"

#ifndef VELTANE_MANUAL_DIR
#define VELTANE_MANUAL_DIR "/usr/share/doc/veltane/manual"
#endif
#ifndef VELTANE_SOURCE_MANUAL_DIR
#define VELTANE_SOURCE_MANUAL_DIR ""
#endif

namespace veltane {

namespace {

// What the store's file is when it is not a regular file (or missing): QSettings would block
// for good reading a FIFO, and would replace a device it reaches through a symbolic link.
const char* OddKind(const QString& path) {
    struct stat st {};
    if (::stat(EncodeLocalPath(path).c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
    return S_ISDIR(st.st_mode)    ? "a folder"
           : S_ISFIFO(st.st_mode) ? "a named pipe"
           : S_ISSOCK(st.st_mode) ? "a socket"
                                  : "a device";
}

}  // namespace

QSettings* OpenSettingsStore() {
    // Our own reading of the XDG rules: Qt would take a relative XDG_CONFIG_HOME as it stands.
    QString folder = DecodeLocalPath(QByteArray::fromStdString(UserConfigHome()));
    if (folder.isEmpty()) folder = QDir::homePath() + "/.config";
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    // The program's file and the organisation's, which QSettings reads as its fallback.
    for (const QString& path : {folder + "/Veltane/Veltane.ini", folder + "/Veltane.ini"}) {
        const char* kind = OddKind(path);
        if (kind == nullptr) continue;
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr,
                         "Veltane: the settings store %s is not a regular file (%s); the defaults "
                         "are used and it is left as it is\n",
                         EncodeLocalPath(path).c_str(), kind);
        });
        return new QSettings(QString(), QSettings::IniFormat);  // reads nothing, writes nowhere
    }
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, "Veltane", "Veltane");
}

Stages StoredStages() {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->beginGroup("Stages");
    return {store->value("guidedChroma", false).toBool(), store->value("darkBias", false).toBool()};
}

void StoreStages(const Stages& stages) {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->beginGroup("Stages");
    store->setValue("guidedChroma", stages.guidedChroma);
    store->setValue("darkBias", stages.darkBias);
}

QString LocalManualPath() {
    // The page's file name is translated with the interface: English is index.html.
    const QString page = QCoreApplication::translate("veltane::Manual", "index.zh.html",
                                                     "file name of the manual in this language");
    for (const char* folder : {VELTANE_MANUAL_DIR, VELTANE_SOURCE_MANUAL_DIR}) {
        const QString path = DecodeLocalPath(folder) + u'/' + page;
        if (QFileInfo(path).isFile()) return path;
    }
    return {};
}

void OpenLink(const QString& address, bool manual, QWidget* parent) {
    const QUrl url(address);
    if (!address.isEmpty() && QDesktopServices::openUrl(url)) return;
    // The program's frame first said these; their translations stay under its name.
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("veltane::CMainFrame", text);
    };
    const QString where = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : address;
    QString text;
    if (address.isEmpty())
        text = tr(QT_TRANSLATE_NOOP("veltane::CMainFrame", "没有为此链接设置地址。"));
    else if (manual && url.isLocalFile())
        text = tr(QT_TRANSLATE_NOOP("veltane::CMainFrame",
                                    "没有可以打开使用手册的程序。\n使用手册位于：%1"))
                   .arg(where);
    else
        text = tr(QT_TRANSLATE_NOOP("veltane::CMainFrame", "没有可以打开 %1 的程序。")).arg(where);
    QMessageBox box(QMessageBox::Information, QStringLiteral("Veltane"), text, QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("linkNotOpened"));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

QString LinkAddress(int linkId) {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->beginGroup("Links");
    switch (linkId) {
        case ID_SYSLINK1:
            return store->value("home").toString();
        case ID_SYSLINK2: {
            // Offline first: the manual travels with the program.
            const QString manual = LocalManualPath();
            return store
                ->value("help",
                        manual.isEmpty() ? QString() : QUrl::fromLocalFile(manual).toString())
                .toString();
        }
        case ID_SYSLINK3:
            return store->value("mail").toString();
        default:
            return {};
    }
}

}  // namespace veltane
