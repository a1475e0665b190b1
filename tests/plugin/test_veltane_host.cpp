// SPDX-License-Identifier: GPL-3.0-or-later
// veltane-host running the built libVeltaneFilter.so: a host without a Qt application.
#include <dlfcn.h>
#include <sys/stat.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "dialogs/settings_store.h"
#include "engine/c_estimator.h"
#include "engine/noise_params.h"
#include "engine/settings_table.h"
#include "store/preset_library.h"
#include "engine/whole_image_filter.h"
#include "plugin/c_filter_host.h"
#include "plugin/c_veltane_filter_app.h"
#include "plugin/pipl.h"
#include "tests/test_data.h"

using namespace veltane;

namespace {

const QString kHost = QStringLiteral(VELTANE_HOST_PATH);
const QString kPlugin = QStringLiteral(VELTANE_PLUGIN_PATH);
const QString kCli = QStringLiteral(VELTANE_CLI_PATH);

struct Run {
    int exitCode = -1;
    QString out, err;
};

Run RunProgram(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Run RunHost(const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    return RunProgram(kHost, args, env);
}

// The host under an address-space limit of `mb` MiB (`ulimit -v`).
Run RunHostLimited(int mb, const QStringList& args) {
    QStringList shell{"-c", QString("ulimit -v %1 && exec \"$0\" \"$@\"").arg(mb * 1024), kHost};
    QProcess p;
    p.start("/bin/sh", shell + args);
    Run r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void PutU32(std::vector<unsigned char>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uchar(x >> (8 * i)));
}

// The layout written out field by field: header, then vendor, key, id, length, padded data.
std::vector<unsigned char> ExpectedPiPL() {
    std::vector<unsigned char> v{1, 0};
    PutU32(v, 0);
    PutU32(v, 6);
    auto property = [&](const char(&key)[5], std::vector<unsigned char> data) {
        PutU32(v, FourCC("8BIM"));
        PutU32(v, FourCC(key));
        PutU32(v, 0);
        PutU32(v, uint32_t(data.size()));
        while (data.size() % 4) data.push_back(0);
        v.insert(v.end(), data.begin(), data.end());
    };
    std::vector<unsigned char> kind;
    PutU32(kind, FourCC("8BFM"));
    property("kind", kind);
    const std::string name = "VeltaneChs", category = "Morvid";
    std::vector<unsigned char> n{uchar(name.size())};
    n.insert(n.end(), name.begin(), name.end());
    n.push_back(0);
    property("name", n);
    std::vector<unsigned char> c{uchar(category.size())};
    c.insert(c.end(), category.begin(), category.end());
    c.push_back(0);
    property("catg", c);
    std::vector<unsigned char> vers;
    PutU32(vers, 4u << 16);
    property("vers", vers);
    property("wx86", {'P', 'l', 'u', 'g', 'i', 'n', 'M', 'a', 'i', 'n', 0, 0});
    property("enbl", {'t', 'r', 'u', 'e', 0, 0, 0, 0});
    return v;
}

// What the program computes for the same image, settings (first preset) and thread count.
cv::Mat ProgramResult(const cv::Mat& bgr, int threads) {
    NoiseParams params;
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    CEstimator estimator;
    estimator.input = ycrcb;
    estimator.target = &params;
    estimator.Estimate();
    params.settings = PresetLibrary().Settings(0);
    params.BuildBandCurves();
    CWholeImageFilter whole;
    whole.threadCount = threads;
    whole.FilterWholeImage(bgr, &params);
    while (whole.OverallProgress() < 100) QTest::qWait(20);
    whole.StopAll();
    return whole.destination.clone();
}

}  // namespace

class TestVeltaneHost : public QObject {
    Q_OBJECT

private slots:
    void piplBytesFollowTheLayout() {
        std::vector<unsigned char> bytes;
        std::string error;
        QVERIFY2(ReadElfSection(kPlugin.toStdString(), kPiPLSection, bytes, error), error.c_str());
        QCOMPARE(bytes, ExpectedPiPL());
        QCOMPARE(bytes.size(), kPiPLSize);

        PiPL list;
        QVERIFY(ParsePiPL(bytes.data(), bytes.size(), list, error));
        QCOMPARE(list.properties.size(), size_t(6));
        QCOMPARE(list.EntryPoint(), std::string("PluginMain"));

        // Without a path the host takes the plug-in beside itself.
        for (const QStringList& args : {QStringList{"--pipl", kPlugin}, QStringList{"--pipl"}}) {
            const Run r = RunHost(args);
            QCOMPARE(r.exitCode, 0);
            QVERIFY(
                r.out.contains("8BIM name id 0 length 12: 0a 56 65 6c 74 61 6e 65 43 68 73 00"));
            QVERIFY(
                r.out.contains("154 bytes: 01 00 00 00 00 00 06 00 00 00 4d 49 42 38 64 6e 69 6b"));
        }
    }

    void onlyPluginMainIsExported() {
        void* module = dlopen(VELTANE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(module, dlerror());
        QVERIFY(dlsym(module, "PluginMain"));
        QVERIFY(!dlsym(module, "_ZN7veltane12kVeltanePiPLE"));
        QVERIFY(!dlsym(module, "_ZN7veltane11SwapRedBlueERN2cv3MatE"));
        QVERIFY(!dlsym(module, "_ZN7veltane15SplitIntoStripsEii"));  // engine, default visibility
        dlclose(module);
    }

    void truncatedPiPLIsRefused() {
        const std::vector<unsigned char> bytes = ExpectedPiPL();
        PiPL list;
        std::string error;
        for (size_t cut : {size_t(0), size_t(9), size_t(25), bytes.size() - 1})
            QVERIFY(!ParsePiPL(bytes.data(), cut, list, error));
    }

    // The plug-in makes its own Qt application for each call; the host answers its windows.
    void autoOkWritesTheProgramsResult() {
        QTemporaryDir dir;
        const QString output = dir.filePath("out.png");
        const std::string input = test::DataPath("samples/chelsea_noisy.png");
        const Run r =
            RunHost({"--auto-ok", "--about", kPlugin, QString::fromStdString(input), output});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const cv::Mat result = cv::imread(output.toStdString(), cv::IMREAD_COLOR);
        const cv::Mat expected =
            ProgramResult(cv::imread(input, cv::IMREAD_COLOR), PluginThreadCount(0));
        QCOMPARE(result.size(), expected.size());
        QCOMPARE(cv::norm(result, expected, cv::NORM_INF), 0.0);
    }

    void cancelWritesNothing() {
        QTemporaryDir dir;
        const QString output = dir.filePath("out.png");
        QFile keep(output);
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("an earlier result");
        keep.close();
        const Run r =
            RunHost({"--cancel", kPlugin,
                     QString::fromStdString(test::DataPath("samples/chelsea_noisy.png")), output});
        QCOMPARE(r.exitCode, 3);
        QVERIFY(r.err.contains("cancelled"));
        QVERIFY(keep.open(QIODevice::ReadOnly));
        QCOMPARE(keep.readAll(), QByteArray("an earlier result"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.png"});
    }

    // From the least memory the host starts in up to enough for the image, every run either
    // writes the result or fails with a message and writes nothing: never an abort.
    void lowMemoryFailsTheRunNeverAborts() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("a sanitizer's shadow memory does not fit under an address-space limit");
#endif
        QTemporaryDir dir;
        cv::Mat image(2000, 3000, CV_8UC3);
        cv::randu(image, 0, 256);
        const QString input = dir.filePath("in.bmp");
        QVERIFY(cv::imwrite(input.toStdString(), image));
        int start = 100;
        while (start < 2000 && RunHostLimited(start, {"--pipl", kPlugin}).exitCode != 0)
            start += 10;
        const QString output = dir.filePath("out.png");
        for (int mb = start + 10;; mb += 20) {
            QVERIFY2(mb < start + 2000, "no limit was enough");
            const Run r =
                RunHostLimited(mb, {"--settings=80,100,30,30,30,30,0", kPlugin, input, output});
            QVERIFY2(r.exitCode == 0 || r.exitCode == 2,
                     qPrintable(QString("%1 MiB: exit %2, %3").arg(mb).arg(r.exitCode).arg(r.err)));
            if (r.exitCode == 0) break;
            QVERIFY2(r.err.startsWith("veltane-host:") || r.err.contains("\nveltane-host:"),
                     qPrintable(r.err));
            QVERIFY(!QFile::exists(output));
        }
        QVERIFY(QFile::exists(output));
    }

    // Qt would abort the whole host process when it finds no display or cannot reach it.
    void noDisplayIsAnErrorNotACrash_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("unreachable X display") << ":7913" << QString();
        QTest::newRow("unreachable Wayland socket") << QString() << "veltane-no-such-socket";
    }
    void noDisplayIsAnErrorNotACrash() {
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
        if (!display.isEmpty()) env.insert("DISPLAY", display);
        if (!wayland.isEmpty()) env.insert("WAYLAND_DISPLAY", wayland);
        QTemporaryDir dir;
        const Run r = RunHost({"--auto-ok", kPlugin,
                               QString::fromStdString(test::DataPath("samples/chelsea_noisy.png")),
                               dir.filePath("out.png")},
                              env);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("no display to show the dialog on!"), qPrintable(r.err));
    }

    // Names with terminal controls reach stderr escaped, and Qt's own remarks (the runtime
    // folder, the offscreen platform's window hints) stay off it: one line per problem.
    void messagesAreOneEscapedLineEach() {
        QTemporaryDir dir;
        const QString evil = QString::fromUtf8(
            "x\x1b]0;owned\x07\x1b[2J\xc2\x9b"
            "31m");
        const QString shown = "x\\033]0;owned\\007\\033[2J\\302\\23331m";
        const QString image = dir.filePath(evil + ".png");
        QVERIFY(QFile::copy(QString::fromStdString(test::DataPath("samples/chelsea_noisy.png")),
                            image));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const struct {
            QStringList args;
            int exitCode;
        } runs[] = {
            {{kPlugin, dir.filePath(evil + "missing.png"), dir.filePath("out.png")}, 2},
            {{"--settings=80,100,30,30,30,30,0", kPlugin, image, dir.filePath(evil + "/out.png")},
             2},
            {{"--auto-ok", kPlugin, image, dir.filePath(evil + "_out.png")}, 0},
        };
        for (const auto& run : runs) {
            const Run r = RunHost(run.args, env);
            QVERIFY2(r.exitCode == run.exitCode, qPrintable(r.err));
            for (const QString& line : r.err.split('\n', Qt::SkipEmptyParts)) {
                QVERIFY2(line.startsWith("veltane-host: "), qPrintable(line));
                QVERIFY2(line.contains(shown), qPrintable(line));
                for (const QChar c : line)
                    QVERIFY2(c >= QChar(0x20) && (c < QChar(0x7f) || c > QChar(0x9f)),
                             qPrintable(line));
            }
        }
        QVERIFY(QFile::exists(dir.filePath(evil + "_out.png")));
    }

    void badArgumentsAreReported_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QString sample = QString::fromStdString(test::DataPath("samples/chelsea_noisy.png"));
        QTest::newRow("no arguments") << QStringList{} << 1 << "usage";
        QTest::newRow("both modes")
            << QStringList{"--auto-ok", "--cancel", kPlugin, sample, "x.png"} << 1 << "usage";
        QTest::newRow("missing input")
            << QStringList{kPlugin, "/nonexistent.png", "x.png"} << 2 << "cannot read image";
        QTest::newRow("not a plug-in") << QStringList{sample, sample, "x.png"} << 2 << "";
        QTest::newRow("pipl of two plug-ins")
            << QStringList{"--pipl", kPlugin, kPlugin} << 1 << "usage";
        QTest::newRow("pipl of a non-ELF file")
            << QStringList{"--pipl", sample} << 2 << "not a 64-bit";
        const auto settings = [&](const QString& list) {
            return QStringList{"--settings=" + list, kPlugin, sample, "x.png"};
        };
        QTest::newRow("eight settings")
            << settings("1,2,3,4,5,6,7,0") << 1
            << "--settings: expected 7 values (L,C,O,S,H,R,D) or 9 (and G,K), not 8";
        QTest::newRow("a stage of 2") << settings("50,50,50,50,50,50,50,0,2") << 1
                                      << "--settings: K (the dark-bias stage) is 0 or 1, not 2";
        QTest::newRow("a stage of -1") << settings("50,50,50,50,50,50,50,-1,0") << 1
                                       << "--settings: G (the guided-chroma stage) is 0 or 1";
        QTest::newRow("no integer")
            << settings("50,50,x,50,50,50,50") << 1 << "--settings: \"x\" is not an integer";
        QTest::newRow("a trailing comma")
            << settings("50,50,50,50,50,50,50,1,1,") << 1 << "--settings: \"\" is not an integer";
        QTest::newRow("a setting above 100")
            << settings("101,50,50,50,50,50,50,1,1") << 2 << "a setting is outside 0..100!";
    }

    void badArgumentsAreReported() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const Run r = RunHost(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(!QFile::exists("x.png"));
    }

    // Nine values add the stages G and K: veltane-cli's program engine (--exact) on the
    // plug-in's thread count with the same settings and stages, byte for byte; seven values are
    // the stages off.
    void nineSettingsAreTheCliWithTheStages_data() {
        QTest::addColumn<QString>("stages");
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("seven values") << "" << QStringList{};
        QTest::newRow("none") << ",0,0" << QStringList{};
        QTest::newRow("chroma") << ",1,0" << QStringList{"--guided-chroma"};
        QTest::newRow("darks") << ",0,1" << QStringList{"--dark-bias"};
        QTest::newRow("both") << ",1,1" << QStringList{"--guided-chroma", "--dark-bias"};
    }
    void nineSettingsAreTheCliWithTheStages() {
        QFETCH(QString, stages);
        QFETCH(QStringList, flags);
        const int values[kSettingCount] = {70, 40, 80, 50, 50, 30, 20};
        QStringList list, sets;
        for (const SettingInfo& setting : kSettingsTable) {
            list << QString::number(values[setting.id]);
            sets << QString("%1=%2").arg(setting.cliName).arg(values[setting.id]);
        }
        QTemporaryDir dir;
        const QString input = QString::fromStdString(test::DataPath("samples/chelsea_noisy.png"));
        const QString hosted = dir.filePath("host.png"), cli = dir.filePath("cli.png");
        Run r = RunHost({"--settings=" + list.join(',') + stages, kPlugin, input, hosted});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        r = RunProgram(kCli,
                       QStringList{"denoise", "-q", "--exact", "--threads",
                                   QString::number(PluginThreadCount(0)), "--set", sets.join(',')} +
                           flags + QStringList{input, "-o", cli});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const cv::Mat want = cv::imread(cli.toStdString(), cv::IMREAD_UNCHANGED);
        const cv::Mat got = cv::imread(hosted.toStdString(), cv::IMREAD_UNCHANGED);
        QCOMPARE(got.size(), want.size());
        QCOMPARE(cv::norm(got, want, cv::NORM_INF), 0.0);
    }

    // OK in the dialog applies the stages the user chose there last: the settings of the first
    // preset with those stages, as nine values give them.
    void dialogsOkAppliesTheRememberedStages() {
        QTemporaryDir dir;
        const QByteArray config = dir.filePath("config").toUtf8();
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config);
        StoreStages({true, true});
        qputenv("XDG_CONFIG_HOME", before);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromUtf8(config));
        const QString input = QString::fromStdString(test::DataPath("samples/chelsea_noisy.png"));
        const QString viaDialog = dir.filePath("dialog.png"), direct = dir.filePath("direct.png"),
                      plain = dir.filePath("plain.png");
        for (const QStringList& args :
             {QStringList{"--auto-ok", kPlugin, input, viaDialog},
              QStringList{"--settings=-1,-1,-1,-1,-1,-1,-1,1,1", kPlugin, input, direct},
              QStringList{"--settings=-1,-1,-1,-1,-1,-1,-1", kPlugin, input, plain}}) {
            const Run r = RunHost(args, env);
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        }
        const cv::Mat dialog = cv::imread(viaDialog.toStdString());
        QCOMPARE(cv::norm(dialog, cv::imread(direct.toStdString()), cv::NORM_INF), 0.0);
        QVERIFY(cv::norm(dialog, cv::imread(plain.toStdString()), cv::NORM_INF) > 0);
    }

    // Loading or reading a FIFO would wait for a writer for good: refused before either.
    void pluginThatIsNoRegularFileIsRefused_data() {
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QString>("kind");
        QVERIFY(scratch.isValid());
        const QString fifo = scratch.filePath("fifo.so");
        QVERIFY(QFile::exists(fifo) || ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QTest::newRow("fifo") << fifo << "a named pipe";
        QTest::newRow("folder") << scratch.path() << "a folder";
        QTest::newRow("device") << "/dev/null"
                                << "a device";
    }
    void pluginThatIsNoRegularFileIsRefused() {
        QFETCH(QString, plugin);
        QFETCH(QString, kind);
        const QString sample = QString::fromStdString(test::DataPath("samples/chelsea_noisy.png"));
        const QString output = scratch.filePath("out.png");
        const QString message = plugin + ": not a regular file (" + kind + ")";
        for (const QStringList& args :
             {QStringList{"--pipl", plugin}, QStringList{"--auto-ok", plugin, sample, output}}) {
            const Run r = RunHost(args);
            QCOMPARE(r.exitCode, 2);
            QVERIFY2(r.err.contains(message), qPrintable(r.err));
        }
        QVERIFY(!QFile::exists(output));
        // The loader the GIMP bridge shares.
        CFilterHost host;
        std::string error;
        QVERIFY(!host.Load(plugin.toStdString(), error));
        QCOMPARE(QString::fromStdString(error), message);
    }

    // A link given as the output stays a link: its target is written, or the run is refused.
    void outputThatIsALinkStaysALink() {
        QTemporaryDir dir;
        const QString sample = QString::fromStdString(test::DataPath("samples/chelsea_noisy.png"));
        const QString link = dir.filePath("link.png"), away = dir.filePath("away.png");
        QVERIFY(QDir(dir.path()).mkdir("real"));
        QVERIFY(QFile::link("real/out.png", link));
        QVERIFY(QFile::link(dir.filePath("gone/out.png"), away));
        Run r = RunHost({"--settings=80,100,30,30,30,30,0", kPlugin, sample, link});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(QFileInfo(link).symLinkTarget(), dir.filePath("real/out.png"));
        QVERIFY(!cv::imread(dir.filePath("real/out.png").toStdString()).empty());
        r = RunHost({"--settings=80,100,30,30,30,30,0", kPlugin, sample, away});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(away) && r.err.contains(dir.filePath("gone/out.png")),
                 qPrintable(r.err));
        QVERIFY(QFileInfo(away).isSymLink());
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"away.png", "link.png", "real"}));
    }

private:
    QTemporaryDir scratch;
};

QTEST_MAIN(TestVeltaneHost)
#include "test_veltane_host.moc"
