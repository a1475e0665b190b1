// SPDX-License-Identifier: GPL-3.0-or-later
// The English interface: no Chinese left on the windows, and how the language is chosen.
#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "app/adjust_commands.h"
#include "app/c_enhance_yc.h"
#include "app/c_main_frame.h"
#include "app/c_veltane_app.h"
#include "app/c_veltane_doc.h"
#include "app/save_dialog.h"
#include "app_test_main.h"
#include "modal_watcher.h"
#include "dialogs/preview_dialog.h"
#include "dialogs/interface_language.h"
#include "dialogs/settings_store.h"
#include "resources/resource_ids.h"
#include "tests/test_data.h"

using namespace veltane;

namespace {

bool HasChinese(const QString& text) {
    static const QRegularExpression han(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return text.contains(han);
}

// Every text a user can read on the window and its visible children, with where it was found.
QStringList ChineseTexts(QWidget* window) {
    QStringList found;
    auto check = [&found](const QObject* where, const QString& what, const QString& text) {
        if (HasChinese(text))
            found << QStringLiteral("%1 %2: %3").arg(where->objectName(), what, text);
    };
    check(window, "title", window->windowTitle());
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(window) && w != window) continue;
        check(w, "tooltip", w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w)) check(w, "label", label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) check(w, "button", button->text());
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            check(w, "edit", edit->text() + edit->placeholderText());
        if (auto* box = qobject_cast<QGroupBox*>(w)) check(w, "group", box->title());
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i) check(w, "item", combo->itemText(i));
        if (auto* tabs = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < tabs->count(); ++i) check(w, "tab", tabs->tabText(i));
        for (QAction* a : w->actions()) {
            check(a, "action", a->text());
            check(a, "status tip", a->statusTip());
            if (a->menu())
                for (QAction* item : a->menu()->actions()) check(item, "menu item", item->text());
        }
        if (auto* menu = qobject_cast<QMenu*>(w))
            for (QAction* item : menu->actions()) check(item, "menu item", item->text());
    }
    return found;
}

}  // namespace

class TestEnglish : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_image;
    std::unique_ptr<CVeltaneDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;

private slots:
    void initTestCase() {
        m_image = m_dir.filePath("grey.png");
        cv::Mat image(300, 400, CV_8UC3, cv::Scalar(60, 90, 120));
        cv::randn(image, cv::Scalar::all(100), cv::Scalar::all(10));
        QVERIFY(cv::imwrite(m_image.toStdString(), image));
    }
    void init() {
        m_doc = std::make_unique<CVeltaneDoc>();
        m_frame = std::make_unique<CMainFrame>(m_doc.get());
        m_frame->resize(1280, 800);
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
        QVERIFY(m_frame->OpenDocumentFile(m_image));
    }
    void cleanup() {
        m_frame.reset();
        m_doc.reset();
    }

    // The ribbon shows one tab at a time: every tab gets its turn.
    void mainWindowSpeaksEnglish() {
        auto* tabs = m_frame->findChild<QTabBar*>("ribbonTabs");
        QVERIFY(tabs);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Denoise"));
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            const QStringList chinese = ChineseTexts(m_frame.get());
            QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('\n')));
        }
    }

    void dialogsSpeakEnglish() {
        CNoiseSpec* preview = m_frame->previewDialog.get();
        QVERIFY(preview);
        preview->show();
        QVERIFY(QTest::qWaitForWindowExposed(preview));
        QCOMPARE(preview->windowTitle(), QStringLiteral("Denoise Preview"));
        auto* sheet = preview->findChild<QTabWidget*>("sheet");
        QVERIFY(sheet);
        QStringList chinese;
        for (int page = 0; page < sheet->count(); ++page) {
            sheet->setCurrentIndex(page);
            chinese << ChineseTexts(preview);
        }
        preview->reject();

        m_frame->adjustWindow->show();
        chinese << ChineseTexts(m_frame->adjustWindow.get());
        m_frame->adjustWindow->hide();

        CSaveDialog save(m_dir.filePath("grey_flt"), 1, m_frame.get());
        save.show();
        chinese << ChineseTexts(&save);
        QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('\n')));
    }

    // Writes screens/<window>_<language>.png next to the binary: the main window, both pages of
    // the preview, the before/after window, the save dialog and the unsaved-work question, in
    // both languages.
    void screenshots() {
        const QString dir = QCoreApplication::applicationDirPath() + "/screens";
        QVERIFY(QDir().mkpath(dir));
        const QString photo = QString::fromStdString(test::DataPath("samples/chelsea_noisy.png"));
        for (UiLanguage language : {UiLanguage::Chinese, UiLanguage::English}) {
            InstallUiLanguage(language);
            const QString tag = language == UiLanguage::Chinese ? "zh" : "en";
            auto save = [&](QWidget* w, const QString& name) {
                QVERIFY(QTest::qWaitForWindowExposed(w));
                QVERIFY(w->grab().save(dir + "/" + name + "_" + tag + ".png"));
            };
            CVeltaneDoc doc;
            CMainFrame frame(&doc);
            frame.resize(1280, 800);
            frame.show();
            QVERIFY(frame.OpenDocumentFile(photo));
            save(&frame, "main");

            CNoiseSpec* preview = frame.previewDialog;
            preview->show();
            save(preview, "preview_basic");
            preview->sheet->setCurrentIndex(1);
            save(preview, "preview_advanced");
            preview->reject();

            qobject_cast<QSlider*>(frame.Control(IDC_PROY_SLIDER1))->setValue(40);
            save(frame.adjustWindow, "before_after");
            frame.adjustWindow->OnCancel();

            CSaveDialog saveDialog(m_dir.filePath("chelsea_flt"), 1, &frame);
            saveDialog.show();
            save(&saveDialog, "save");
            saveDialog.hide();

            // The question before unsaved work would be lost, in the language it speaks.
            RotateFlipCommand(doc, ID_IMAGE_RIGHT);
            QStringList chinese;
            test::ModalWatcher<QMessageBox> prompt([&](QMessageBox* box) {
                save(box, "unsaved_prompt");
                chinese = ChineseTexts(box);
                box->button(QMessageBox::Cancel)->click();
            });
            QVERIFY(!frame.close());
            QCOMPARE(prompt.seen, 1);
            QCOMPARE(chinese.isEmpty(), language == UiLanguage::English);
        }
        InstallUiLanguage(UiLanguage::English);
    }

    // The command line over the settings over the locale, which is English in this process.
    void languageChoice() {
        struct Case {
            const char* commandLine;
            const char* stored;
            UiLanguage expected;
        } cases[] = {
            {"", "", UiLanguage::English},     {"zh", "en", UiLanguage::Chinese},
            {"EN", "zh", UiLanguage::English}, {"", " zh ", UiLanguage::Chinese},
            {"fr", "", UiLanguage::English},   {"", "klingon", UiLanguage::English},
        };
        for (const Case& c : cases) {
            std::unique_ptr<QSettings>(OpenSettingsStore())
                ->setValue("System Info/language", c.stored);
            QCOMPARE(ChooseUiLanguage(c.commandLine), c.expected);
        }
        std::unique_ptr<QSettings>(OpenSettingsStore())->remove("System Info/language");
    }

    // Without option or setting the locale decides, as a fresh shell or container sets it.
    void languageFromTheLocale_data() {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("unset") << QByteArray() << QByteArray() << false;
        QTest::newRow("C") << QByteArray("C") << QByteArray() << false;
        QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << QByteArray() << false;
        QTest::newRow("POSIX") << QByteArray() << QByteArray("POSIX") << false;
        QTest::newRow("de_DE.UTF-8") << QByteArray() << QByteArray("de_DE.UTF-8") << false;
        QTest::newRow("zh_CN.UTF-8") << QByteArray() << QByteArray("zh_CN.UTF-8") << true;
        QTest::newRow("zh_TW") << QByteArray("zh_TW") << QByteArray("en_US.UTF-8") << true;
    }
    void languageFromTheLocale() {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lang);
        QFETCH(bool, chinese);
        const QByteArray savedAll = qgetenv("LC_ALL"), savedLang = qgetenv("LANG");
        qputenv("LC_ALL", lcAll);
        qputenv("LANG", lang);
        qunsetenv("LC_MESSAGES");
        const UiLanguage chosen = ChooseUiLanguage();
        qputenv("LC_ALL", savedAll);
        qputenv("LANG", savedLang);
        QCOMPARE(chosen == UiLanguage::Chinese, chinese);
    }

    void languageOptionLeavesTheOtherArguments() {
        struct Case {
            QStringList arguments;
            QString language;
            QStringList rest;
        } cases[] = {
            {{"--lang", "en", "a.jpg"}, "en", {"a.jpg"}},
            {{"a.jpg", "--lang=zh", "p.txt"}, "zh", {"a.jpg", "p.txt"}},
            {{"a.jpg", "--lang"}, "", {"a.jpg"}},
            {{"a.jpg", "p.txt"}, "", {"a.jpg", "p.txt"}},
        };
        for (Case& c : cases) {
            QCOMPARE(TakeLanguageOption(c.arguments), c.language);
            QCOMPARE(c.arguments, c.rest);
        }
    }
};

// English by locale, so the choice without settings or option lands on English here.
int main(int argc, char** argv) {
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANGUAGE", "");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Veltane");
    QCoreApplication::setApplicationName("Veltane");
    veltane::SetUpUiLanguage();
    TestEnglish test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_english.moc"
