// SPDX-License-Identifier: GPL-3.0-or-later
// Settings store, the "系统" tab commands, output names and command availability.
#include <memory>
#include <set>
#include <thread>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QtTest>

#include "app/c_main_frame.h"
#include "app/c_sys_config.h"
#include "app/c_veltane_app.h"
#include "app/c_veltane_doc.h"
#include "dialogs/local_path.h"
#include "app/ribbon_table.h"
#include "engine/processor_count.h"
#include "app_test_main.h"
#include "resources/resource_ids.h"

using namespace veltane;

namespace {

int Processors() { return SystemProcessorCount(); }

void ClearStore() {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->clear();
    store->sync();
}

QVariant Stored(const QString& key) {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    return store->value(key);
}

void Store(const QString& key, const QVariant& value) {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->setValue(key, value);
    store->sync();
}

}  // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void init() { ClearStore(); }

    void firstStartUsesDefaultsAndWritesAllThree() {
        {
            CSysConfig config;
            QCOMPARE(config.processorCount, Processors());
            QCOMPARE(config.coreNumber, Processors());
            QCOMPARE(config.posName, QString("_flt"));
            QCOMPARE(config.extName, 0);
            QVERIFY(!Stored("System Info/core number").isValid());  // nothing before the end
        }
        QCOMPARE(Stored("System Info/core number").toInt(), Processors());
        QCOMPARE(Stored("System Info/extName").toInt(), 0);
        QCOMPARE(Stored("System Info/posName").toString(), QString("_flt"));
    }

    void storedCoreNumberIsReadByTheRules_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("above the processors") << Processors() + 14 << Processors();
        QTest::newRow("-1 means every processor") << -1 << Processors();
        QTest::newRow("1 stays") << 1 << 1;
        QTest::newRow("0 stays") << 0 << 0;
        QTest::newRow("-3 stays") << -3 << -3;
    }
    void storedCoreNumberIsReadByTheRules() {
        QFETCH(int, stored);
        QFETCH(int, expected);
        Store("System Info/core number", stored);
        CSysConfig config;
        QCOMPARE(config.coreNumber, expected);
    }

    void storedNamesAndFormatAreKept() {
        Store("System Info/posName", "-clean");
        Store("System Info/extName", 4);
        {
            CSysConfig config;
            QCOMPARE(config.posName, QString("-clean"));
            QCOMPARE(config.extName, 4);
            config.posName.clear();  // an empty name typed on the ribbon is stored empty
        }
        QCOMPARE(Stored("System Info/posName").toString(), QString());
        CSysConfig again;
        QCOMPARE(again.posName, QString("_flt"));
    }

    void ribbonShowsAndEditsTheSettings() {
        Store("System Info/core number", 1);
        Store("System Info/posName", "_nr");
        Store("System Info/extName", 3);
        CVeltaneDoc doc;
        auto frame = std::make_unique<CMainFrame>(&doc);
        auto* threads = qobject_cast<QLineEdit*>(frame->Control(IDC_COREN));
        auto* name = qobject_cast<QLineEdit*>(frame->Control(IDC_SAVE_NAME));
        auto* format = qobject_cast<QComboBox*>(frame->Control(IDC_SAVE_FORMAT));
        QVERIFY(threads && name && format);
        QCOMPARE(threads->text(), QString("1"));
        // The setting in the box, the machine's count in its tip.
        QVERIFY2(threads->toolTip().contains(QString("本机逻辑处理器数：%1").arg(Processors())),
                 qPrintable(threads->toolTip()));
        QCOMPARE(name->text(), QString("_nr"));
        QCOMPARE(format->currentIndex(), 3);
        // The input's format, then every format written (JPEG, BMP, TIFF, PNG, GIF, WebP, AVIF).
        QCOMPARE(format->count(), 8);
        QCOMPARE(format->itemText(0), QString("默认输入图像格式"));

        struct Case {
            const char* typed;
            int expected;
        };
        for (const Case& c : {Case{"64", 32}, Case{"abc", Processors()}, Case{"0", Processors()},
                              Case{"-5", Processors()}, Case{"3", 3}, Case{"", Processors()}}) {
            threads->setText(c.typed);
            frame->OnThreadCommand(IDC_COREN);
            QCOMPARE(frame->sysConfig()->coreNumber, c.expected);
            QCOMPARE(threads->text(), QString::number(c.expected));
        }
        // The buttons are not limited by the processor count.
        frame->Action(IDC_CORE4)->trigger();
        QCOMPARE(frame->sysConfig()->coreNumber, 4);
        QCOMPARE(threads->text(), QString("4"));
        frame->Action(IDC_CORE_DEFAULT)->trigger();
        QCOMPARE(frame->sysConfig()->coreNumber, Processors());

        QTest::keyClicks(name, "x");
        QCOMPARE(frame->sysConfig()->posName, QString("_nrx"));
        format->setCurrentIndex(5);
        emit format->activated(5);
        QCOMPARE(frame->sysConfig()->extName, 5);
        frame->Action(IDC_SAVE_DEFAULT)->trigger();
        QCOMPARE(frame->sysConfig()->posName, QString("_flt"));
        QCOMPARE(name->text(), QString("_flt"));
        QCOMPARE(format->currentIndex(), 0);

        frame->Action(IDC_CORE2)->trigger();
        frame.reset();  // the frame's end writes the store
        QCOMPARE(Stored("System Info/core number").toInt(), 2);
        QCOMPARE(Stored("System Info/posName").toString(), QString("_flt"));
        QCOMPARE(Stored("System Info/extName").toInt(), 0);
    }

    void outputNames_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");
        QTest::newRow("windows path") << "C:\\img\\photo.jpg"
                                      << "C:\\img\\photo_rst.jpg";
        QTest::newRow("two dots") << "photo.final.tif"
                                  << "photo.final_rst.tif";
        QTest::newRow("dot in directory") << "C:\\shots.2012\\photo"
                                          << "C:\\shots_rst.2012\\photo";
        // Only the file name's last "." counts: no result is written into a sibling folder.
        QTest::newRow("unix dot in directory") << "/data/shots.2012/photo"
                                               << "";
        QTest::newRow("dots in directory and name") << "shots.2012/photo.png"
                                                    << "shots.2012/photo_rst.png";
        QTest::newRow("relative") << "photo.png"
                                  << "photo_rst.png";
        QTest::newRow("no dot") << "photo"
                                << "";
        // The same names as veltane-cli's.
        QTest::newRow("trailing dot") << "photo."
                                      << "photo._rst";
        QTest::newRow("read, not written") << "photo.heic"
                                           << "photo_rst.jpg";
    }
    void outputNames() {
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        QCOMPARE(MakeOutputName(argument), expected);
        QCOMPARE(IsBatchCommandLine({argument, "params.txt"}), !expected.isEmpty());
        QVERIFY(!IsBatchCommandLine({argument}));
    }

    // Command-line names are bytes: whatever is not UTF-8 comes back unchanged.
    void namesKeepTheirBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("utf-8") << QByteArray("caf\xC3\xA9 \xF0\x9F\x98\x80.png");
        QTest::newRow("latin-1") << QByteArray("caf\xE9.png");
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80.png");
        QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF.png");
        QTest::newRow("cut sequence") << QByteArray("x\xE2\x82");
        QTest::newRow("every high byte") << [] {
            QByteArray all;
            for (int b = 0x80; b <= 0xFF; ++b) all += char(b);
            return all;
        }();
    }
    void namesKeepTheirBytes() {
        QFETCH(QByteArray, bytes);
        const QString text = DecodeLocalPath(bytes);
        QCOMPARE(QByteArray::fromStdString(EncodeLocalPath(text)), bytes);
        QCOMPARE(MakeOutputName(text).isEmpty(), !bytes.contains('.'));
    }

    // Every command the ribbon holds, in every state; a new command has to be pinned here.
    void commandAvailabilityPerState() {
        // Empty, Loaded, Ready, Estimating, Filtering, Cancelled, Done.
        const DocState states[] = {DocState::Empty,      DocState::Loaded,    DocState::Ready,
                                   DocState::Estimating, DocState::Filtering, DocState::Cancelled,
                                   DocState::Done};
        const char* const always = "1111111";
        const char* const idle = "0110011";
        const char* const never = "0000000";
#define PIN(symbol, enabled) \
    { symbol, #symbol, enabled }
        const struct {
            int id;
            const char* name;
            const char* enabled;
        } pins[] = {
            PIN(ID_FILE_OPEN, always),
            PIN(ID_FILE_SAVE, idle),
            PIN(ID_EDIT_UNDO, idle),
            PIN(ID_EDIT_REDO, idle),
            PIN(ID_APP_ABOUT, always),
            PIN(ID_APP_EXIT, always),
            PIN(ID_FILE_PRINT_DIRECT, never),
            PIN(ID_ZOOM_100, idle),
            PIN(ID_ZOOM_FIT, idle),
            PIN(ID_ZOOM_DN, idle),
            PIN(ID_ZOOM_75, idle),
            PIN(ID_ZOOM_50, idle),
            PIN(ID_ZOOM_25, idle),
            PIN(ID_ZOOM_EDITOR, idle),
            PIN(ID_ZOOM_UP, idle),
            PIN(ID_ZOOM_150, idle),
            PIN(ID_ZOOM_200, idle),
            PIN(ID_ZOOM_300, idle),
            PIN(ID_ZOOM_400, idle),
            PIN(ID_FILE_REOPEN, idle),
            PIN(IDC_FILE_CLOSE, idle),
            PIN(ID_DENOISE_ESTM, idle),
            PIN(ID_DENOISE_PROEDITOR, never),
            PIN(ID_DENOISE_PROGRESS, never),
            PIN(ID_DENOISE_STOP, "0001100"),
            PIN(IDC_PROY_SLIDER1, idle),
            PIN(IDC_PROY_SLIDER2, idle),
            PIN(IDC_PROY_SLIDER3, idle),
            PIN(ID_PROY_EDITOR1, idle),
            PIN(ID_PROY_EDITOR2, idle),
            PIN(ID_PROY_EDITOR3, idle),
            PIN(IDC_PROY_DEFAULT, idle),
            PIN(IDC_PROC_SLIDER1, idle),
            PIN(IDC_PROC_SLIDER2, idle),
            PIN(IDC_PROC_SLIDER3, idle),
            PIN(ID_PROC_EDITOR1, idle),
            PIN(ID_PROC_EDITOR2, idle),
            PIN(ID_PROC_EDITOR3, idle),
            PIN(IDC_PROC_DEFAULT, idle),
            PIN(ID_IMAGE_LEFT, idle),
            PIN(ID_IMAGE_RIGHT, idle),
            PIN(ID_IMAGE_HFLIP, idle),
            PIN(ID_IMAGE_VFLIP, idle),
            PIN(IDC_COREN, always),
            PIN(IDC_CORE1, always),
            PIN(IDC_CORE2, always),
            PIN(IDC_CORE3, always),
            PIN(IDC_CORE4, always),
            PIN(IDC_CORE_DEFAULT, always),
            PIN(IDC_SAVE_NAME, always),
            PIN(IDC_SAVE_FORMAT, always),
            PIN(IDC_SAVE_DEFAULT, always),
            PIN(ID_SYSLINK1, always),
            PIN(ID_SYSLINK2, always),
            PIN(ID_SYSLINK3, always),
        };
#undef PIN
        std::set<int> pinned;
        for (const auto& pin : pins) {
            pinned.insert(pin.id);
            for (int i = 0; i < 7; ++i)
                QVERIFY2(IsCommandEnabled(pin.id, states[i]) == (pin.enabled[i] == '1'),
                         qPrintable(QString("%1 in state %2").arg(pin.name).arg(int(states[i]))));
        }
        for (const RibbonElement& e : RibbonTable())
            QVERIFY2(e.id == 0 || pinned.count(e.id), e.name);
    }
};

VELTANE_APP_TEST_MAIN(TestSettings)
#include "test_settings.moc"
