// SPDX-License-Identifier: GPL-3.0-or-later
// "Open with Veltane": the desktop entry's command opens the photo for editing and stays, while
// the one-shot command line for scripts keeps writing its _rst result and ending.
#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "app/c_main_frame.h"
#include "app/c_veltane_app.h"
#include "app/c_veltane_doc.h"
#include "app_test_main.h"
#include "dialogs/preview_dialog.h"
#include "tests/test_data.h"
#include "store/parameter_file.h"

using namespace veltane;

namespace {

constexpr int kTaskTimeoutMs = 120000;

// The Exec line of the installed desktop entry, split into its words.
QStringList DesktopExec() {
    QFile entry(VELTANE_SOURCE_DIR "/packaging/veltane.desktop.in");
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5)).split(' ', Qt::SkipEmptyParts);
    return {};
}

}  // namespace

class TestEditMode : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_photo;

private slots:
    void initTestCase() {
        const cv::Mat noisy = cv::imread(test::DataPath("samples/chelsea_noisy.png"));
        m_photo = m_dir.filePath("photo.png");
        QVERIFY(cv::imwrite(m_photo.toStdString(), noisy(cv::Rect(100, 60, 96, 64))));
    }

    // The entry's own command, run as the desktop runs it: the window opens with the photo
    // and stays open, and nothing is written beside the photo.
    void desktopEntryOpensThePhotoAndStays() {
        QStringList exec = DesktopExec();
        QCOMPARE(exec.value(0), QString("veltane"));
        QVERIFY2(exec.contains("%f"), qPrintable(exec.join(' ')));
        exec.replaceInStrings("%f", m_photo);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("child-config"));
        env.insert("XDG_DATA_HOME", m_dir.filePath("child-data"));
        p.setProcessEnvironment(env);
        p.start(VELTANE_PROGRAM, exec.mid(1));
        QVERIFY(p.waitForStarted());
        // An opened photo is recorded among the recent files.
        const QString store = m_dir.filePath("child-config/Veltane/Veltane.ini");
        QTRY_VERIFY_WITH_TIMEOUT(
            QSettings(store, QSettings::IniFormat).value("Recent File List/File1").toString() ==
                m_photo,
            kTaskTimeoutMs);
        QVERIFY2(!p.waitForFinished(1000), p.readAllStandardError().constData());
        QVERIFY(!QFile::exists(m_dir.filePath("photo_rst.png")));
        p.terminate();
        QVERIFY(p.waitForFinished());
    }

    void helpNamesTheEditOption() {
        QProcess p;
        p.start(VELTANE_PROGRAM, {"--help"});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().contains("--edit IMAGE"));
    }

    // Both command lines through the real start-up, then a finished denoising: only the
    // one-shot run writes its result and asks to end.
    void onlyTheOneShotRunWritesAndEnds_data() {
        QTest::addColumn<bool>("edit");
        QTest::newRow("--edit photo") << true;
        QTest::newRow("photo (for scripts)") << false;
    }
    void onlyTheOneShotRunWritesAndEnds() {
        QFETCH(bool, edit);
        const QString rst = m_dir.filePath("photo_rst.png");
        QFile::remove(rst);
        CVeltaneApp app(edit ? QStringList{"--edit", m_photo} : QStringList{m_photo});
        QVERIFY(app.InitInstance());
        CVeltaneDoc* doc = app.Document();
        QCOMPARE(doc->pathName, m_photo);
        QCOMPARE(doc->state, DocState::Ready);
        QCOMPARE(app.EditMode(), edit);
        QVERIFY(app.Frame()->isVisible());
        QSignalSpy ending(doc, &CVeltaneDoc::closeRequested);
        QVERIFY(ReadParameterFile(doc->profile,
                                  test::DataPath("vectors/estimate/chelsea_noisy.params.txt")));
        doc->DenoiseFull();
        // The one-shot run goes on from Done to its end within one wait.
        QTRY_VERIFY_WITH_TIMEOUT(doc->state == DocState::Done || !ending.isEmpty(), kTaskTimeoutMs);
        QCoreApplication::processEvents();
        QCOMPARE(QFile::exists(rst), !edit);
        QCOMPARE(ending.count(), edit ? 0 : 1);
        QCOMPARE(app.Frame()->isVisible(), edit);
        // Editing goes on: the result is the user's to save, and closing asks about it.
        if (edit) QVERIFY(doc->HasUnsavedWork());
    }
};

VELTANE_APP_TEST_MAIN(TestEditMode)
#include "test_edit_mode.moc"
