// SPDX-License-Identifier: GPL-3.0-or-later
// Veltane: no argument, an image, an image and a parameter file (batch), "--edit IMAGE" or
// "HOME"; "--lang zh|en" anywhere picks the interface language.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QFileInfo>
#include <QStringList>

#include "app/c_veltane_app.h"
#include "app/guarded_application.h"
#include "dialogs/local_path.h"
#include "dialogs/interface_language.h"
#include "engine/library_logs.h"
#include "engine/processor_count.h"
#include "engine/printable_text.h"

int main(int argc, char** argv) {
    veltane::SilenceLibraryLogs();
    veltane::KeepLibraryThreadsOff();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Veltane %s\n", VELTANE_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(veltane::UsageText(), stdout);
        return 0;
    }
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw << veltane::DecodeLocalPath(argv[i]);
    const QString language = veltane::TakeLanguageOption(raw);
    // The unattended run and "HOME" need no screen: without a display they run offscreen.
    const bool noDisplay =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const bool batch = veltane::IsBatchCommandLine(raw);
    const bool windowless = batch || (raw.value(0) == "HOME" && !QFileInfo::exists("HOME"));
    if (noDisplay && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && windowless)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The unattended run needs no screen, fonts or styles: none is loaded, and none can fail it
    // for want of memory while it starts or ends.
    std::unique_ptr<QCoreApplication> core;
    std::unique_ptr<veltane::CGuardedApplication> gui;
    if (batch) {
        core = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        gui = std::make_unique<veltane::CGuardedApplication>(argc, argv);
        // Lets the desktop match the window to its menu entry and icon (Wayland app id).
        QGuiApplication::setDesktopFileName(QStringLiteral(VELTANE_APP_ID));
    }
    // Qt has taken its own options out of argv; the file names keep their bytes.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << veltane::DecodeLocalPath(argv[i]);
    veltane::TakeLanguageOption(arguments);
    if (!language.isEmpty() && !veltane::ParseUiLanguage(language))
        std::fprintf(stderr,
                     "Veltane: unknown language \"%s\" (zh or en); using the usual choice\n",
                     veltane::PrintableText(language.toStdString()).c_str());
    veltane::SetUpUiLanguage(language);
    veltane::CVeltaneApp veltaneApp(arguments);
    if (gui) gui->onOutOfMemory = [&veltaneApp] { veltaneApp.OutOfMemory(); };
    if (!veltaneApp.InitInstance()) return veltaneApp.HomeOpened() ? 0 : 1;
    return veltaneApp.Run();
}
