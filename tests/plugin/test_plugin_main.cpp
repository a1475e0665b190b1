// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in called directly by a test host in a process that has its Qt application.
#include <memory>

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "dialogs/preview_dialog.h"
#include "dialogs/settings_store.h"
#include "engine/noise_params.h"
#include "engine/whole_image_filter.h"
#include "plugin/c_filter_host.h"
#include "plugin/c_modal_driver.h"
#include "plugin/c_veltane_filter_app.h"
#include "tests/test_data.h"

using namespace veltane;
using Action = CModalDriver::Action;

namespace {

PluginOptions g_options;

void PluginMainWithOptions(int16_t selector, void* record, intptr_t* data, int16_t* result) {
    CVeltaneFilterApp app(g_options);
    app.PluginMain(selector, record, data, result);
}

// Seeded noise over a few flat patches and a ramp: something for the estimator to measure.
cv::Mat NoisyRgb(int rows, int cols) {
    cv::Mat img(rows, cols, CV_8UC3);
    cv::RNG rng(1234);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const int base = ((x / 32 + y / 32) % 3) * 60 + 50 + x / 8;
            cv::Vec3b& p = img.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c)
                p[c] = cv::saturate_cast<uchar>(base + c * 10 + rng.gaussian(6));
        }
    return img;
}

std::vector<unsigned char> Bytes(const cv::Mat& m) {
    return std::vector<unsigned char>(m.datastart, m.dataend);
}

struct StripSeen {
    int stripCount = -1;
    std::vector<int> overlaps, rows;
    std::vector<bool> firstStrips;
    bool packedRows = true;
    bool overHostBuffers = true;
};

}  // namespace

class TestPluginMain : public QObject {
    Q_OBJECT

private:
    CFilterHost* m_host = nullptr;
    CModalDriver* m_driver = nullptr;

    void Prepare(const cv::Mat& rgb, Action action, int processors = 2) {
        g_options = PluginOptions{};
        g_options.processorCount = processors;
        delete m_host;
        m_host = new CFilterHost;
        m_host->SetEntry(&PluginMainWithOptions);
        m_host->SetImage(rgb);
        delete m_driver;
        m_driver = new CModalDriver(action);
        m_driver->Start();
    }

private slots:
    void cleanup() {
        delete m_driver;
        m_driver = nullptr;
        delete m_host;
        m_host = nullptr;
    }

    void aboutShowsItsMessageAndLeavesTheHandleAlone() {
        Prepare(NoisyRgb(64, 64), Action::Accept);
        QCOMPARE(m_host->Call(host::filterSelectorAbout), host::noErr);
        QCOMPARE(m_driver->messages, QStringList{"About!"});
        QCOMPARE(m_host->dataWord, intptr_t(0));
        QCOMPARE(m_host->handlesCreated, 0);
        QCOMPARE(m_host->unlocks, 0);
    }

    // First run makes the handle; a second run with the host still open reuses it.
    void secondRunReusesTheParameterHandle() {
        Prepare(NoisyRgb(96, 80), Action::Accept);
        QStringList pages;
        m_driver->inspect = [&](QDialog* d) {
            if (auto* sheet = d->findChild<QTabWidget*>("sheet"); sheet && pages.isEmpty())
                for (int i = 0; i < sheet->count(); ++i) pages << sheet->tabText(i);
        };
        QCOMPARE(m_host->RunFilter(), host::noErr);
        QCOMPARE(m_host->handlesCreated, 1);
        QVERIFY(m_host->dataWord != 0);
        QCOMPARE(m_host->locks, 2);  // Parameters, Prepare
        QCOMPARE(m_host->unlockAfter, (std::vector<int16_t>{1, 2, 3, 4, 5}));
        QCOMPARE(pages.size(), 3);
        QCOMPARE(pages[2], QStringLiteral("关于 Veltane"));

        const intptr_t handle = m_host->dataWord;
        QCOMPARE(m_host->RunFilter(true), host::noErr);
        QCOMPARE(m_host->handlesCreated, 1);
        QCOMPARE(m_host->dataWord, handle);
        QCOMPARE(m_host->locks, 3);  // Prepare only
        QCOMPARE(m_host->unlockAfter, (std::vector<int16_t>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
        QCOMPARE(m_host->Call(host::filterSelectorAbout), host::noErr);
        QCOMPARE(m_host->unlocks, 10);
    }

    // The plug-in has no command line: the stored choice decides, for its pages too, and a
    // later call with another choice switches back.
    void dialogFollowsTheStoredLanguage() {
        struct Case {
            const char* stored;
            QStringList texts;
        } cases[] = {
            {"en", {"Denoise Preview", "Basic", "Advanced", "About Veltane"}},
            {"zh", {"降噪预览", "基本设置", "高级设置", "关于 Veltane"}},
        };
        for (const Case& c : cases) {
            std::unique_ptr<QSettings>(OpenSettingsStore())
                ->setValue("System Info/language", c.stored);
            Prepare(NoisyRgb(64, 64), Action::Cancel);
            QStringList texts;
            m_driver->inspect = [&](QDialog* d) {
                auto* sheet = d->findChild<QTabWidget*>("sheet");
                if (!sheet || !texts.isEmpty()) return;
                texts << d->windowTitle();
                for (int i = 0; i < sheet->count(); ++i) texts << sheet->tabText(i);
            };
            m_host->RunFilter();
            QCOMPARE(texts, c.texts);
        }
        std::unique_ptr<QSettings>(OpenSettingsStore())->remove("System Info/language");
    }

    void stripsFollowTheProcessorCount_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("strips");
        QTest::addColumn<std::vector<int>>("overlaps");
        QTest::addColumn<std::vector<int>>("stripRows");
        QTest::newRow("200 rows, 8 processors")
            << 200 << 8 << 1 << std::vector<int>{0} << std::vector<int>{200};
        QTest::newRow("1000 rows, 3 processors")
            << 1000 << 3 << 3 << std::vector<int>{32, 32, -32} << std::vector<int>{365, 397, 366};
    }

    void stripsFollowTheProcessorCount() {
        QFETCH(int, rows);
        QFETCH(int, processors);
        QFETCH(int, strips);
        QFETCH(std::vector<int>, overlaps);
        QFETCH(std::vector<int>, stripRows);
        const int cols = 48;
        Prepare(NoisyRgb(rows, cols), Action::Accept, processors);
        StripSeen seen;
        g_options.afterDialog = [&](const CWholeImageFilter& w) {
            seen.stripCount = w.stripCount;
            const auto* in = static_cast<const uchar*>(m_host->record.inData);
            const auto* out = static_cast<const uchar*>(m_host->record.outData);
            for (int i = 0; i < w.stripCount; ++i) {
                const CFilter& f = w.filters[i];
                seen.overlaps.push_back(f.overlap);
                seen.firstStrips.push_back(f.firstStrip);
                seen.rows.push_back(f.input.rows);
                seen.packedRows = seen.packedRows && f.input.step == size_t(3 * cols) &&
                                  f.output.step == size_t(3 * cols);
                const size_t bytes = size_t(3) * cols * rows;
                seen.overHostBuffers = seen.overHostBuffers && f.input.data >= in &&
                                       f.input.dataend <= in + bytes && f.output.data >= out &&
                                       f.output.dataend <= out + bytes;
            }
        };
        QCOMPARE(m_host->RunFilter(), host::noErr);
        QCOMPARE(seen.stripCount, strips);
        QCOMPARE(seen.overlaps, overlaps);
        QCOMPARE(seen.rows, stripRows);
        QVERIFY(seen.firstStrips[0]);
        for (int i = 1; i < strips; ++i) QVERIFY(!seen.firstStrips[i]);
        QVERIFY(seen.packedRows);
        QVERIFY(seen.overHostBuffers);
    }

    // Areas under 40 pixels either way are filtered with what the estimator leaves for them.
    void tinyAreasRunThrough_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::newRow("1x1") << 1 << 1;
        QTest::newRow("1x3") << 1 << 3;
        QTest::newRow("3x1") << 3 << 1;
        QTest::newRow("20x30") << 20 << 30;
        QTest::newRow("300x2") << 300 << 2;
    }

    void tinyAreasRunThrough() {
        QFETCH(int, rows);
        QFETCH(int, cols);
        const cv::Mat rgb = NoisyRgb(rows, cols);
        Prepare(rgb, Action::Accept);
        QCOMPARE(m_host->RunFilter(), host::noErr);
        QCOMPARE(m_host->Image().size(), rgb.size());
        QCOMPARE(m_host->inBuffer, Bytes(rgb));
    }

    void cancelLeavesTheInputInHostOrder_data() {
        QTest::addColumn<int>("action");
        QTest::newRow("cancel in the dialog") << int(Action::Cancel);
        QTest::newRow("cancel while filtering") << int(Action::CancelAfterAccept);
    }

    void cancelLeavesTheInputInHostOrder() {
        QFETCH(int, action);
        const cv::Mat rgb = NoisyRgb(600, 96);
        Prepare(rgb, Action(action));
        int stripCount = -1;
        g_options.afterDialog = [&](const CWholeImageFilter& w) { stripCount = w.stripCount; };
        QCOMPARE(m_host->RunFilter(), host::userCanceledErr);
        QCOMPARE(m_host->ErrorText(), std::string());
        QCOMPARE(m_host->inBuffer, Bytes(rgb));
        QCOMPARE(Bytes(m_host->Image()), Bytes(rgb));
        QCOMPARE(m_host->unlockAfter, (std::vector<int16_t>{1, 2}));  // none after a failed Start
        if (Action(action) == Action::CancelAfterAccept)
            QCOMPARE(stripCount, 2);
        else
            QCOMPARE(stripCount, 0);
    }

    // The workers read the dialog's block until they finish: presets and sliders leave it alone.
    void blockStaysUnchangedWhileFiltering() {
        Prepare(NoisyRgb(600, 96), Action::Cancel);
        bool checked = false;
        m_driver->inspect = [&](QDialog* d) {
            auto* noiseSpec = qobject_cast<CNoiseSpec*>(d);
            if (!noiseSpec || checked) return;
            checked = true;
            d->findChild<QPushButton*>("id1")->click();
            QVERIFY(noiseSpec->IsFilteringWholeImage());
            const DenoiseSettings settings = noiseSpec->params.settings;
            const double curve = noiseSpec->params.bandCurve[0][40];
            noiseSpec->presetCombo->setCurrentIndex(3);
            emit noiseSpec->presetCombo->activated(3);
            auto* slider = noiseSpec->basicPage->findChild<QSlider*>();
            QVERIFY(slider);
            slider->setValue(slider->value() > 50 ? 5 : 95);
            QVERIFY(noiseSpec->params.settings == settings);
            QCOMPARE(noiseSpec->params.bandCurve[0][40], curve);
        };
        QCOMPARE(m_host->RunFilter(), host::userCanceledErr);
        QVERIFY(checked);
    }

    void failuresBecomeResultCodes_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("reachedAdvanceState");
        const int report = host::errReportString;
        QTest::newRow("advanceState fails") << "advance" << report << "advanceState no go!" << true;
        QTest::newRow("no errorString") << "advance-no-text" << report << "" << true;
        QTest::newRow("no data") << "withhold" << report << "can't read input data!" << true;
        QTest::newRow("no handle")
            << "new" << report << "No handle created in CMFCPlugInApp::Parameters" << false;
        QTest::newRow("lock fails")
            << "lock" << report << "No pointer to data in CMFCPlugInApp::Parameters" << false;
        QTest::newRow("4 planes") << "planes" << report << "only 8-bit RGB images can be filtered!"
                                  << false;
        QTest::newRow("16-bit") << "depth" << report << "only 8-bit RGB images can be filtered!"
                                << false;
        QTest::newRow("padded rows")
            << "padding" << report << "only packed image rows can be filtered!" << true;
        QTest::newRow("empty area") << "empty" << report << "the filter area is empty!" << false;
    }

    // Every failure ends in the host's codes with the text behind errorString; nothing is
    // shown, the host's image is untouched and the input buffer is back in RGB.
    void failuresBecomeResultCodes() {
        QFETCH(QString, fault);
        QFETCH(int, result);
        QFETCH(QString, text);
        QFETCH(bool, reachedAdvanceState);
        const cv::Mat rgb = NoisyRgb(64, 64);
        Prepare(rgb, Action::Accept);
        m_host->failAdvanceState = fault.startsWith("advance");
        m_host->giveErrorString = fault != "advance-no-text";
        m_host->withholdData = fault == "withhold";
        m_host->failNewHandle = fault == "new";
        m_host->failLock = fault == "lock";
        m_host->rowPadding = fault == "padding" ? 4 : 0;
        if (fault == "planes") m_host->record.planes = 4;
        if (fault == "depth") m_host->record.depth = 16;
        if (fault == "empty") m_host->record.filterRect = host::VRect{0, 0, 0, 0};

        QCOMPARE(int(m_host->RunFilter()), result);
        QCOMPARE(QString::fromStdString(m_host->ErrorText()), text);
        QCOMPARE(m_host->advanceCalls > 0, reachedAdvanceState);
        QVERIFY(m_driver->messages.isEmpty());
        QCOMPARE(Bytes(m_host->Image()), Bytes(rgb));
        if (!m_host->inBuffer.empty() && fault != "padding") QCOMPARE(m_host->inBuffer, Bytes(rgb));
    }

    void prepareWithoutPointerFails() {
        Prepare(NoisyRgb(64, 64), Action::Accept);
        QCOMPARE(m_host->Call(host::filterSelectorParameters), host::noErr);
        m_host->failLock = true;
        QCOMPARE(m_host->Call(host::filterSelectorPrepare), host::errReportString);
        QCOMPARE(m_host->ErrorText(), std::string("No pointer to data in CMFCPlugInApp::Prepare"));
        QCOMPARE(m_host->unlockAfter, std::vector<int16_t>{1});
    }

    // The host's output equals the program's whole-image result for the same thread count.
    void outputEqualsTheWholeImageVectors_data() {
        QTest::addColumn<int>("processors");
        QTest::newRow("1 processor") << 1;
        QTest::newRow("2 processors") << 2;
    }

    void outputEqualsTheWholeImageVectors() {
        QFETCH(int, processors);
        const cv::Mat bgr =
            cv::imread(test::DataPath("samples/chelsea_noisy.png"), cv::IMREAD_COLOR);
        const cv::Mat expected =
            cv::imread(test::DataPath(std::string("vectors/filter/chelsea_est_t") +
                                      std::to_string(processors) + ".png"),
                       cv::IMREAD_COLOR);
        QVERIFY(!bgr.empty() && !expected.empty());
        cv::Mat rgb, result;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        Prepare(rgb, Action::Accept, processors);
        QCOMPARE(m_host->RunFilter(), host::noErr);
        cv::cvtColor(m_host->Image(), result, cv::COLOR_RGB2BGR);
        QCOMPARE(cv::norm(result, expected, cv::NORM_INF), 0.0);
    }

    void swapRedBlueSwapsInPlace() {
        cv::Mat m(2, 3, CV_8UC3);
        for (int i = 0; i < 18; ++i) m.data[i] = uchar(i);
        const uchar* before = m.data;
        SwapRedBlue(m);
        QVERIFY(m.data == before);
        QCOMPARE((std::vector<int>{m.data[0], m.data[1], m.data[2], m.data[15], m.data[17]}),
                 (std::vector<int>{2, 1, 0, 17, 15}));
    }

    void threadCountIsTheProcessorCountUpTo32() {
        QCOMPARE(PluginThreadCount(8), 8);
        QCOMPARE(PluginThreadCount(40), 32);
        QVERIFY(PluginThreadCount(0) >= 1 && PluginThreadCount(0) <= 32);
    }
};

QTEST_MAIN(TestPluginMain)
#include "test_plugin_main.moc"
