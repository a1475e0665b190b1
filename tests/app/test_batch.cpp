// SPDX-License-Identifier: GPL-3.0-or-later
// The program run as a script would run it: image + parameter file, no display.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "app_test_main.h"
#include "engine/noise_params.h"
#include "engine/processor_count.h"
#include "engine/whole_image_filter.h"
#include "imageio/image_file.h"
#include "imageio/image_formats.h"
#include "planes_fixture.h"
#include "tests/test_data.h"
#include "store/parameter_file.h"

using namespace veltane;

namespace {

QByteArray Head(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.read(4) : QByteArray();
}

struct Run {
    int exitCode = -1;
    bool finished = false;
    QByteArray err;
};

// No display and no platform chosen: the program has to find its own way to run. A shell
// command (`viaShell`) can hand the program names that are not UTF-8, as "$VELTANE".
Run RunProgram(const QString& workDir, const QStringList& arguments, const QString& viaShell = {},
               int limitMb = 0) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_CONFIG_HOME", QDir(workDir).filePath("config"));
    env.insert("XDG_DATA_HOME", QDir(workDir).filePath("data"));
    // System messages (strerror) in English whatever locales the machine has: LC_ALL alone
    // would still let LANGUAGE pick a translation.
    env.insert("LC_ALL", "C.UTF-8");
    env.remove("LANGUAGE");
    env.insert("VELTANE", VELTANE_PROGRAM);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    if (limitMb > 0)
        p.start("/bin/sh",
                QStringList{"-c",
                            QString("ulimit -v %1 && exec \"$VELTANE\" \"$@\"").arg(limitMb * 1024),
                            "sh"} +
                    arguments);
    else if (viaShell.isEmpty())
        p.start(VELTANE_PROGRAM, arguments);
    else
        p.start("/bin/sh", {"-c", viaShell});
    Run r;
    r.finished = p.waitForFinished(300000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError();
    return r;
}

cv::Mat EngineResult(const cv::Mat& source, const QString& params, int threads) {
    NoiseParams block;
    if (!params.isEmpty()) ReadParameterFile(block, params.toStdString());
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
        m_params =
            QString::fromStdString(test::DataPath("vectors/estimate/chelsea_noisy.params.txt"));
        QVERIFY(QFile::copy(m_params, m_dir.filePath("params.txt")));
        QVERIFY(cv::imwrite(m_dir.filePath("photo.png").toStdString(), m_photo));
    }

    // Names that are not UTF-8 are beyond QDir's removal: the folder goes by its bytes.
    void cleanupTestCase() {
        std::error_code ec;
        std::filesystem::remove_all(QFile::encodeName(m_dir.path()).toStdString(), ec);
    }

    void writesTheEngineResultAndExitsZero() {
        const Run r = RunProgram(m_dir.path(), {"photo.png", "params.txt"});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        const cv::Mat written = cv::imread(m_dir.filePath("photo_rst.png").toStdString());
        QVERIFY(!written.empty());
        const int threads = std::min<int>(kMaxWorkers, SystemProcessorCount());
        const cv::Mat expected = EngineResult(m_photo, m_params, threads);
        QCOMPARE(written.size(), expected.size());
        QCOMPARE(cv::norm(written, expected, cv::NORM_INF), 0.0);
        // The run ended the normal way: its settings reached the store.
        QVERIFY(QFile::exists(m_dir.filePath("config/Veltane/Veltane.ini")));
    }

    // Without a window the status bar is not there to say what the load left out: it is said
    // on the error stream, and the run goes on.
    void whatTheLoadLeftOutIsSaid() {
        const cv::Mat page = m_photo(cv::Rect(0, 0, 64, 48));
        QVERIFY(cv::imwritemulti(m_dir.filePath("pages.tif").toStdString(),
                                 std::vector<cv::Mat>{page, page}));
        const Run r = RunProgram(m_dir.path(), {"pages.tif", "params.txt"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.contains("Veltane: pages.tif: only the first of the 2 pages"),
                 r.err.constData());
        QVERIFY(QFile::exists(m_dir.filePath("pages_rst.tif")));
    }

    void missingParameterFileFiltersWithTheResetBlock() {
        QVERIFY(cv::imwrite(m_dir.filePath("second.png").toStdString(),
                            m_photo(cv::Rect(0, 0, 200, 120))));
        const Run r =
            RunProgram(m_dir.path(), {"second.png", "no-such-params.txt", "third", "fourth"});
        QCOMPARE(r.exitCode, 0);
        const cv::Mat written = cv::imread(m_dir.filePath("second_rst.png").toStdString());
        QVERIFY(!written.empty());
        QCOMPARE(
            cv::norm(written, EngineResult(m_photo(cv::Rect(0, 0, 200, 120)), {}, 1), cv::NORM_INF),
            0.0);
    }

    // Every failure is one line on stderr: the file, then the reason.
    void failuresExitNonZeroAndSayWhy_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("unwritten");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing image") << "missing.png"
                                       << "missing_rst.png"
                                       << "missing.png: cannot open: No such file or directory";
        QTest::newRow("not an image") << "params.txt"
                                      << "params_rst.txt"
                                      << "params.txt: not an image file, or a format not supported";
        QTest::newRow("folder") << "folder.png"
                                << "folder_rst.png"
                                << "folder.png: not a regular file (a folder)";
        // A pipe nobody writes to: the program must not wait on it.
        QTest::newRow("pipe") << "pipe.png"
                              << "pipe_rst.png"
                              << "pipe.png: not a regular file (a named pipe)";
        QTest::newRow("no encoder")
            << "photo.xyz"
            << "photo_rst.xyz"
            << "photo_rst.xyz: cannot write the result: no encoder for \".xyz\" (Veltane writes " +
                   QString::fromStdString(SuffixList(true)) + ")";
    }
    void failuresExitNonZeroAndSayWhy() {
        QFETCH(QString, image);
        QFETCH(QString, unwritten);
        QFETCH(QString, message);
        QDir(m_dir.path()).mkpath("folder.png");
        if (!QFile::exists(m_dir.filePath("pipe.png")))
            QCOMPARE(::mkfifo(m_dir.filePath("pipe.png").toLocal8Bit().constData(), 0600), 0);
        QVERIFY(cv::imwrite(m_dir.filePath("photo.png").toStdString(),
                            m_photo(cv::Rect(0, 0, 64, 64))));
        QFile::remove(m_dir.filePath("photo.xyz"));
        QVERIFY(QFile::copy(m_dir.filePath("photo.png"), m_dir.filePath("photo.xyz")));
        const Run r = RunProgram(m_dir.path(), {image, "params.txt"});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!QFile::exists(m_dir.filePath(unwritten)));
        QList<QByteArray> lines = r.err.split('\n');
        lines.removeIf([](const QByteArray& line) { return !line.startsWith("Veltane: "); });
        QVERIFY2(lines.size() == 1 && lines[0] == "Veltane: " + message.toUtf8(),
                 r.err.constData());
    }

    // 16-bit samples and alpha reach the result as veltane-cli writes them with the program's
    // strips (--exact on as many threads), pixel for pixel.
    void keepsSixteenBitsAndAlphaAsTheCliDoes_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("16-bit PNG") << CV_16UC3 << "deep.png";
        QTest::newRow("RGBA PNG") << CV_8UC4 << "rgba.png";
        QTest::newRow("16-bit RGBA TIFF") << CV_16UC4 << "deep_rgba.tif";
    }
    void keepsSixteenBitsAndAlphaAsTheCliDoes() {
        QFETCH(int, type);
        QFETCH(QString, name);
        const cv::Mat samples = test::WithDepthAndAlpha(m_photo(cv::Rect(0, 0, 300, 280)), type);
        const QString folder = m_dir.filePath("keep");
        QDir(m_dir.path()).mkpath("keep");
        QFile::copy(m_params, folder + "/params.txt");
        QVERIFY(cv::imwrite((folder + "/" + name).toStdString(), samples));
        const Run r = RunProgram(folder, {name, "params.txt"});
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        QString output = name;
        output.insert(output.lastIndexOf('.'), "_rst");
        const cv::Mat got = cv::imread((folder + "/" + output).toStdString(), cv::IMREAD_UNCHANGED);
        const int threads = std::min<int>(kMaxWorkers, SystemProcessorCount());
        const QString cliOutput = "cli_" + name;
        QProcess cli;
        cli.setWorkingDirectory(folder);
        cli.start(VELTANE_CLI_PATH, {"denoise", "-q", "--params", "params.txt", "--exact",
                                     "--threads", QString::number(threads), name, "-o", cliOutput});
        QVERIFY(cli.waitForFinished(300000) && cli.exitCode() == 0);
        const cv::Mat want =
            cv::imread((folder + "/" + cliOutput).toStdString(), cv::IMREAD_UNCHANGED);
        QCOMPARE(got.type(), samples.type());
        QCOMPARE(want.type(), samples.type());
        QCOMPARE(cv::norm(got, want, cv::NORM_INF), 0.0);
    }

    // Batch results carry no metadata: a photo stored on its side with Exif orientation 6 is
    // written turned, as a viewer showed it, not lying down.
    void portraitStaysUpright() {
        const cv::Mat stored = m_photo(cv::Rect(0, 0, 96, 64)).clone();
        const std::string path = m_dir.filePath("portrait.jpg").toStdString();
        QVERIFY(cv::imwrite(path, stored, {cv::IMWRITE_JPEG_QUALITY, 95}));
        {
            auto image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            Exiv2::ExifData exif;
            exif["Exif.Image.Orientation"] = uint16_t(6);
            image->setExifData(exif);
            image->writeMetadata();
        }
        const Run r = RunProgram(m_dir.path(), {"portrait.jpg", "params.txt"});
        QCOMPARE(r.exitCode, 0);
        const cv::Mat written = cv::imread(m_dir.filePath("portrait_rst.jpg").toStdString(),
                                           cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        QCOMPARE(written.cols, 64);
        QCOMPARE(written.rows, 96);
        const cv::Mat decoded = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        cv::Mat expected;
        cv::rotate(
            EngineResult(decoded, m_params, std::min<int>(kMaxWorkers, SystemProcessorCount())),
            expected, cv::ROTATE_90_CLOCKWISE);
        // Both went through JPEG at quality 95: close, not equal.
        QVERIFY(cv::norm(written, expected, cv::NORM_L1) / double(expected.total() * 3) < 2.0);
    }

    // From the least memory the program starts in up to enough for the image, a run that
    // cannot filter says why in one line and writes nothing.
    void lowMemoryIsNamedAndWritesNothing() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("a sanitizer's shadow memory does not fit under an address-space limit");
#endif
        cv::Mat image(2000, 3000, CV_8UC3);
        cv::randu(image, 0, 256);
        QVERIFY(cv::imwrite(m_dir.filePath("large.bmp").toStdString(), image));
        int start = 100;
        while (start < 3000 &&
               RunProgram(m_dir.path(), {"absent.bmp", "params.txt"}, {}, start).exitCode != 1)
            start += 10;
        for (int mb = start + 10;; mb += 20) {
            QVERIFY2(mb < start + 2000, "no limit was enough");
            const Run r = RunProgram(m_dir.path(), {"large.bmp", "params.txt"}, {}, mb);
            QVERIFY2(r.exitCode == 0 || r.exitCode == 1,
                     qPrintable(QString("%1 MiB: exit %2, %3").arg(mb).arg(r.exitCode).arg(r.err)));
            if (r.exitCode == 0) break;
            QList<QByteArray> lines = r.err.split('\n');
            lines.removeIf([](const QByteArray& line) { return !line.startsWith("Veltane: "); });
            QVERIFY2(lines.size() == 1 && !lines[0].trimmed().endsWith(':'), r.err.constData());
            QVERIFY(!QFile::exists(m_dir.filePath("large_rst.bmp")));
        }
        QVERIFY(QFile::exists(m_dir.filePath("large_rst.bmp")));
    }

    // A store that is no regular file is neither read (a FIFO would block for good) nor
    // replaced (through a link, a device would be): the run goes on with the defaults.
    void oddSettingsStoreIsLeftAlone() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("config/Veltane"));
        QVERIFY(QFile::copy(m_params, dir.filePath("params.txt")));
        QVERIFY(
            cv::imwrite(dir.filePath("photo.png").toStdString(), m_photo(cv::Rect(0, 0, 64, 64))));
        const QByteArray fifo = QFile::encodeName(dir.filePath("store-fifo"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const QString store = dir.filePath("config/Veltane/Veltane.ini");
        QVERIFY(QFile::link(dir.filePath("store-fifo"), store));
        const Run r = RunProgram(dir.path(), {"photo.png", "params.txt"});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QVERIFY(QFile::exists(dir.filePath("photo_rst.png")));
        QVERIFY2(r.err.contains("is not a regular file (a named pipe)"), r.err.constData());
        QCOMPARE(QFileInfo(store).symLinkTarget(), dir.filePath("store-fifo"));
        struct stat st {};
        QVERIFY(::stat(fifo.constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }

    // Batch mode reads a damaged parameter file as far as it can, writes the result, and says
    // on stderr where reading stopped.
    void damagedParameterFileIsNamed_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("short") << QByteArray("1 2 3 4 5 6 7 8 9 10 11\n")
                               << QByteArray(
                                      "the file ends after 11 of 1052 values; 11 values "
                                      "read, the rest keeps its values");
        QTest::newRow("real threshold")
            << QByteArray("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 144.5\n")
            << QByteArray(
                   "reading stopped at line 1, \"144.5\": value 18 of 1052 must be a whole "
                   "number; 18 values read, the rest keeps its values");
        QTest::newRow("folder") << QByteArray()
                                << QByteArray(
                                       "cannot read the parameter file: a folder, not a "
                                       "file; no value read");
    }
    void damagedParameterFileIsNamed() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        QVERIFY(
            cv::imwrite(dir.filePath("photo.png").toStdString(), m_photo(cv::Rect(0, 0, 32, 32))));
        if (text.isEmpty()) {
            QVERIFY(QDir(dir.path()).mkpath("p.txt"));
        } else {
            QFile f(dir.filePath("p.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        const Run r = RunProgram(dir.path(), {"photo.png", "p.txt"});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QVERIFY(QFile::exists(dir.filePath("photo_rst.png")));
        QVERIFY2(r.err.contains("Veltane: p.txt: " + message + "\n"), r.err.constData());
    }

    // The result goes beside the input under the input's name and format, byte for byte.
    void writesBesideTheInput_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("gif") << QByteArray("photo.gif") << QByteArray("photo_rst.gif");
        QTest::newRow("dot in folder")
            << QByteArray("shots.2012/photo.png") << QByteArray("shots.2012/photo_rst.png");
        QTest::newRow("not utf-8")
            << QByteArray("caf\xE9 \xFF.png") << QByteArray("caf\xE9 \xFF_rst.png");
    }
    void writesBesideTheInput() {
        QFETCH(QByteArray, image);
        QFETCH(QByteArray, written);
        const std::string folder = m_dir.path().toStdString() + "/";
        QDir(m_dir.path()).mkpath("shots.2012");
        ImageMetadata none;
        QVERIFY(SaveImageFile(none, m_photo(cv::Rect(0, 0, 48, 40)), folder + image.toStdString(),
                              100));
        // printf turns the octal escapes back into the raw bytes of the name.
        QString octal;
        for (const char c : image)
            octal += QString::asprintf("\\%03o", static_cast<unsigned char>(c));
        const Run r = RunProgram(m_dir.path(), {},
                                 "exec \"$VELTANE\" \"$(printf '" + octal + "')\" params.txt");
        QVERIFY(r.finished);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        ImageMetadata m;
        cv::Mat result;
        Failure why;
        QVERIFY2(LoadImageFile(m, result, folder + written.toStdString(), &why), why.text.c_str());
        QCOMPARE(result.size(), cv::Size(48, 40));
        if (image.endsWith(".gif"))
            QCOMPARE(Head(folder + written.toStdString()), QByteArray("GIF8"));
    }
};

VELTANE_APP_TEST_MAIN(TestBatch)
#include "test_batch.moc"
