// SPDX-License-Identifier: GPL-3.0-or-later
// The program run as a script would run it: image + parameter file, no display.
#include <algorithm>
#include <thread>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "app_test_main.h"
#include "engine/noise_params.h"
#include "engine/whole_image_filter.h"
#include "tests/test_data.h"

using namespace veltane;

namespace {



struct Run {
    int exitCode = -1;
    bool finished = false;
};

// No display and no platform chosen: the program has to find its own way to run.
Run RunProgram(const QString& workDir, const QStringList& arguments) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_CONFIG_HOME", QDir(workDir).filePath("config"));
    env.insert("XDG_DATA_HOME", QDir(workDir).filePath("data"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    p.start(VELTANE_PROGRAM, arguments);
    Run r;
    r.finished = p.waitForFinished(300000);
    if (!r.finished) p.kill();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

cv::Mat EngineResult(const cv::Mat& source, const QString& params, int threads) {
    NoiseParams block;
    if (!params.isEmpty()) block.ReadParameterFile(params.toStdString());
    CWholeImageFilter owner;
    owner.threadCount = threads;
    owner.FilterWholeImage(source, &block);
    while (owner.OverallProgress() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cv::Mat result = owner.destination.clone();
    owner.StopAll();
    return result;
}

}  // namespace

class TestBatch : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    cv::Mat m_photo;
    QString m_params;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_photo = cv::imread(test::DataPath("samples/chelsea_noisy.png"));
        QVERIFY(!m_photo.empty());
        m_params = QString::fromStdString(test::DataPath("vectors/estimate/chelsea_noisy.params.txt"));
        QVERIFY(QFile::copy(m_params, m_dir.filePath("params.txt")));
        QVERIFY(cv::imwrite(m_dir.filePath("photo.png").toStdString(), m_photo));
    }

    void writesTheEngineResultAndExitsZero() {
        const Run r = RunProgram(m_dir.path(), {"photo.png", "params.txt"});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        const cv::Mat written = cv::imread(m_dir.filePath("photo_rst.png").toStdString());
        QVERIFY(!written.empty());
        const int threads = std::min<int>(kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()));
        const cv::Mat expected = EngineResult(m_photo, m_params, threads);
        QCOMPARE(written.size(), expected.size());
        QCOMPARE(cv::norm(written, expected, cv::NORM_INF), 0.0);
        // The run ended the normal way: its settings reached the store.
        QVERIFY(QFile::exists(m_dir.filePath("config/Veltane/Veltane.ini")));
    }

    void missingParameterFileFiltersWithTheResetBlock() {
        QVERIFY(cv::imwrite(m_dir.filePath("second.png").toStdString(), m_photo(cv::Rect(0, 0, 200, 120))));
        const Run r = RunProgram(m_dir.path(), {"second.png", "no-such-params.txt", "third", "fourth"});
        QCOMPARE(r.exitCode, 0);
        const cv::Mat written = cv::imread(m_dir.filePath("second_rst.png").toStdString());
        QVERIFY(!written.empty());
        QCOMPARE(cv::norm(written, EngineResult(m_photo(cv::Rect(0, 0, 200, 120)), {}, 1), cv::NORM_INF), 0.0);
    }

    void failuresExitNonZeroAndWriteNothing_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("unwritten");
        QTest::newRow("missing image") << "missing.png" << "missing_rst.png";
        // The last "." is in the directory: the output directory does not exist.
        QTest::newRow("dot in directory") << "shots.2012/photo" << "shots_rst.2012/photo";
        QTest::newRow("not an image") << "params.txt" << "params_rst.txt";
    }
    void failuresExitNonZeroAndWriteNothing() {
        QFETCH(QString, image);
        QFETCH(QString, unwritten);
        QDir(m_dir.path()).mkpath("shots.2012");
        QVERIFY(cv::imwrite(m_dir.filePath("shots.2012/photo.png").toStdString(), m_photo(cv::Rect(0, 0, 64, 64))));
        QFile::rename(m_dir.filePath("shots.2012/photo.png"), m_dir.filePath("shots.2012/photo"));
        const Run r = RunProgram(m_dir.path(), {image, "params.txt"});
        QVERIFY(r.finished);
        QVERIFY(r.exitCode != 0);
        QVERIFY(!QFile::exists(m_dir.filePath(unwritten)));
    }
};

VELTANE_APP_TEST_MAIN(TestBatch)
#include "test_batch.moc"
