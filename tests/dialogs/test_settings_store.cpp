// SPDX-License-Identifier: GPL-3.0-or-later
// Where the settings store lives: only an absolute XDG_CONFIG_HOME moves it from ~/.config.
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "dialogs/settings_store.h"

using namespace veltane;

class TestSettingsStore : public QObject {
    Q_OBJECT

private slots:
    void relativeConfigHomeIsIgnored_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("absolute");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("relative/dir") << "relative/dir" << false;
        QTest::newRow("./x") << "./x" << false;
        QTest::newRow("absolute") << "abs/dir" << true;  // made absolute under the test's folder
    }
    void relativeConfigHomeIsIgnored() {
        QFETCH(QString, value);
        QFETCH(bool, absolute);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("here"));
        if (absolute) value = dir.filePath(value);
        // A child per row: Qt keeps the first store path it computes for the whole process.
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            qputenv("HOME", QFile::encodeName(dir.filePath("home")));
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(value));
            QDir::setCurrent(dir.filePath("here"));
            std::unique_ptr<QSettings> store(OpenSettingsStore());
            store->setValue("Test/key", 1);
            store->sync();
            const QByteArray file = QFile::encodeName(store->fileName());
            const bool sent = ::write(pipeFds[1], file.constData(), file.size()) == file.size();
            ::_exit(sent ? 0 : 1);
        }
        ::close(pipeFds[1]);
        QByteArray file;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            file.append(buffer, n);
        ::close(pipeFds[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const QString base = absolute ? value : dir.filePath("home/.config");
        QCOMPARE(QFile::decodeName(file), base + "/Veltane/Veltane.ini");
        QVERIFY(QFile::exists(base + "/Veltane/Veltane.ini"));
        QVERIFY(QDir(dir.filePath("here")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
