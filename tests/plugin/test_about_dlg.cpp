// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's about page: its texts, artwork and the two links read from the settings.
#include <memory>

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "dialogs/interface_language.h"
#include "dialogs/settings_store.h"
#include "plugin/c_about_dlg.h"

using namespace veltane;
using veltane::plugin::CAboutDlg;

class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

class TestAboutDlg : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_config;
    UrlCatcher m_catcher;

    // The store the page reads, in this test's own folder.
    std::unique_ptr<QSettings> Settings() {
        return std::unique_ptr<QSettings>(OpenSettingsStore());
    }

private slots:
    void initTestCase() {
        // Settings go to a directory of this test, never to the user's nor a previous run's.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        QDesktopServices::setUrlHandler("https", &m_catcher, "open");
        QDesktopServices::setUrlHandler("mailto", &m_catcher, "open");
    }

    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("mailto");
    }

    void pageShowsArtworkAndTwoLinks() {
        CAboutDlg page;
        QCOMPARE(page.windowTitle(), QStringLiteral("关于 Veltane"));
        QCOMPARE(page.objectName(), QStringLiteral("id1010"));
        auto* home = page.findChild<QPushButton*>("id1004");
        auto* mail = page.findChild<QPushButton*>("id1012");
        auto* art = page.findChild<QLabel*>("id1011");
        QVERIFY(home && mail && art);
        QCOMPARE(home->text(), QStringLiteral("软件首页"));
        QCOMPARE(mail->text(), QStringLiteral("发送邮件"));
        QCOMPARE(art->pixmap().size(), QSize(256, 192));
    }

    // The page's texts have their own translation context, apart from the program's about box.
    void pageSpeaksEnglish() {
        InstallUiLanguage(UiLanguage::English);
        CAboutDlg page;
        InstallUiLanguage(UiLanguage::Chinese);
        QCOMPARE(page.windowTitle(), QStringLiteral("About Veltane"));
        QCOMPARE(page.findChild<QPushButton*>("id1004")->text(), QStringLiteral("Home Page"));
        QCOMPARE(page.findChild<QPushButton*>("id1012")->text(), QStringLiteral("Send Email"));
    }

    void linksOpenTheAddressesOfTheSettings_data() {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("mail");
        QTest::newRow("none set") << QString() << QString();
        QTest::newRow("set") << "https://mirror.example.net/veltane"
                             << "mailto:help@example.net";
    }

    void linksOpenTheAddressesOfTheSettings() {
        QFETCH(QString, home);
        QFETCH(QString, mail);
        {
            const auto s = Settings();
            s->remove("Links");
            if (!home.isEmpty()) s->setValue("Links/home", home);
            if (!mail.isEmpty()) s->setValue("Links/mail", mail);
        }
        m_catcher.urls.clear();
        CAboutDlg page;
        page.show();
        // No address, no button: nothing is offered that leads nowhere.
        auto* homeButton = page.findChild<QPushButton*>("id1004");
        auto* mailButton = page.findChild<QPushButton*>("id1012");
        QCOMPARE(homeButton->isVisible(), !home.isEmpty());
        QCOMPARE(mailButton->isVisible(), !mail.isEmpty());
        if (home.isEmpty()) return;
        homeButton->click();
        mailButton->click();
        QCOMPARE(m_catcher.urls, (QList<QUrl>{QUrl(home), QUrl(mail)}));
    }
};

QTEST_MAIN(TestAboutDlg)
#include "test_about_dlg.moc"
