// SPDX-License-Identifier: GPL-3.0-or-later
// A Qt Test main whose settings store and data directory are private to the run, and whose
// interface is Chinese whatever the machine's locale.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include "dialogs/interface_language.h"

#define VELTANE_APP_TEST_MAIN(TestClass)                              \
    int main(int argc, char** argv) {                                 \
        QTemporaryDir home;                                           \
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8()); \
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());     \
        QApplication app(argc, argv);                                 \
        QCoreApplication::setOrganizationName("Veltane");             \
        QCoreApplication::setApplicationName("Veltane");              \
        veltane::InstallUiLanguage(veltane::UiLanguage::Chinese);     \
        TestClass test;                                               \
        return QTest::qExec(&test, argc, argv);                       \
    }
