// SPDX-License-Identifier: GPL-3.0-or-later
// The ribbon built from its table: every element present under its identifier, prompts,
// key tips and accelerators.
#include <map>
#include <memory>
#include <set>

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "app/c_main_frame.h"
#include "app/c_ribbon_bar.h"
#include "app/c_veltane_view.h"
#include "app/c_veltane_doc.h"
#include "app/ribbon_table.h"
#include "app_test_main.h"
#include "modal_watcher.h"
#include "resources/resource_ids.h"

using namespace veltane;

class TestRibbon : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_image;
    std::unique_ptr<CVeltaneDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;

private slots:
    void initTestCase() {
        m_image = m_dir.filePath("grey.png");
        QVERIFY(
            cv::imwrite(m_image.toStdString(), cv::Mat(64, 96, CV_8UC3, cv::Scalar(60, 90, 120))));
    }
    void init() {
        m_doc = std::make_unique<CVeltaneDoc>();
        m_frame = std::make_unique<CMainFrame>(m_doc.get());
        m_frame->resize(1024, 700);
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    }
    void cleanup() {
        m_frame.reset();
        m_doc.reset();
    }

    void everyTableElementIsThere() {
        QStringList tabs;
        for (int i = 0; i < m_frame->Ribbon()->Tabs()->count(); ++i)
            tabs << m_frame->Ribbon()->Tabs()->tabText(i);
        QCOMPARE(tabs, (QStringList{"图像降噪", "其它处理", "系统", "帮助"}));
        for (const RibbonElement& e : RibbonTable()) {
            if (e.id == 0) continue;
            QWidget* control = m_frame->Control(e.id);
            QAction* action = m_frame->Action(e.id);
            QVERIFY2(control || action, e.name);
            if (control) QCOMPARE(control->objectName(), QString(e.name));
            if (action) QCOMPARE(action->objectName(), QString(e.name));
        }
        auto* reopen = m_frame->findChild<QToolButton*>("ID_FILE_REOPEN");
        QVERIFY(reopen);
        QVERIFY(reopen->toolTip().contains("重新打开现有图像"));
        QCOMPARE(reopen->statusTip(), QString("重新打开现有图像"));
        QCOMPARE(m_frame->Action(ID_FILE_OPEN)->text(), QString("打开(&O)..."));
        QCOMPARE(m_frame->Action(ID_DENOISE_ESTM)->shortcuts(),
                 (QList<QKeySequence>{QKeySequence("Ctrl+D"), QKeySequence("F2")}));
        QCOMPARE(m_frame->Action(ID_IMAGE_LEFT)->shortcut(), QKeySequence("L"));
        QCOMPARE(m_frame->Action(ID_SYSLINK2)->shortcut(), QKeySequence("F1"));
        QVERIFY(!m_frame->findChild<QToolButton*>("qat_ID_FILE_PRINT_DIRECT")->isEnabled());
    }

    void everyCommandStatesItsEnableRuleOnce() {
        std::map<int, int> rules;
        for (const RibbonCommand& command : RibbonCommands()) ++rules[command.id];
        std::set<int> placed;
        for (const RibbonElement& e : RibbonTable())
            if (e.id != 0) placed.insert(e.id);
        for (int id : placed) QVERIFY2(rules[id] == 1, qPrintable(QString::number(id)));
        QCOMPARE(rules.size(), placed.size());
    }

    // Every caption the Chinese window shows is Chinese, the field captions included.
    void fieldCaptionsSpeakTheInterfaceLanguage() {
        QStringList captions;
        for (QLabel* label : m_frame->findChildren<QLabel*>()) captions << label->text();
        QVERIFY(captions.contains("缩放") && captions.contains("进度"));
        QVERIFY(!captions.contains("Zoom") && !captions.contains("Progress"));
    }

    // The desktop entry's icon, not a drawing of the program's own.
    void windowIconIsTheApplicationIcon() {
        const QImage shown = m_frame->windowIcon().pixmap(64, 64).toImage();
        const QImage installed = QImage(":/icons/veltane-64.png");
        QVERIFY(!installed.isNull());
        QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 installed.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // File Open offers every type the program reads, GIF among them.
    void openDialogOffersEveryReadType() {
        QStringList filters;
        test::ModalWatcher<QFileDialog> dialog([&](QFileDialog* d) {
            filters = d->nameFilters();
            d->reject();
        });
        m_frame->Action(ID_FILE_OPEN)->trigger();
        QCOMPARE(dialog.seen, 1);
        QCOMPARE(filters.size(), 1);
        for (const char* pattern : {"*.gif", "*.jpg", "*.png", "*.tif", "*.bmp", "*.webp"})
            QVERIFY2(filters[0].contains(pattern), qPrintable(filters[0]));
    }

    void keyTipsPressTheFirstEnabledElement() {
        QVERIFY(m_frame->OpenDocumentFile(m_image));
        CRibbonBar* ribbon = m_frame->Ribbon();
        ribbon->ShowKeyTips(true);
        QVERIFY(ribbon->KeyTipsShown());
        QVERIFY(ribbon->PressKeyTip("C"));  // "关闭图像" before "退出程序"
        QVERIFY(!ribbon->KeyTipsShown());
        QCOMPARE(m_doc->state, DocState::Empty);
        QVERIFY(m_frame->isVisible());
        ribbon->ShowKeyTips(true);
        QVERIFY(!ribbon->PressKeyTip("Q"));
    }

    void keyTipLetterWinsOverTheSameAccelerator() {
        QVERIFY(m_frame->OpenDocumentFile(m_image));
        m_frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_frame.get()));
        QWidget* view = m_frame->ActiveView();
        view->setFocus();
        CRibbonBar* ribbon = m_frame->Ribbon();
        QTest::keyPress(view, Qt::Key_Alt);
        QTest::keyRelease(view, Qt::Key_Alt);
        QVERIFY(ribbon->KeyTipsShown());
        m_doc->sourceImage.setTo(cv::Scalar(0, 0, 0));
        // "R" is the key tip of "重新打开" and the accelerator of the right turn.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R);
        QVERIFY(!ribbon->KeyTipsShown());
        QCOMPARE(m_doc->sourceImage.cols, 96);
        QCOMPARE(m_doc->sourceImage.at<cv::Vec3b>(0, 0), cv::Vec3b(60, 90, 120));
        QVERIFY(view->hasFocus());
        // Without the tips the letter is the accelerator again.
        QTest::keyClick(view, Qt::Key_R);
        QCOMPARE(m_doc->sourceImage.cols, 64);
    }

    // Edit holds Undo and Redo, Help the manual and About; the keys are the platform's.
    void menusAndKeysAreTheUsualOnes() {
        auto ids = [this](QMenu* menu) {
            QList<int> found;
            for (QAction* a : menu->actions())
                for (int id : {ID_FILE_OPEN, ID_FILE_SAVE, ID_EDIT_UNDO, ID_EDIT_REDO, ID_APP_ABOUT,
                               ID_APP_EXIT, ID_SYSLINK1, ID_SYSLINK2, ID_SYSLINK3})
                    if (a == m_frame->Action(id)) found << id;
            return found;
        };
        CRibbonBar* ribbon = m_frame->Ribbon();
        QCOMPARE(ids(ribbon->EditMenu()), (QList<int>{ID_EDIT_UNDO, ID_EDIT_REDO}));
        QCOMPARE(ids(ribbon->HelpMenu()),
                 (QList<int>{ID_SYSLINK2, ID_SYSLINK1, ID_SYSLINK3, ID_APP_ABOUT}));
        QVERIFY(!ids(ribbon->ApplicationMenu()).contains(ID_EDIT_UNDO));
        QCOMPARE(m_frame->findChild<QToolButton*>("editMenuButton")->text(), QString("编辑"));
        QCOMPARE(m_frame->findChild<QToolButton*>("helpMenuButton")->text(), QString("帮助"));

        const struct {
            int id;
            QKeySequence::StandardKey key;
        } standard[] = {
            {ID_FILE_OPEN, QKeySequence::Open},        {ID_FILE_SAVE, QKeySequence::Save},
            {IDC_FILE_CLOSE, QKeySequence::Close},     {ID_APP_EXIT, QKeySequence::Quit},
            {ID_EDIT_UNDO, QKeySequence::Undo},        {ID_EDIT_REDO, QKeySequence::Redo},
            {ID_SYSLINK2, QKeySequence::HelpContents}, {ID_ZOOM_UP, QKeySequence::ZoomIn},
            {ID_ZOOM_DN, QKeySequence::ZoomOut}};
        for (const auto& c : standard)
            for (const QKeySequence& sequence : QKeySequence::keyBindings(c.key))
                QVERIFY2(m_frame->Action(c.id)->shortcuts().contains(sequence),
                         qPrintable(sequence.toString()));
        QVERIFY(m_frame->Action(ID_APP_ABOUT)->shortcuts().isEmpty());

        // The key tip opens the menu (closed again from inside its loop).
        ribbon->ShowKeyTips(true);
        QTimer::singleShot(50, ribbon->HelpMenu(), [&] { ribbon->HelpMenu()->close(); });
        QVERIFY(ribbon->PressKeyTip("H"));
    }

    void acceleratorsFollowTheState() {
        QVERIFY(m_frame->OpenDocumentFile(m_image));
        QTest::keyClick(m_frame.get(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(m_doc->state, DocState::Empty);
        QTest::keyClick(m_frame.get(), Qt::Key_R, Qt::ControlModifier);  // reopen: disabled now
        QCOMPARE(m_doc->state, DocState::Empty);
    }
};

VELTANE_APP_TEST_MAIN(TestRibbon)
#include "test_ribbon.moc"
