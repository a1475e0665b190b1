// SPDX-License-Identifier: GPL-3.0-or-later
// The settings pages: live storing, refiltering at the end of an interaction, value mappings,
// typed values and the labels.
#include <functional>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "dialog_test_support.h"
#include "dialogs/c_noise_advanced.h"
#include "dialogs/c_noise_basic.h"
#include "dialogs/c_track_slider.h"
#include "dialogs/interface_language.h"
#include "engine/settings_table.h"
#include "resources/resource_ids.h"

using namespace veltane;
using veltane::test::DragSlider;
using veltane::test::ImageDocument;

// Runs the settings pages through real sliders, edit boxes and mouse or key events, then compares
// three things: the number stored in the NoiseParams block, the text shown, and the thumb
// position. Simple mappings are tested on a page built over a bare NoiseParams. Whatever needs
// tabs, presets or refiltering goes through a whole CNoiseSpec, with a previewRefiltered spy
// counting the filter runs. The tests with a _data partner run once per row of it. Stored value
// and thumb position are not exact inverses of each other, so several tests pin down when a value
// may drift and when it must stay untouched.
class NoisePagesTest : public QObject {
    Q_OBJECT

private:
    // Looks a control up by the object name that IdName makes from its id, at any depth below the
    // parent. A control of another type under that name counts as missing too, because findChild
    // also matches on T.
    template <typename T>
    static T* Find(QWidget* parent, int id) {
        T* w = parent->findChild<T*>(IdName(id));
        // QVERIFY cannot be used here, since it expands to a plain return and this function
        // returns a pointer. qFatal ends the whole run, so callers can use the result without a
        // null check.
        if (w == nullptr) qFatal("no control %d", id);
        return w;
    }

    // Lives as long as the test object, so every dialog here gets the same library path. A preset
    // saved by one test would still be there for the next, and the checks on the combo index count
    // on the first preset being entry 1.
    QTemporaryDir m_dir;
    std::string Library() const { return m_dir.filePath("myPresets.vtp").toStdString(); }

private slots:
    // Basic settings are stored as whole hundredths and shown with two decimals, so 5 must read
    // 0.05 and not 0.5.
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
            // The block was written behind the page's back, so the controls follow only after this
            // refresh.
            page.RefreshFromParams();
            // The ids are written as bare numbers here, which pins the values themselves. The
            // later lookups go through the IDC constants and would follow a renumbering.
            QCOMPARE(Find<QSlider>(&page, 32920 + i)->value(), value);
            QCOMPARE(Find<QLineEdit>(&page, 32930 + i)->text(), text);
        }
        // And the other way: a movement shows the new value.
        auto* slider = Find<QSlider>(&page, int(IDC_BASIC_SLIDER_FIRST) + residueRemoval);
        // A slider emits valueChanged only when its value differs, so the row that already stands
        // at 5 moves to 6 instead.
        slider->setValue(value == 5 ? 6 : 5);
        QCOMPARE(Find<QLineEdit>(&page, int(IDC_BASIC_EDIT_FIRST) + residueRemoval)->text(),
                 value == 5 ? QString("0.06") : QString("0.05"));
    }

    // Drags from 30 through 31 to 60. All 30 values must reach the block and the edit box as they
    // pass, while the preview is filtered once, at the release.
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
        // Qt calls direct slots in the order they were connected, so this one runs after any the
        // page connected while it was built. What it records is therefore the block and the text
        // as the page left them for that movement.
        connect(slider, &QSlider::valueChanged, this, [&] {
            stored.push_back(dialog.params.settings[overallStrength]);
            shown.push_back(edit->text());
        });
        // Created after the dialog is on screen, so filtering done while opening is not counted.
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        std::vector<int> path;
        // Steps of one need a groove with at least about a pixel per position. On a shorter slider
        // two neighbouring values would share a pixel, and the recorded list would no longer equal
        // the path.
        for (int v = 31; v <= 60; ++v) path.push_back(v);
        DragSlider(slider, path);

        QCOMPARE(stored, path);
        QCOMPARE(shown.size(), path.size());
        for (size_t i = 0; i < path.size(); ++i) QCOMPARE(shown[i], BasicValueText(path[i]));
        QCOMPARE(refiltered.count(), 1);
        // Entry 0 is the custom entry. A changed setting no longer matches the preset, so the
        // combo must leave entry 1.
        QCOMPARE(dialog.presetCombo->currentIndex(), 0);
        QCOMPARE(dialog.presetCombo->currentText(), QString("自定义..."));
        QCOMPARE(dialog.params.settings[overallStrength], 60);
    }

    // Press and release are sent separately so the state in between can be checked: the value is
    // stored at the press, but the filter run waits for the release.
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
        // The count is a total since the spy was made, so 1 means that the ignored key added
        // nothing.
        QCOMPARE(refiltered.count(), 1);
    }

    // The scale runs downwards and bends at the middle. From 0 to 50 the factor is (100 -
    // position) * 0.04 - 1, so 0 gives 3.0 and 50 gives 1.0. The lower half fits (100 - position)
    // * 0.02, so 75 gives 0.5.
    void lumaMapping_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("refreshed");  // the position a refresh puts the thumb at
        QTest::newRow("middle") << 50 << 1.0 << "100%" << 50;
        QTest::newRow("top") << 0 << 3.0 << "300%" << 0;
        QTest::newRow("bottom") << 100 << 0.0 << "0%" << 100;
        QTest::newRow("49") << 49 << 51 * 0.04 - 1 << "104%" << 49;
        // Position 42 stores 58 * 0.04 - 1, about 1.32. On paper (1.32 + 1) / 0.04 is 58 again,
        // but the refresh puts the thumb at 43, as if the quotient fell just short of 58 and lost
        // its fraction.
        QTest::newRow("42 drifts") << 42 << 58 * 0.04 - 1 << "132%" << 43;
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
            // QCOMPARE on doubles allows a tiny relative difference, so rounding in the last
            // digits passes. Against 0.0 that tolerance is nil, and the bottom row must give
            // exactly zero.
            QCOMPARE(params.lumaFactor[i], factor);
            QCOMPARE(Find<QLineEdit>(&page, IDC_LUMA_EDIT_FIRST + i)->text(), text);
        }
        page.RefreshFromParams();
        QCOMPARE(Find<QSlider>(&page, IDC_LUMA_SLIDER_FIRST + 4)->value(), refreshed);
        // A refresh may move the thumb but must not store what the thumb then says. In the
        // drifting row, position 43 would turn 1.32 into 57 * 0.04 - 1 = 1.28.
        QCOMPARE(params.lumaFactor[4], factor);
    }

    // A factor beyond the slider's range is shown as the nearest end, 300% at position 0, while
    // the block keeps the real 4.2. Showing a value must not clamp it.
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
        // Fails if a movement stored the whole page instead of its own knot, because slider 2
        // stands at 0 and would write 3.0 over the 4.2.
        QCOMPARE(params.lumaFactor[2], 4.2);
    }

    // Bands use one straight scale, gain = position * 0.03. Position 33 gives 0.99 and 34 gives
    // 1.02, so no thumb position stands for exactly 100%.
    void bandMapping_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("gain");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("refreshed");
        QTest::addColumn<QString>("refreshedText");
        QTest::newRow("top") << 100 << 3.0 << "300%" << 100 << "300%";
        QTest::newRow("zero") << 0 << 0.0 << "0%" << 0 << "0%";
        QTest::newRow("33") << 33 << 33 * 0.03 << "99%" << 33 << "99%";
        // After the refresh the thumb is at 10 but the box still says 33%. The text comes from the
        // stored gain; taken from the thumb it would be 30%.
        QTest::newRow("11 drifts") << 11 << 11 * 0.03 << "33%" << 10 << "33%";
    }
    void bandMapping() {
        QFETCH(int, position);
        QFETCH(double, gain);
        QFETCH(QString, text);
        QFETCH(int, refreshed);
        QFETCH(QString, refreshedText);
        NoiseParams params;
        // Set before the page is built, because the tooltips are checked ahead of the first
        // refresh.
        for (double& n : params.bandNoise) n = 2.0;
        CNoiseAdvanced page(&params, nullptr);
        // The band ids are listed one by one, so nothing here relies on them being consecutive.
        const int sliders[] = {IDC_BAND_SLIDER_0, IDC_BAND_SLIDER_1, IDC_BAND_SLIDER_2,
                               IDC_BAND_SLIDER_3};
        const int edits[] = {IDC_BAND_EDIT_0, IDC_BAND_EDIT_1, IDC_BAND_EDIT_2, IDC_BAND_EDIT_3};
        for (int b = 0; b < kBandCount; ++b) {
            auto* slider = Find<QSlider>(&page, sliders[b]);
            slider->setValue(position == 50 ? 60 : 50);
            slider->setValue(position);
            QCOMPARE(params.bandGain[b], gain);
            QCOMPARE(Find<QLineEdit>(&page, edits[b])->text(), text);
            // The measured noise the percentage applies to is a hover away.
            QVERIFY(Find<QLineEdit>(&page, edits[b])->toolTip().contains("2.00"));
        }
        page.RefreshFromParams();
        QCOMPARE(Find<QSlider>(&page, IDC_BAND_SLIDER_2)->value(), refreshed);
        QCOMPARE(Find<QLineEdit>(&page, IDC_BAND_EDIT_2)->text(), refreshedText);
    }

    // A gain of 1.0 lies between two positions: 1.0 / 0.03 is 33.3, so the thumb stands at 33
    // while the box says 100%. Touching the thumb stores what the position means, 33 * 0.03 =
    // 0.99.
    void bandUnitGainDriftsOneStepWhenTouched() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(Library(), &doc);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // DragSlider works from the slider's on-screen geometry, so the page has to be the visible
        // tab before the drag.
        dialog.sheet->setCurrentIndex(1);
        dialog.params.bandNoise[0] = 2.0;
        dialog.params.bandGain[0] = 1.0;
        dialog.advancedPage->RefreshFromParams();
        auto* slider = Find<QSlider>(dialog.advancedPage, IDC_BAND_SLIDER_0);
        QCOMPARE(slider->value(), 33);
        QCOMPARE(Find<QLineEdit>(dialog.advancedPage, IDC_BAND_EDIT_0)->text(), QString("100%"));
        // Pressing and releasing the thumb without moving it is still a notification.
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        // With no values the helper sends just a press and a release at the thumb's centre. The
        // value stays 33 and valueChanged is not emitted, so the store and the refilter have to
        // come from the end of the interaction.
        DragSlider(slider, {});
        QCOMPARE(slider->value(), 33);
        QCOMPARE(dialog.params.bandGain[0], 33 * 0.03);
        QCOMPARE(Find<QLineEdit>(dialog.advancedPage, IDC_BAND_EDIT_0)->text(), QString("99%"));
        QCOMPARE(refiltered.count(), 1);
    }

    void movingBandTwoChangesOnlyItsGain() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(Library(), &doc);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.sheet->setCurrentIndex(1);
        double luma[kLumaKnots];
        // Each knot gets its own factor, 0.5 up to 2.5, and the bands get 1.0 to 1.3, so a value
        // written to the wrong place shows up.
        for (int i = 0; i < kLumaKnots; ++i) luma[i] = dialog.params.lumaFactor[i] = 0.5 + 0.25 * i;
        for (int b = 0; b < kBandCount; ++b) dialog.params.bandGain[b] = 1.0 + 0.1 * b;
        const DenoiseSettings settings = dialog.params.settings;
        dialog.advancedPage->RefreshFromParams();

        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        DragSlider(Find<QSlider>(dialog.advancedPage, IDC_BAND_SLIDER_2), {50, 60, 70});
        QCOMPARE(dialog.params.bandGain[2], 70 * 0.03);
        // The other gains must keep values their thumbs cannot express. Band 1 holds 1.1, which
        // lies between positions 36 and 37; stored back from 36 it would become 1.08.
        for (int b : {0, 1, 3}) QCOMPARE(dialog.params.bandGain[b], 1.0 + 0.1 * b);
        for (int i = 0; i < kLumaKnots; ++i) QCOMPARE(dialog.params.lumaFactor[i], luma[i]);
        QVERIFY(dialog.params.settings == settings);
        QCOMPARE(refiltered.count(), 1);
        QCOMPARE(dialog.presetCombo->currentIndex(), 0);
    }

    // The luminance sliders are vertical, so DragSlider moves along y here. Three moves end at
    // position 0, the 300% end, and still cause one filter run.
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
        // Qt by default puts the minimum of a vertical slider at the bottom. This check holds the
        // page to the reverse, so that pushing a thumb up raises the factor.
        QVERIFY(handle.center().y() < slider->height() / 2);
    }

    // Leaving a tab sets its controls again from the stored values. For a band this can move the
    // thumb; for a basic setting, stored as the slider's own whole number, it must not.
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
        // The stored 0.33 comes back as position 10, the same drift as in bandMapping.
        QCOMPARE(band->value(), 10);
        auto* basic = Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + detailBoost);
        basic->setValue(42);
        // Going to the other tab and back makes the basic page go through the same write-back, and
        // 42 has to survive it.
        dialog.sheet->setCurrentIndex(1);
        dialog.sheet->setCurrentIndex(0);
        QCOMPARE(basic->value(), 42);
        QCOMPARE(dialog.params.settings[detailBoost], 42);
    }

    // A typed value is stored on Enter or when the box loses focus, and refilters once; text
    // that is no value in range goes back to the value shown before and changes nothing.
    void typedValues_data() {
        QTest::addColumn<QString>("kind");  // basic, luma or band
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enter");     // else the focus moves on
        QTest::addColumn<QString>("shown");  // the box afterwards
        QTest::addColumn<double>("stored");  // the block's value afterwards
        QTest::addColumn<int>("thumb");
        QTest::addColumn<QString>("said");  // the word under the box about a refused entry
        QTest::newRow("basic, Enter")
            << "basic" << 2 << "0.55" << true << "0.55" << 55.0 << 55 << QString();
        // A comma counts as the decimal point, and the box is rewritten in the usual form, so 0,6
        // becomes 0.60.
        QTest::newRow("basic, comma, focus out")
            << "basic" << 0 << "0,6" << false << "0.60" << 60.0 << 60 << QString();
        QTest::newRow("basic, leading point")
            << "basic" << 6 << ".05" << true << "0.05" << 5.0 << 5 << QString();
        QTest::newRow("basic, rounded")
            << "basic" << 5 << "0.456" << true << "0.46" << 46.0 << 46 << QString();
        // In a refused row the last columns hold what the first preset already had, here 30 for
        // setting 2.
        QTest::newRow("basic, above 1") << "basic" << 2 << "1.5" << true << "0.30" << 30.0 << 30
                                        << QString("“1.5”未采用：请输入 0.00 到 1.00 之间的数值");
        QTest::newRow("basic, negative") << "basic" << 2 << "-0.1" << false << "0.30" << 30.0 << 30
                                         << QString("“-0.1”未采用：请输入 0.00 到 1.00 之间的数值");
        QTest::newRow("basic, letters") << "basic" << 2 << "abc" << false << "0.30" << 30.0 << 30
                                        << QString("“abc”未采用：请输入 0.00 到 1.00 之间的数值");
        QTest::newRow("basic, empty") << "basic" << 2 << "" << true << "0.30" << 30.0 << 30
                                      << QString("“”未采用：请输入 0.00 到 1.00 之间的数值");
        // Typed values can fall between positions: (1.5 + 1) / 0.04 is 62.5, and the thumb goes to
        // 38. The block keeps exactly 1.5, not the 1.48 that position 38 stands for.
        QTest::newRow("luma, percent")
            << "luma" << 4 << "150%" << true << "150%" << 1.5 << 38 << QString();
        QTest::newRow("luma, number, focus out")
            << "luma" << 0 << "75" << false << "75%" << 0.75 << 63 << QString();
        QTest::newRow("luma, above 300") << "luma" << 8 << "301" << true << "100%" << 1.0 << 50
                                         << QString("“301”未采用：请输入 0% 到 300% 之间的数值");
        // The percent sign is optional. 2.5 / 0.03 is 83.3, so the thumb goes to 83 while the
        // stored gain stays 2.5.
        QTest::newRow("band") << "band" << 2 << "250" << true << "250%" << 2.5 << 83 << QString();
        QTest::newRow("band, negative") << "band" << 1 << "-5%" << false << "100%" << 1.0 << 33
                                        << QString("“-5%”未采用：请输入 0% 到 300% 之间的数值");
    }
    void typedValues() {
        QFETCH(QString, kind);
        QFETCH(int, index);
        QFETCH(QString, typed);
        QFETCH(bool, enter);
        QFETCH(QString, shown);
        QFETCH(double, stored);
        QFETCH(int, thumb);
        QFETCH(QString, said);
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(Library(), &doc);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Keyboard focus moves between widgets only in an active window, and the focus-out rows
        // depend on the box really losing it.
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const int bandEdits[] = {IDC_BAND_EDIT_0, IDC_BAND_EDIT_1, IDC_BAND_EDIT_2,
                                 IDC_BAND_EDIT_3};
        const int bandSliders[] = {IDC_BAND_SLIDER_0, IDC_BAND_SLIDER_1, IDC_BAND_SLIDER_2,
                                   IDC_BAND_SLIDER_3};
        QWidget* page = dialog.basicPage;
        int editId = int(IDC_BASIC_EDIT_FIRST) + index;
        int sliderId = int(IDC_BASIC_SLIDER_FIRST) + index;
        auto value = [&] { return double(dialog.params.settings[index]); };
        // Held in a std::function so the advanced rows can swap in another reader. Basic settings
        // are whole numbers and are widened to double to share the stored column.
        std::function<double()> read = value;
        if (kind != "basic") {
            dialog.sheet->setCurrentIndex(1);
            page = dialog.advancedPage;
            editId = kind == "luma" ? IDC_LUMA_EDIT_FIRST + index : bandEdits[index];
            sliderId = kind == "luma" ? IDC_LUMA_SLIDER_FIRST + index : bandSliders[index];
            read = [&] {
                return kind == "luma" ? dialog.params.lumaFactor[index]
                                      : dialog.params.bandGain[index];
            };
        }
        auto* edit = Find<QLineEdit>(page, editId);
        auto* slider = Find<QSlider>(page, sliderId);
        // Works out from the row whether the entry should be taken: a refused one leaves the value
        // as it is. An accepted row must therefore store something other than the starting value,
        // or the test would expect no filter run. It has to be read before typing begins.
        const bool accepted = read() != stored;
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);

        edit->setFocus();
        edit->selectAll();
        // Empties the box explicitly. In the row with an empty entry keyClicks sends nothing, and
        // this is the only edit.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, typed);
        QCOMPARE(refiltered.count(), 0);  // nothing happens while typing
        if (enter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            slider->setFocus();

        QCOMPARE(edit->text(), shown);
        QCOMPARE(read(), stored);
        QCOMPARE(slider->value(), thumb);
        // Refused, never silently: the stored value is back and a word says why.
        QCOMPARE(qobject_cast<CValueEdit*>(edit)->Refusal(), said);
        // Exactly one run for an accepted value, so neither Enter nor the slider gaining focus may
        // add a second.
        QCOMPARE(refiltered.count(), accepted ? 1 : 0);
        QCOMPARE(dialog.presetCombo->currentIndex(), accepted ? 0 : 1);
        // Enter belongs to the box: it does not press the dialog's OK.
        QVERIFY(dialog.isVisible());
    }

    // Escape works in two stages. While the box holds unfinished typing it restores the stored
    // text and the dialog stays open; with nothing left to undo, the next Escape rejects the
    // dialog.
    void escapeUndoesTypingThenCloses() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(Library(), &doc);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* edit = Find<QLineEdit>(dialog.basicPage, int(IDC_BASIC_EDIT_FIRST) + detailBoost);
        edit->selectAll();
        QTest::keyClicks(edit, "0.9");
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(edit->text(), QString("0.00"));
        QCOMPARE(dialog.params.settings[detailBoost], 0);
        QVERIFY(dialog.isVisible());
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(dialog.isHidden());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // The labels the pages show are the settings table's, in both languages.
    void basicLabelsFollowTheSettingsTable() {
        // The language is installed before each page is built. Chinese comes last and so stays in
        // force for the tests that follow.
        for (UiLanguage language : {UiLanguage::English, UiLanguage::Chinese}) {
            InstallUiLanguage(language);
            NoiseParams params;
            CNoiseBasic page(&params, nullptr);
            for (const SettingInfo& setting : kSettingsTable) {
                QLabel* label = nullptr;
                // Finds the label through its buddy, the slider it belongs to, so a correct text
                // attached to the wrong slider fails as well.
                for (QLabel* l : page.findChildren<QLabel*>())
                    if (l->buddy() == page.sliders[setting.id]) label = l;
                QVERIFY2(label != nullptr, setting.cliName);
                QCOMPARE(label->text(),
                         QString::fromUtf8(language == UiLanguage::English ? setting.englishLabel
                                                                           : setting.chineseLabel));
            }
        }
    }

    // Each of the nine luminance sliders says which brightness it is for, grouped in three
    // ranges; the labels sit above their own slider.
    void advancedLabels_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QStringList>("ranges");
        QTest::newRow("English") << true << QStringList({"Shadows", "Midtones", "Highlights"});
        QTest::newRow("Chinese") << false << QStringList({"暗部", "中间调", "亮部"});
    }
    void advancedLabels() {
        QFETCH(bool, english);
        QFETCH(QStringList, ranges);
        InstallUiLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
        NoiseParams params;
        CNoiseAdvanced page(&params, nullptr);
        // Shown as a window of its own, because visibility and label positions mean something only
        // after the layout has run.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QStringList shownRanges;
        for (int r = 0; r < 3; ++r)
            shownRanges << page.findChild<QLabel*>(QString("lumaRange%1").arg(r))->text();
        QCOMPARE(shownRanges, ranges);
        // Steps of 32, except that the last knot is 255, the largest 8-bit level, and not 256.
        const QStringList levels = {"0", "32", "64", "96", "128", "160", "192", "224", "255"};
        QSet<QString> names;
        for (int i = 0; i < kLumaKnots; ++i) {
            QLabel* label = page.lumaLabels[i];
            QWidget* slider = page.lumaSliders[i];
            QVERIFY(label->isVisible());
            QCOMPARE(label->text(), levels[i]);
            QVERIFY(label->geometry().bottom() < slider->geometry().top());
            // Allows two pixels, since centring widgets of different widths rounds.
            QVERIFY(qAbs(label->geometry().center().x() - slider->geometry().center().x()) <= 2);
            QVERIFY(slider->accessibleName().contains(label->text()));
            names << slider->accessibleName();
        }
        // The set drops duplicates, so this holds only if every slider has its own accessible
        // name.
        QCOMPARE(names.size(), kLumaKnots);
        // The installed language outlives the page, so Chinese is put back, the language the
        // dialog tests' expected texts are written in.
        InstallUiLanguage(UiLanguage::Chinese);
    }

    // With the third constructor argument true the controls carry other ids: the basic boxes start
    // at 32940 instead of 32930. On the advanced page the nine luminance boxes take 32940 to 32948
    // and the band boxes follow from 32949. Where the result of Find is unused, the lookup itself
    // is the check.
    void pluginIdentifiers() {
        NoiseParams params;
        CNoiseBasic basic(&params, nullptr, true);
        CNoiseAdvanced advanced(&params, nullptr, true);
        for (int i = 0; i < kSettingCount; ++i)
            QCOMPARE(Find<QLineEdit>(&basic, 32940 + i)->text(),
                     BasicValueText(params.settings[i]));
        for (int i = 0; i < kLumaKnots; ++i) Find<QLineEdit>(&advanced, 32940 + i);
        for (int b = 0; b < kBandCount; ++b) {
            // The bands go to 40, 10, 20 and 30, all different, so a slider wired to the wrong
            // band would store a gain the checks below do not expect.
            Find<QSlider>(&advanced, 32929 + b)->setValue(b == 0 ? 40 : 10 * b);
            Find<QLineEdit>(&advanced, 32949 + b);
        }
        QCOMPARE(params.bandGain[0], 40 * 0.03);
        QCOMPARE(params.bandGain[3], 30 * 0.03);
    }
};

// Supplies main with the QApplication that widgets need. The moc file is included after it because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(NoisePagesTest)
#include "test_noise_pages.moc"
