// SPDX-License-Identifier: GPL-3.0-or-later
// Hosts that hand over run settings: no dialog, no Qt application, progress, abort, refusals.
#include <cstring>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/auto_settings.h"
#include "store/preset_library.h"
#include "engine/whole_image_filter.h"
#include "plugin/c_filter_host.h"
#include "plugin/c_veltane_filter_app.h"
#include "tests/test_data.h"

using namespace veltane;

namespace {

std::vector<std::pair<int, int>> g_progress;
int g_abortAfter = -1;  // polls answered "go on" before the abort; -1: never abort

void RecordProgress(int32_t done, int32_t total) { g_progress.emplace_back(done, total); }
uint8_t AbortWhenDue() { return g_abortAfter >= 0 && g_abortAfter-- == 0; }

void DirectEntry(int16_t selector, void* record, intptr_t* data, int16_t* result) {
    CVeltaneFilterApp app;
    app.PluginMain(selector, record, data, result);
}

host::RunSettings Settings(std::array<int32_t, 7> values,
                           int16_t version = host::runSettingsVersion) {
    host::RunSettings s{};
    s.version = version;
    s.showDialog = 0;
    std::copy(values.begin(), values.end(), s.settings);
    return s;
}

cv::Mat Sample() {
    const cv::Mat bgr = cv::imread(test::DataPath("samples/chelsea_noisy.png"), cv::IMREAD_COLOR);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb(cv::Rect(100, 60, 200, 160)).clone();
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

class TestRunSettings : public QObject {
    Q_OBJECT

private slots:
    void init() {
        g_progress.clear();
        g_abortAfter = -1;
    }

    // This process has a QCoreApplication only: a window would be refused, so none is made.
    void filtersWithoutDialogAndReportsWhatItUsed() {
        const cv::Mat source = Sample();
        CFilterHost preset, changed;
        preset.SetEntry(&DirectEntry);
        changed.SetEntry(&DirectEntry);
        host::RunSettings keep = Settings({-1, -1, -1, -1, -1, -1, -1});
        host::RunSettings chroma = Settings({-1, 0, -1, -1, -1, -1, -1});
        for (auto [h, s] : {std::pair{&preset, &keep}, std::pair{&changed, &chroma}}) {
            g_progress.clear();
            h->SetImage(source);
            h->record.runSettings = s;
            h->record.progressProc = &RecordProgress;
            QCOMPARE(h->RunFilter(), host::noErr);
        }
        QVERIFY(!Same(preset.Image(), source));
        QVERIFY(!Same(preset.Image(), changed.Image()));  // the given value was used
        for (int i = 0; i < 7; ++i) {
            QVERIFY(keep.settings[i] >= 0 && keep.settings[i] <= 100);
            QCOMPARE(chroma.settings[i], i == 1 ? 0 : keep.settings[i]);
        }
        QVERIFY(!g_progress.empty());
        QCOMPARE(g_progress.back(), std::make_pair(100, 100));
        for (std::size_t i = 1; i < g_progress.size(); ++i)
            QVERIFY(g_progress[i - 1].first <= g_progress[i].first);
    }

    // -2 asks for Auto's value of a setting, chosen from this image's measured noise.
    void autoValueTakesAutosChoiceForThisImage() {
        const cv::Mat source = Sample();
        cv::Mat bgr, ycrcb;
        cv::cvtColor(source, bgr, cv::COLOR_RGB2BGR);
        NoiseParams profile;
        bool measured = false;
        QVERIFY(EstimateNoise(bgr, 2, profile, ycrcb, &measured).Ok());
        QVERIFY(measured);
        const DenoiseSettings automatic = AutoSettings(profile, bgr, measured);
        const DenoiseSettings first = PresetLibrary().Settings(0);
        QVERIFY(automatic != first);

        host::RunSettings all = Settings({-2, -2, -2, -2, -2, -2, -2});
        host::RunSettings mixed = Settings({-2, 0, -1, -2, -1, -1, -1});
        for (host::RunSettings* s : {&all, &mixed}) {
            CFilterHost h;
            h.SetEntry(&DirectEntry);
            h.SetImage(source);
            h.record.runSettings = s;
            QCOMPARE(h.RunFilter(), host::noErr);
            QVERIFY(!Same(h.Image(), source));
        }
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(all.settings[i], automatic[i]);
            const int want = i == 1 ? 0 : (i == 0 || i == 3) ? automatic[i] : first[i];
            QCOMPARE(mixed.settings[i], want);
        }
    }

    // A host built before the stages hands a record that ends before them: stages off, and
    // the bytes after it are neither read nor written. Version 2 turns them on and reports them.
    void stagesFromVersionTwoOnly() {
        const cv::Mat source = Sample();
        auto run = [&](host::RunSettings& s) {
            CFilterHost h;
            h.SetEntry(&DirectEntry);
            h.SetImage(source);
            h.record.runSettings = &s;
            const host::Result r = h.RunFilter();
            return r == host::noErr ? h.Image().clone() : cv::Mat();
        };
        host::RunSettings old = Settings({-1, -1, -1, -1, -1, -1, -1}, 1);
        std::memset(reinterpret_cast<unsigned char*>(&old) + host::runSettingsVersion1Size, 0xAB,
                    sizeof old - host::runSettingsVersion1Size);
        host::RunSettings none = Settings({-1, -1, -1, -1, -1, -1, -1});
        host::RunSettings both = none;
        both.guidedChroma = both.darkBias = 1;
        const cv::Mat oldResult = run(old), noneResult = run(none), bothResult = run(both);
        QVERIFY(!noneResult.empty() && !bothResult.empty());
        QVERIFY(Same(oldResult, noneResult));
        QVERIFY(!Same(bothResult, noneResult));
        QCOMPARE(int(old.guidedChroma), 0xAB);
        QCOMPARE(int(old.darkBias), 0xAB);
        QCOMPARE(int(both.guidedChroma), 1);
        QCOMPARE(int(both.darkBias), 1);
        QCOMPARE(int(none.guidedChroma), 0);
    }

    void abortLeavesTheImageAndTheInputAsTheyWere() {
        const cv::Mat source = Sample();
        CFilterHost h;
        h.SetEntry(&DirectEntry);
        h.SetImage(source);
        host::RunSettings s = Settings({-1, -1, -1, -1, -1, -1, -1});
        h.record.runSettings = &s;
        h.record.abortProc = &AbortWhenDue;
        g_abortAfter = 0;
        QCOMPARE(h.RunFilter(), host::userCanceledErr);
        QVERIFY(Same(h.Image(), source));
        QVERIFY(h.inBuffer ==
                std::vector<unsigned char>(source.datastart, source.dataend));  // RGB again
        QCOMPARE(s.settings[0], -1);  // nothing reported for a run that did not finish
    }

    void refusals_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("text");
        QTest::newRow("newer record")
            << host::runSettingsVersion + 1 << 50 << 0 << "unknown run settings version!";
        QTest::newRow("older than any") << 0 << 50 << 0 << "unknown run settings version!";
        QTest::newRow("above 100") << 1 << 101 << 0 << "a setting is outside 0..100!";
        QTest::newRow("below -2") << 2 << -3 << 0 << "a setting is outside 0..100!";
        QTest::newRow("stage 2") << 2 << 50 << 2 << "a stage is neither 0 nor 1!";
    }
    void refusals() {
        QFETCH(int, version);
        QFETCH(int, value);
        QFETCH(int, stage);
        QFETCH(QString, text);
        const cv::Mat source = Sample();
        CFilterHost h;
        h.SetEntry(&DirectEntry);
        h.SetImage(source);
        host::RunSettings s = Settings({50, 50, 50, value, 50, 50, 50}, int16_t(version));
        s.darkBias = uint8_t(stage);
        h.record.runSettings = &s;
        h.record.progressProc = &RecordProgress;
        QCOMPARE(h.RunFilter(), host::errReportString);
        QCOMPARE(QString::fromStdString(h.ErrorText()), text);
        QVERIFY(Same(h.Image(), source));
        QVERIFY(h.inBuffer == std::vector<unsigned char>(source.datastart, source.dataend));
        QVERIFY(g_progress.empty());
    }

    // The host program's two ways: pressing OK on the untouched dialog and giving only -1.
    void hostSettingsOfMinusOneMatchTheDialogsOk() {
        QTemporaryDir dir;
        const QString input = QString::fromStdString(test::DataPath("samples/chelsea_noisy.png"));
        const QString viaDialog = dir.filePath("dialog.png"), direct = dir.filePath("direct.png");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const QStringList& args :
             {QStringList{"--auto-ok", VELTANE_PLUGIN_PATH, input, viaDialog},
              QStringList{"--settings=-1,-1,-1,-1,-1,-1,-1", VELTANE_PLUGIN_PATH, input, direct}}) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(VELTANE_HOST_PATH, args);
            QVERIFY(p.waitForFinished(300000));
            QCOMPARE(p.exitCode(), 0);
        }
        QVERIFY(Same(cv::imread(viaDialog.toStdString()), cv::imread(direct.toStdString())));
    }
};

QTEST_GUILESS_MAIN(TestRunSettings)
#include "test_run_settings.moc"
