// SPDX-License-Identifier: GPL-3.0-or-later
// The settings pages: live storing, refiltering at the end of an interaction, value mappings.
#include <QLineEdit>
#include <QComboBox>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "dialog_test_support.h"
#include "dialogs/c_noise_advanced.h"
#include "dialogs/c_noise_basic.h"
#include "dialogs/c_track_slider.h"
#include "resources/resource_ids.h"

using namespace veltane;
using veltane::test::DragSlider;
using veltane::test::ImageDocument;

class NoisePagesTest : public QObject {
    Q_OBJECT

private:
    template <typename T>
    static T* Find(QWidget* parent, int id) {
        T* w = parent->findChild<T*>(IdName(id));
        if (w == nullptr) qFatal("no control %d", id);
        return w;
    }

    QTemporaryDir m_dir;
    std::string Library() const { return m_dir.filePath("myPresets.vtp").toStdString(); }

private slots:
    void basicValueText_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("100") << 100 << "1.00";
        QTest::newRow("0") << 0 << "0.00";
        QTest::newRow("5") << 5 << "0.05";
        QTest::newRow("80") << 80 << "0.80";
    }
    void basicValueText() {
        QFETCH(int, value);
        QFETCH(QString, text);
        NoiseParams params;
        CNoiseBasic page(&params, nullptr);
        for (int i = 0; i < kSettingCount; ++i) {
            params.settings[i] = value;
            page.RefreshFromParams();
            QCOMPARE(Find<QSlider>(&page, 32920 + i)->value(), value);
            QCOMPARE(Find<QLineEdit>(&page, 32930 + i)->text(), text);
        }
        // And the other way: a movement shows the new value.
        auto* slider = Find<QSlider>(&page, int(IDC_BASIC_SLIDER_FIRST) + residueRemoval);
        slider->setValue(value == 5 ? 6 : 5);
        QCOMPARE(Find<QLineEdit>(&page, int(IDC_BASIC_EDIT_FIRST) + residueRemoval)->text(),
                 value == 5 ? QString("0.06") : QString("0.05"));
    }

    void basicDragStoresEveryValueAndRefiltersOnce() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(Library(), &doc);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* page = dialog.basicPage;
        auto* slider = Find<QSlider>(page, int(IDC_BASIC_SLIDER_FIRST) + overallStrength);
        auto* edit = Find<QLineEdit>(page, int(IDC_BASIC_EDIT_FIRST) + overallStrength);
        QCOMPARE(slider->value(), 30);  // the first preset
        QCOMPARE(dialog.presetCombo->currentIndex(), 1);

        std::vector<int> stored;
        std::vector<QString> shown;
        connect(slider, &QSlider::valueChanged, this, [&] {
            stored.push_back(dialog.params.settings[overallStrength]);
            shown.push_back(edit->text());
        });
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        std::vector<int> path;
        for (int v = 31; v <= 60; ++v) path.push_back(v);
        DragSlider(slider, path);

        QCOMPARE(stored, path);
        QCOMPARE(shown.size(), path.size());
        for (size_t i = 0; i < path.size(); ++i) QCOMPARE(shown[i], BasicValueText(path[i]));
        QCOMPARE(refiltered.count(), 1);
        QCOMPARE(dialog.presetCombo->currentIndex(), 0);
        QCOMPARE(dialog.presetCombo->currentText(), QString("自定义..."));
        QCOMPARE(dialog.params.settings[overallStrength], 60);
    }

    void basicKeyboardRefiltersAtKeyRelease() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(Library(), &doc);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* slider = Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + lumaAmount);
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        QTest::keyPress(slider, Qt::Key_Left);
        QCOMPARE(dialog.params.settings[lumaAmount], 79);
        QCOMPARE(refiltered.count(), 0);
        QTest::keyRelease(slider, Qt::Key_Left);
        QCOMPARE(refiltered.count(), 1);
        // A key the slider ignores is no interaction.
        QTest::keyClick(slider, Qt::Key_A);
        QCOMPARE(refiltered.count(), 1);
    }

    void lumaMapping_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("refreshed");  // the position a refresh puts the thumb at
        QTest::newRow("middle") << 50 << 1.0 << "100%" << 50;
        QTest::newRow("top") << 0 << 3.0 << "300%" << 0;
        QTest::newRow("bottom") << 100 << 0.0 << "0%" << 100;
        QTest::newRow("49") << 49 << 51 * 0.04 - 1 << "104%" << 49;
        QTest::newRow("42 drifts") << 42 << 58 * 0.04 - 1 << "131%" << 43;
        QTest::newRow("75") << 75 << 0.5 << "50%" << 75;
    }
    void lumaMapping() {
        QFETCH(int, position);
        QFETCH(double, factor);
        QFETCH(QString, text);
        QFETCH(int, refreshed);
        NoiseParams params;
        CNoiseAdvanced page(&params, nullptr);
        for (int i = 0; i < kLumaKnots; ++i) {
            auto* slider = Find<QSlider>(&page, IDC_LUMA_SLIDER_FIRST + i);
            // Start away from the target so the movement is a real change.
            slider->setValue(position == 10 ? 20 : 10);
            slider->setValue(position);
            QCOMPARE(params.lumaFactor[i], factor);
            QCOMPARE(Find<QLineEdit>(&page, IDC_LUMA_EDIT_FIRST + i)->text(), text);
        }
        page.RefreshFromParams();
        QCOMPARE(Find<QSlider>(&page, IDC_LUMA_SLIDER_FIRST + 4)->value(), refreshed);
        QCOMPARE(params.lumaFactor[4], factor);
    }

    void lumaAboveThreeShowsTopAndKeepsValue() {
        NoiseParams params;
        CNoiseAdvanced page(&params, nullptr);
        params.lumaFactor[2] = 4.2;
        page.RefreshFromParams();
        QCOMPARE(Find<QSlider>(&page, IDC_LUMA_SLIDER_FIRST + 2)->value(), 0);
        QCOMPARE(Find<QLineEdit>(&page, IDC_LUMA_EDIT_FIRST + 2)->text(), QString("300%"));
        QCOMPARE(params.lumaFactor[2], 4.2);
        // Moving another slider leaves it alone.
        Find<QSlider>(&page, IDC_LUMA_SLIDER_FIRST + 3)->setValue(20);
        QCOMPARE(params.lumaFactor[2], 4.2);
    }

    void bandMapping_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("gain");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("refreshed");
        QTest::addColumn<QString>("refreshedText");
        QTest::newRow("top") << 100 << 3.0 << "6.00[2.00*300%]" << 100 << "6.00[2.00*300%]";
        QTest::newRow("zero") << 0 << 0.0 << "0.00[2.00*0%]" << 0 << "0.00[2.00*0%]";
        QTest::newRow("33") << 33 << 33 * 0.03 << "1.98[2.00*99%]" << 33 << "1.98[2.00*99%]";
        QTest::newRow("11 drifts") << 11 << 11 * 0.03 << "0.66[2.00*33%]" << 10 << "0.66[2.00*32%]";
    }
    void bandMapping() {
        QFETCH(int, position);
        QFETCH(double, gain);
        QFETCH(QString, text);
        QFETCH(int, refreshed);
        QFETCH(QString, refreshedText);
        NoiseParams params;
        for (double& n : params.bandNoise) n = 2.0;
        CNoiseAdvanced page(&params, nullptr);
        const int sliders[] = {IDC_BAND_SLIDER_0, IDC_BAND_SLIDER_1, IDC_BAND_SLIDER_2,
                               IDC_BAND_SLIDER_3};
        const int edits[] = {IDC_BAND_EDIT_0, IDC_BAND_EDIT_1, IDC_BAND_EDIT_2, IDC_BAND_EDIT_3};
        for (int b = 0; b < kBandCount; ++b) {
            auto* slider = Find<QSlider>(&page, sliders[b]);
            slider->setValue(position == 50 ? 60 : 50);
            slider->setValue(position);
            QCOMPARE(params.bandGain[b], gain);
            QCOMPARE(Find<QLineEdit>(&page, edits[b])->text(), text);
        }
        page.RefreshFromParams();
        QCOMPARE(Find<QSlider>(&page, IDC_BAND_SLIDER_2)->value(), refreshed);
        QCOMPARE(Find<QLineEdit>(&page, IDC_BAND_EDIT_2)->text(), refreshedText);
    }

    void bandUnitGainDriftsOneStepWhenTouched() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(Library(), &doc);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.sheet->setCurrentIndex(1);
        dialog.params.bandNoise[0] = 2.0;
        dialog.params.bandGain[0] = 1.0;
        dialog.advancedPage->RefreshFromParams();
        auto* slider = Find<QSlider>(dialog.advancedPage, IDC_BAND_SLIDER_0);
        QCOMPARE(slider->value(), 33);
        QCOMPARE(Find<QLineEdit>(dialog.advancedPage, IDC_BAND_EDIT_0)->text(),
                 QString("2.00[2.00*100%]"));
        // Pressing and releasing the thumb without moving it is still a notification.
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        DragSlider(slider, {});
        QCOMPARE(slider->value(), 33);
        QCOMPARE(dialog.params.bandGain[0], 33 * 0.03);
        QCOMPARE(Find<QLineEdit>(dialog.advancedPage, IDC_BAND_EDIT_0)->text(),
                 QString("1.98[2.00*99%]"));
        QCOMPARE(refiltered.count(), 1);
    }

    void movingBandTwoChangesOnlyItsGain() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(Library(), &doc);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.sheet->setCurrentIndex(1);
        double luma[kLumaKnots];
        for (int i = 0; i < kLumaKnots; ++i) luma[i] = dialog.params.lumaFactor[i] = 0.5 + 0.25 * i;
        for (int b = 0; b < kBandCount; ++b) dialog.params.bandGain[b] = 1.0 + 0.1 * b;
        const DenoiseSettings settings = dialog.params.settings;
        dialog.advancedPage->RefreshFromParams();

        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        DragSlider(Find<QSlider>(dialog.advancedPage, IDC_BAND_SLIDER_2), {50, 60, 70});
        QCOMPARE(dialog.params.bandGain[2], 70 * 0.03);
        for (int b : {0, 1, 3}) QCOMPARE(dialog.params.bandGain[b], 1.0 + 0.1 * b);
        for (int i = 0; i < kLumaKnots; ++i) QCOMPARE(dialog.params.lumaFactor[i], luma[i]);
        QVERIFY(dialog.params.settings == settings);
        QCOMPARE(refiltered.count(), 1);
        QCOMPARE(dialog.presetCombo->currentIndex(), 0);
    }

    void verticalSliderDragStoresFactors() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(Library(), &doc);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.sheet->setCurrentIndex(1);
        auto* slider = Find<QSlider>(dialog.advancedPage, IDC_LUMA_SLIDER_FIRST + 8);
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        DragSlider(slider, {40, 20, 0});
        QCOMPARE(slider->value(), 0);
        QCOMPARE(dialog.params.lumaFactor[8], 3.0);
        QCOMPARE(refiltered.count(), 1);
        // The thumb at position 0 sits at the top of the travel.
        QStyleOptionSlider opt = test::SliderOption(slider);
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &opt,
                                                             QStyle::SC_SliderHandle, slider);
        QVERIFY(handle.center().y() < slider->height() / 2);
    }

    void leavingPageWritesStoredValuesBack() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(Library(), &doc);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.sheet->setCurrentIndex(1);
        dialog.params.bandGain[1] = 1.0;
        dialog.advancedPage->RefreshFromParams();
        auto* band = Find<QSlider>(dialog.advancedPage, IDC_BAND_SLIDER_1);
        band->setValue(11);  // stores 0.33 minus a little
        dialog.sheet->setCurrentIndex(0);
        QCOMPARE(band->value(), 10);
        auto* basic = Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + detailBoost);
        basic->setValue(42);
        dialog.sheet->setCurrentIndex(1);
        dialog.sheet->setCurrentIndex(0);
        QCOMPARE(basic->value(), 42);
        QCOMPARE(dialog.params.settings[detailBoost], 42);
    }

    void pluginIdentifiers() {
        NoiseParams params;
        CNoiseBasic basic(&params, nullptr, true);
        CNoiseAdvanced advanced(&params, nullptr, true);
        for (int i = 0; i < kSettingCount; ++i)
            QCOMPARE(Find<QLineEdit>(&basic, 32940 + i)->text(),
                     BasicValueText(params.settings[i]));
        for (int i = 0; i < kLumaKnots; ++i) Find<QLineEdit>(&advanced, 32940 + i);
        for (int b = 0; b < kBandCount; ++b) {
            Find<QSlider>(&advanced, 32929 + b)->setValue(b == 0 ? 40 : 10 * b);
            Find<QLineEdit>(&advanced, 32949 + b);
        }
        QCOMPARE(params.bandGain[0], 40 * 0.03);
        QCOMPARE(params.bandGain[3], 30 * 0.03);
    }
};

QTEST_MAIN(NoisePagesTest)
#include "test_noise_pages.moc"
