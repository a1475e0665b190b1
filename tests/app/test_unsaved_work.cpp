// SPDX-License-Identifier: GPL-3.0-or-later
// Unsaved work: the Save / Discard / Cancel question before any way of losing it, the keys of
// Exit, Undo and Redo, and the undo history with its memory budget.
#include <memory>

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "app/c_enhance_yc.h"
#include "app/c_main_frame.h"
#include "app/c_ribbon_bar.h"
#include "app/c_sys_config.h"
#include "app/c_veltane_doc.h"
#include "app/save_dialog.h"
#include "app_test_main.h"
#include "dialogs/preview_dialog.h"
#include "modal_watcher.h"
#include "resources/resource_ids.h"
#include "tests/test_data.h"
#include "store/parameter_file.h"

using namespace veltane;
using test::ModalWatcher;

namespace {

constexpr int kTaskTimeoutMs = 120000;

enum class Way { ExitCommand, WindowClose, OpenAnother, RecentFile, Reopen, CloseImage };

// Exactly the pixels, size and type of `b` in `a` (both empty counts as equal).
bool Same(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

struct Snapshot {
    cv::Mat source, result;
    DocState state;
};
Snapshot Take(const CVeltaneDoc& doc) {
    return {doc.sourceImage.clone(), doc.resultImage.clone(), doc.state};
}
bool Matches(const CVeltaneDoc& doc, const Snapshot& s) {
    return doc.state == s.state && Same(doc.sourceImage, s.source) &&
           Same(doc.resultImage, s.result);
}

}  // namespace

class TestUnsavedWork : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_photo, m_other, m_params;
    std::unique_ptr<CVeltaneDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;

    // A real denoising of the small photo: the result a user would lose.
    void Denoise() {
        QVERIFY(ReadParameterFile(m_doc->profile, m_params.toStdString()));
        m_doc->DenoiseFull();
        QTRY_COMPARE_WITH_TIMEOUT(m_doc->state, DocState::Done, kTaskTimeoutMs);
    }
    void Trigger(int id) {
        QAction* a = m_frame->Action(id);
        QVERIFY2(a->isEnabled(), a->objectName().toUtf8());
        a->trigger();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const cv::Mat noisy = cv::imread(test::DataPath("samples/chelsea_noisy.png"));
        m_photo = m_dir.filePath("photo.png");
        m_other = m_dir.filePath("other.png");
        QVERIFY(cv::imwrite(m_photo.toStdString(), noisy(cv::Rect(100, 60, 96, 64))));
        QVERIFY(cv::imwrite(m_other.toStdString(), noisy(cv::Rect(0, 0, 80, 48))));
        m_params =
            QString::fromStdString(test::DataPath("vectors/estimate/chelsea_noisy.params.txt"));
    }
    void init() {
        std::unique_ptr<QSettings>(OpenSettingsStore())->clear();
        m_doc = std::make_unique<CVeltaneDoc>();
        m_frame = std::make_unique<CMainFrame>(m_doc.get());
        m_frame->resize(1024, 768);
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
        QVERIFY(m_frame->OpenDocumentFile(m_photo));
    }
    void cleanup() {
        m_frame.reset();
        m_doc.reset();
    }

    void everyWayOfLosingAResultAsks_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<int>("answer");
        const std::pair<const char*, Way> ways[] = {{"exit command", Way::ExitCommand},
                                                    {"window closed", Way::WindowClose},
                                                    {"another image", Way::OpenAnother},
                                                    {"recent file", Way::RecentFile},
                                                    {"reopen", Way::Reopen},
                                                    {"close image", Way::CloseImage}};
        const std::pair<const char*, QMessageBox::StandardButton> answers[] = {
            {"cancel", QMessageBox::Cancel},
            {"discard", QMessageBox::Discard},
            {"save", QMessageBox::Save}};
        for (const auto& [wayName, way] : ways)
            for (const auto& [answerName, answer] : answers)
                QTest::addRow("%s, %s", wayName, answerName) << int(way) << int(answer);
    }
    void everyWayOfLosingAResultAsks() {
        QFETCH(int, way);
        QFETCH(int, answer);
        Denoise();
        const Snapshot done = Take(*m_doc);
        const QString saved = m_dir.filePath(QString("saved_%1_%2.png").arg(way).arg(answer));
        QFile::remove(saved);

        QStringList buttons;
        ModalWatcher<QMessageBox> prompt([&](QMessageBox* box) {
            for (auto b : {QMessageBox::Save, QMessageBox::Discard, QMessageBox::Cancel})
                if (box->button(b)) buttons << QString::number(b);
            box->button(QMessageBox::StandardButton(answer))->click();
        });
        // The name as the file list hands it over; typing it races the list's own loading.
        ModalWatcher<CSaveDialog> saveDialog(
            [&](CSaveDialog* dialog) { emit dialog->FileDialog()->fileSelected(saved); });
        switch (Way(way)) {
            case Way::ExitCommand:
                Trigger(ID_APP_EXIT);
                break;
            case Way::WindowClose:
                m_frame->windowHandle()->close();  // what the window manager's close asks
                break;
            case Way::OpenAnother:
                m_frame->OpenDocumentFile(m_other);
                break;
            case Way::RecentFile:
                emit m_frame->Ribbon()->recentFileChosen(m_other);
                break;
            case Way::Reopen:
                Trigger(ID_FILE_REOPEN);
                break;
            case Way::CloseImage:
                Trigger(IDC_FILE_CLOSE);
                break;
        }
        QCOMPARE(prompt.seen, 1);
        QCOMPARE(buttons, (QStringList{QString::number(QMessageBox::Save),
                                       QString::number(QMessageBox::Discard),
                                       QString::number(QMessageBox::Cancel)}));
        QCOMPARE(saveDialog.seen, answer == QMessageBox::Save ? 1 : 0);
        if (answer == QMessageBox::Cancel) {
            QVERIFY(Matches(*m_doc, done));
            QVERIFY(m_frame->isVisible());
            QCOMPARE(m_doc->pathName, m_photo);
            QVERIFY(m_doc->HasUnsavedWork());
            return;
        }
        if (answer == QMessageBox::Save) {
            const cv::Mat written = cv::imread(saved.toStdString());
            QVERIFY(Same(written, done.result));
        }
        // Saved or discarded, the command went on.
        switch (Way(way)) {
            case Way::ExitCommand:
            case Way::WindowClose:
                QVERIFY(!m_frame->isVisible());
                QCOMPARE(m_doc->state, DocState::Empty);
                break;
            case Way::OpenAnother:
            case Way::RecentFile:
                QCOMPARE(m_doc->pathName, m_other);
                QCOMPARE(m_doc->state, DocState::Ready);
                break;
            case Way::Reopen:
                QCOMPARE(m_doc->state, DocState::Ready);
                QVERIFY(m_doc->resultImage.empty());
                break;
            case Way::CloseImage:
                QCOMPARE(m_doc->state, DocState::Empty);
                break;
        }
        QVERIFY(!m_doc->HasUnsavedWork());
    }

    // Nothing to lose, nothing asked: just opened, or saved since the last change.
    void savedOrUntouchedWorkIsNotAsked() {
        ModalWatcher<QMessageBox> prompt([](QMessageBox* box) { box->reject(); });
        QVERIFY(m_frame->OpenDocumentFile(m_other));
        Denoise();
        QVERIFY(m_doc->HasUnsavedWork());
        QVERIFY(SaveDocumentImage(*m_doc, m_dir.filePath("kept.png")));
        QVERIFY(!m_doc->HasUnsavedWork());
        QVERIFY(m_frame->close());
        QCOMPARE(prompt.seen, 0);
    }

    void standardKeys() {
        const QList<QKeySequence> exit = m_frame->Action(ID_APP_EXIT)->shortcuts();
        QVERIFY(exit.contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));
        QVERIFY(!exit.contains(QKeySequence(Qt::CTRL | Qt::Key_X)));
        QVERIFY(m_frame->Action(ID_EDIT_UNDO)->shortcuts().contains(QKeySequence("Ctrl+Z")));
        QVERIFY(m_frame->Action(ID_EDIT_REDO)->shortcuts().contains(QKeySequence("Ctrl+Shift+Z")));
    }

    // Each kind of step undone and redone by the commands: the pixels come back exactly.
    void undoAndRedoRestoreEveryStep() {
        QVERIFY(!m_frame->Action(ID_EDIT_UNDO)->isEnabled());
        std::vector<Snapshot> states{Take(*m_doc)};
        Denoise();
        states.push_back(Take(*m_doc));
        // An adjustment of the result shown.
        qobject_cast<QSlider*>(m_frame->Control(IDC_PROY_SLIDER1))->setValue(60);
        m_frame->adjustWindow->OnOK();
        states.push_back(Take(*m_doc));
        QVERIFY(!Same(states[2].result, states[1].result));
        Trigger(ID_IMAGE_RIGHT);
        states.push_back(Take(*m_doc));
        Trigger(ID_IMAGE_HFLIP);
        states.push_back(Take(*m_doc));
        // Denoising again drops the result; that too comes back.
        ModalWatcher<CNoiseSpec> cancel([](CNoiseSpec* d) { d->OnCancel(); });
        Trigger(ID_DENOISE_ESTM);
        QTRY_COMPARE_WITH_TIMEOUT(cancel.seen, 1, kTaskTimeoutMs);
        QCOMPARE(m_doc->state, DocState::Ready);
        QVERIFY(m_doc->resultImage.empty());
        states.push_back(Take(*m_doc));

        for (size_t i = states.size() - 1; i > 0; --i) {
            Trigger(ID_EDIT_UNDO);
            QVERIFY2(Matches(*m_doc, states[i - 1]), qPrintable(QString("undo to %1").arg(i - 1)));
        }
        QVERIFY(!m_frame->Action(ID_EDIT_UNDO)->isEnabled());
        QVERIFY(!m_doc->HasUnsavedWork());  // back where the file was
        for (size_t i = 1; i < states.size(); ++i) {
            Trigger(ID_EDIT_REDO);
            QVERIFY2(Matches(*m_doc, states[i]), qPrintable(QString("redo to %1").arg(i)));
        }
        QVERIFY(!m_frame->Action(ID_EDIT_REDO)->isEnabled());
        // The frame follows: the shown image has the turned size.
        QCOMPARE(m_frame->PaneText(ID_STATUS_SIZE), QString("尺寸:64*96"));
    }

    // The settings' budget: a step whose images do not fit goes, oldest first.
    void historyKeepsToItsMemoryBudget() {
        const cv::Mat big(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));  // 0.88 MB a copy
        const QString path = m_dir.filePath("big.png");
        QVERIFY(cv::imwrite(path.toStdString(), big));
        QVERIFY(m_frame->OpenDocumentFile(path));
        m_frame->sysConfig()->undoMemoryMB = 1;
        Trigger(ID_IMAGE_VFLIP);
        const Snapshot afterFirst = Take(*m_doc);
        QCOMPARE(m_doc->undoStack.count(), 1);
        Trigger(ID_IMAGE_RIGHT);
        QCOMPARE(m_doc->undoStack.count(), 1);  // two old images would pass 1 MB
        QVERIFY(m_doc->UndoMemoryBytes() <= 1024 * 1024);
        Trigger(ID_EDIT_UNDO);
        QVERIFY(Matches(*m_doc, afterFirst));
        QVERIFY(!m_frame->Action(ID_EDIT_UNDO)->isEnabled());
        // The opened state is out of reach: the work still counts as unsaved.
        QVERIFY(m_doc->HasUnsavedWork());

        m_frame->sysConfig()->undoMemoryMB = 0;
        Trigger(ID_IMAGE_LEFT);
        QCOMPARE(m_doc->undoStack.count(), 0);
        QVERIFY(m_doc->HasUnsavedWork());

        // The budget is a setting of its own, written back with the others.
        m_frame.reset();
        std::unique_ptr<QSettings> store(OpenSettingsStore());
        QCOMPARE(store->value("System Info/undoMemoryMB").toInt(), 0);
        store->remove("System Info/undoMemoryMB");
        store->sync();
        QCOMPARE(CSysConfig().undoMemoryMB, kDefaultUndoMemoryMB);
    }
};

VELTANE_APP_TEST_MAIN(TestUnsavedWork)
#include "test_unsaved_work.moc"
