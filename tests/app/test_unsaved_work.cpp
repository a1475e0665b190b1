// SPDX-License-Identifier: GPL-3.0-or-later
// Unsaved work: the Save / Discard / Cancel question before any way of losing it, the keys of
// Exit, Undo and Redo, and the undo history with its memory budget.
#include <memory>

#include <QAction>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTabBar>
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
#include "app/c_veltane_view.h"
#include "app/save_dialog.h"
#include "app_test_main.h"
#include "dialogs/preview_dialog.h"
#include "modal_watcher.h"
#include "resources/resource_ids.h"
#include "tests/test_data.h"
#include "dialogs/local_path.h"
#include "pipeline/run_image.h"
#include "store/parameter_file.h"

using namespace veltane;
using test::ModalWatcher;

namespace {

// Upper bound for the waits on denoising and noise estimation. The waiting macros return as soon
// as their condition holds, so a quick run costs no extra time.
constexpr int kTaskTimeoutMs = 120000;

// Test rows carry these values as int and the test body casts them back; the number also becomes
// part of the saved file's name.
enum class Way { ExitCommand, WindowClose, OpenAnother, RecentFile, Reopen, CloseImage };

// Exactly the pixels, size and type of `b` in `a` (both empty counts as equal).
bool Same(const cv::Mat& a, const cv::Mat& b) {
    // One empty and one filled image differ, while two empty ones match whatever their type.
    // Settling this first keeps empty images away from the norm below.
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    // Size and type come first because cv::norm throws on images that differ in either. NORM_INF
    // is the largest absolute difference in a channel, so 0 means identical pixels.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A document's images and state at one moment, compared later through Matches.
struct Snapshot {
    cv::Mat source, result;
    DocState state;
};
Snapshot Take(const CVeltaneDoc& doc) {
    // Copying a cv::Mat shares its pixel buffer. Without clone() a later in-place edit of the
    // document would change the snapshot too, and the comparison would pass wrongly.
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
    // Shared by all tests of the class and removed with it, so files written by one test are still
    // there for the next.
    QTemporaryDir m_dir;
    QString m_photo, m_other, m_params;
    // Declared before the frame, which is built on a raw pointer to this document: members are
    // destroyed in reverse order, so the frame goes first.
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
        // The crops need a sample of at least 196 x 124 pixels (100 + 96 by 60 + 64). PNG is
        // lossless, so the exact pixel comparisons hold after a round trip through the file.
        QVERIFY(cv::imwrite(m_photo.toStdString(), noisy(cv::Rect(100, 60, 96, 64))));
        QVERIFY(cv::imwrite(m_other.toStdString(), noisy(cv::Rect(0, 0, 80, 48))));
        m_params =
            QString::fromStdString(test::DataPath("vectors/estimate/chelsea_noisy.params.txt"));
    }
    // Runs before each test and each data row: every one starts with empty settings, a new
    // document and frame, and the small photo open.
    void init() {
        // The settings outlive a frame, so a changed undo budget would otherwise leak into the
        // next test. The caller owns the store; the temporary pointer deletes it at the end of the
        // statement.
        std::unique_ptr<QSettings>(OpenSettingsStore())->clear();
        m_doc = std::make_unique<CVeltaneDoc>();
        m_frame = std::make_unique<CMainFrame>(m_doc.get());
        m_frame->resize(1024, 768);
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
        QVERIFY(m_frame->OpenDocumentFile(m_photo));
    }
    void cleanup() {
        // The frame holds a pointer to the document and must go first.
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
        // Six ways by three answers give 18 rows, named like "reopen, discard".
        for (const auto& [wayName, way] : ways)
            for (const auto& [answerName, answer] : answers)
                QTest::addRow("%s, %s", wayName, answerName) << int(way) << int(answer);
    }
    void everyWayOfLosingAResultAsks() {
        QFETCH(int, way);
        QFETCH(int, answer);
        Denoise();
        // Taken after the denoising, so that Cancel can be shown to leave both images and the
        // state as they were.
        const Snapshot done = Take(*m_doc);
        // Way and answer in the name keep the rows apart: the exit command with Save (2048) writes
        // saved_0_2048.png.
        const QString saved = m_dir.filePath(QString("saved_%1_%2.png").arg(way).arg(answer));
        QFile::remove(saved);

        QStringList buttons;
        // Both watchers must exist before the command runs, since a modal question would otherwise
        // wait for an answer that never comes. The buttons are noted in the order of this list,
        // not in the order the box lays them out.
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
                // Raises the ribbon's signal directly, so the file need not be in the recent list.
                emit m_frame->Ribbon()->recentFileChosen(m_other);
                break;
            case Way::Reopen:
                Trigger(ID_FILE_REOPEN);
                break;
            case Way::CloseImage:
                Trigger(IDC_FILE_CLOSE);
                break;
        }
        // Exactly one question: this catches a command that never asks as well as one that asks
        // again further along its path.
        QCOMPARE(prompt.seen, 1);
        QCOMPARE(buttons, (QStringList{QString::number(QMessageBox::Save),
                                       QString::number(QMessageBox::Discard),
                                       QString::number(QMessageBox::Cancel)}));
        // Asking for a file name belongs to Save; Discard and Cancel must not bring up the dialog.
        QCOMPARE(saveDialog.seen, answer == QMessageBox::Save ? 1 : 0);
        if (answer == QMessageBox::Cancel) {
            QVERIFY(Matches(*m_doc, done));
            QVERIFY(m_frame->isVisible());
            QCOMPARE(m_doc->pathName, m_photo);
            QVERIFY(m_doc->HasUnsavedWork());
            // The checks below describe a command that went on, which a cancelled one did not.
            return;
        }
        if (answer == QMessageBox::Save) {
            // Read back from disk, so this covers the file's content and not just that the dialog
            // was answered.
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
                // The path is the same before and after reopening; the state and the missing
                // result are what show that the file was loaded afresh.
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
        // Rejecting an unexpected question keeps the test from hanging; the count at the end still
        // reports it.
        ModalWatcher<QMessageBox> prompt([](QMessageBox* box) { box->reject(); });
        // The photo opened by init() is untouched, so replacing it must not ask.
        QVERIFY(m_frame->OpenDocumentFile(m_other));
        Denoise();
        QVERIFY(m_doc->HasUnsavedWork());
        QVERIFY(SaveDocumentImage(*m_doc, m_dir.filePath("kept.png")));
        QVERIFY(!m_doc->HasUnsavedWork());
        // close() returns true when the window accepts it, so a refused close fails here.
        QVERIFY(m_frame->close());
        QCOMPARE(prompt.seen, 0);
    }

    void standardKeys() {
        const QList<QKeySequence> exit = m_frame->Action(ID_APP_EXIT)->shortcuts();
        QVERIFY(exit.contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));
        QVERIFY(!exit.contains(QKeySequence(Qt::CTRL | Qt::Key_X)));
        QVERIFY(m_frame->Action(ID_EDIT_UNDO)->shortcuts().contains(QKeySequence("Ctrl+Z")));
        QVERIFY(m_frame->Action(ID_EDIT_REDO)->shortcuts().contains(QKeySequence("Ctrl+Shift+Z")));
        QVERIFY(m_frame->Action(ID_EDIT_REDO)->shortcuts().contains(QKeySequence("Ctrl+Y")));
    }

    // The history's keys work wherever the focus is: a ribbon box's own text history, even
    // with typing in it, does not take them.
    void undoKeysReachTheHistoryFromAnyFocus_data() {
        QTest::addColumn<int>("box");  // 0: the image view
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enter");
        QTest::newRow("view") << 0 << 0 << QString() << false;
        QTest::newRow("zoom box, applied") << int(ID_ZOOM_EDITOR) << 0 << "50" << true;
        QTest::newRow("brightness box, typing") << int(ID_PROY_EDITOR1) << 1 << "12" << false;
        QTest::newRow("thread box, applied") << int(IDC_COREN) << 2 << "2" << true;
    }
    void undoKeysReachTheHistoryFromAnyFocus() {
        QFETCH(int, box);
        QFETCH(int, tab);
        QFETCH(QString, typed);
        QFETCH(bool, enter);
        const Snapshot before = Take(*m_doc);
        Trigger(ID_IMAGE_RIGHT);
        const Snapshot after = Take(*m_doc);
        m_frame->Ribbon()->Tabs()->setCurrentIndex(tab);
        m_frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_frame.get()));
        QWidget* focus = box ? m_frame->Control(box) : m_frame->ActiveView();
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        if (!typed.isEmpty()) {
            qobject_cast<QLineEdit*>(focus)->selectAll();
            QTest::keyClicks(focus, typed);
        }
        if (enter) QTest::keyClick(focus, Qt::Key_Return);
        const std::pair<QKeyCombination, const Snapshot*> presses[] = {
            {Qt::CTRL | Qt::Key_Z, &before},
            {Qt::CTRL | Qt::Key_Y, &after},
            {Qt::CTRL | Qt::Key_Z, &before},
            {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, &after}};
        for (const auto& [keys, expected] : presses) {
            QTest::keyClick(focus, keys.key(), keys.keyboardModifiers());
            QVERIFY2(Matches(*m_doc, *expected),
                     qPrintable(QKeySequence(keys).toString(QKeySequence::PortableText)));
        }
        QVERIFY(focus->hasFocus());
    }

    // The title says "*" exactly while a change is unsaved.
    void titleMarksUnsavedChanges() {
        const auto shown = [this] { return m_frame->windowHandle()->title(); };
        QCOMPARE(shown(), QString("photo.png - Veltane"));
        Trigger(ID_IMAGE_RIGHT);
        QCOMPARE(shown(), QString("photo.png* - Veltane"));
        QVERIFY(SaveDocumentImage(*m_doc, m_dir.filePath("turned.png")));
        QCOMPARE(shown(), QString("photo.png - Veltane"));
        Trigger(ID_EDIT_UNDO);  // away from what was saved
        QCOMPARE(shown(), QString("photo.png* - Veltane"));
        ModalWatcher<QMessageBox> discard(
            [](QMessageBox* b) { b->button(QMessageBox::Discard)->click(); });
        Trigger(IDC_FILE_CLOSE);
        QCOMPARE(shown(), QString("Veltane"));
    }

    // Denoise on a result works on what is shown; the dialog's Cancel, or a Stop, changes
    // nothing at all: the result stays shown and saved, the history as it was.
    void secondDenoiseKeepsOrFiltersTheResult() {
        // Ctrl+D as typed in the window, active again once the dialog has gone.
        const auto denoiseKey = [this] {
            // The last dialog gone and the document idle, or the key finds Denoise disabled.
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, kTaskTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(!m_doc->IsBusy(), kTaskTimeoutMs);
            m_frame->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_frame.get()));
            // Typed with the focus on the photograph, as after a click on it.
            m_frame->ActiveView()->setFocus(Qt::MouseFocusReason);
            QTRY_VERIFY(m_frame->ActiveView()->hasFocus());
            QTest::keyClick(m_frame->ActiveView(), Qt::Key_D, Qt::ControlModifier);
        };
        ModalWatcher<CNoiseSpec> first([](CNoiseSpec* d) { d->OnOK(); });
        denoiseKey();
        QTRY_COMPARE_WITH_TIMEOUT(m_doc->undoStack.count(), 1, kTaskTimeoutMs);
        QCOMPARE(m_doc->state, DocState::Done);
        const Snapshot once = Take(*m_doc);

        const auto unchanged = [&] {
            QVERIFY(Matches(*m_doc, once));
            QCOMPARE(m_doc->currentImage().data, m_doc->resultImage.data);
            QCOMPARE(m_doc->undoStack.count(), 1);
            QCOMPARE(m_doc->undoStack.index(), 1);
            QVERIFY(m_doc->HasUnsavedWork());
        };
        ModalWatcher<CNoiseSpec> cancel([](CNoiseSpec* d) { QTest::keyClick(d, Qt::Key_Escape); });
        denoiseKey();
        // The result is measured on the workers before the dialog opens.
        QTRY_COMPARE_WITH_TIMEOUT(cancel.seen, 1, kTaskTimeoutMs);
        unchanged();
        ModalWatcher<CNoiseSpec> stopped([this](CNoiseSpec* d) {
            d->OnOK();
            m_frame->Action(ID_DENOISE_STOP)->trigger();
        });
        denoiseKey();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.seen, 1, kTaskTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_doc->IsBusy(), kTaskTimeoutMs);
        unchanged();
        const QString saved = m_dir.filePath("once.png");
        QVERIFY(SaveDocumentImage(*m_doc, saved));
        QVERIFY(Same(cv::imread(saved.toStdString()), once.result));

        bool previewsTheResult = false;
        ModalWatcher<CNoiseSpec> again([&](CNoiseSpec* d) {
            previewsTheResult = d->document->CurrentImage().data == m_doc->resultImage.data;
            d->OnOK();
        });
        denoiseKey();
        QTRY_COMPARE_WITH_TIMEOUT(m_doc->undoStack.count(), 2, kTaskTimeoutMs);
        QVERIFY(previewsTheResult);
        QCOMPARE(m_doc->state, DocState::Done);
        QVERIFY(Same(m_doc->sourceImage, once.source));
        // The same settings on the source would give the first result again, byte for byte.
        QVERIFY(!Same(m_doc->resultImage, once.result));
        QVERIFY(m_doc->HasUnsavedWork());
        Trigger(ID_EDIT_UNDO);
        QVERIFY(Matches(*m_doc, once));
    }

    // A file that cannot be read is found out before anything is asked or released: the work,
    // its history and the title stay, and the status bar names the file and the loader's reason.
    void unreadableFileKeepsTheWork_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");  // 0: no such file, 1: a folder, 2: these bytes
        QTest::addColumn<QByteArray>("bytes");
        QFile jpeg(QString::fromStdString(test::DataPath("samples/coffee_noisy.jpg")));
        QVERIFY(jpeg.open(QIODevice::ReadOnly));
        const QByteArray whole = jpeg.readAll();
        QTest::newRow("missing") << "missing.png" << 0 << QByteArray();
        QTest::newRow("folder") << "folder.png" << 1 << QByteArray();
        QTest::newRow("text") << "notes.jpg" << 2 << QByteArray("not an image at all");
        QTest::newRow("pnm") << "coffee.ppm" << 2
                             << QByteArray("P6\n2 2\n255\n").append(12, char(128));
        QTest::newRow("truncated jpeg") << "cut.jpg" << 2 << whole.left(whole.size() / 2);
    }
    void unreadableFileKeepsTheWork() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QByteArray, bytes);
        const QString path = m_dir.filePath(name);
        if (kind == 1) QVERIFY(QDir(m_dir.path()).mkpath(name));
        if (kind == 2) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        Denoise();
        Trigger(ID_IMAGE_RIGHT);
        const Snapshot work = Take(*m_doc);
        const QString title = m_frame->windowHandle()->title();
        ModalWatcher<QMessageBox> prompt([](QMessageBox* box) { box->reject(); });

        QVERIFY(!m_frame->OpenDocumentFile(path));
        QCOMPARE(prompt.seen, 0);
        QVERIFY(Matches(*m_doc, work));
        QCOMPARE(m_doc->pathName, m_photo);
        QCOMPARE(m_doc->undoStack.count(), 2);
        QVERIFY(m_doc->HasUnsavedWork());
        QCOMPARE(m_frame->windowHandle()->title(), title);
        RunImage probe;
        Failure why;
        QVERIFY(!LoadRunImage(EncodeLocalPath(path), probe, &why));
        QVERIFY(!why.text.empty());
        QCOMPARE(m_frame->PaneText(ID_STATUS_MESSAGE),
                 QString("无法打开图像文件 %1：%2").arg(name, QString::fromStdString(why.text)));
        Trigger(ID_EDIT_UNDO);
        QCOMPARE(m_doc->state, DocState::Done);
        QCOMPARE(m_doc->sourceImage.size(), cv::Size(96, 64));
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
        // A second denoising filters the result shown: one step more.
        ModalWatcher<CNoiseSpec> ok([](CNoiseSpec* d) { d->OnOK(); });
        Trigger(ID_DENOISE_ESTM);
        QTRY_COMPARE_WITH_TIMEOUT(m_doc->undoStack.count(), int(states.size()), kTaskTimeoutMs);
        QCOMPARE(m_doc->state, DocState::Done);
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
        // Set on the live configuration, so it applies to the steps that follow without reopening
        // the image.
        m_frame->sysConfig()->undoMemoryMB = 1;
        Trigger(ID_IMAGE_VFLIP);
        // The state between the two steps, which is the furthest back a single remaining undo can
        // reach.
        const Snapshot afterFirst = Take(*m_doc);
        QCOMPARE(m_doc->undoStack.count(), 1);
        Trigger(ID_IMAGE_RIGHT);
        // One image is 640 * 480 * 3 = 921600 bytes and fits into 1048576; two make 1843200.
        // Pushing the turn therefore drops the flip, and the count stays at 1.
        QCOMPARE(m_doc->undoStack.count(), 1);  // two old images would pass 1 MB
        QVERIFY(m_doc->UndoMemoryBytes() <= 1024 * 1024);
        Trigger(ID_EDIT_UNDO);
        QVERIFY(Matches(*m_doc, afterFirst));
        QVERIFY(!m_frame->Action(ID_EDIT_UNDO)->isEnabled());
        // The opened state is out of reach: the work still counts as unsaved.
        QVERIFY(m_doc->HasUnsavedWork());

        m_frame->sysConfig()->undoMemoryMB = 0;
        // With no budget the change is still made and counts as unsaved, but no step is kept for
        // it.
        Trigger(ID_IMAGE_LEFT);
        QCOMPARE(m_doc->undoStack.count(), 0);
        QVERIFY(m_doc->HasUnsavedWork());

        // The budget is a setting of its own, written back with the others.
        m_frame.reset();
        // Read after the frame is gone, so the value has to have reached the store by then. The
        // reset in cleanup() then finds an empty pointer, which is harmless.
        std::unique_ptr<QSettings> store(OpenSettingsStore());
        QCOMPARE(store->value("System Info/undoMemoryMB").toInt(), 0);
        store->remove("System Info/undoMemoryMB");
        store->sync();
        // With the key removed and the store synced, a newly built configuration has to fall back
        // to the default.
        QCOMPARE(CSysConfig().undoMemoryMB, kDefaultUndoMemoryMB);
    }
};

// Q_OBJECT in a .cpp file needs the generated .moc included after the class, as done below.
VELTANE_APP_TEST_MAIN(TestUnsavedWork)
#include "test_unsaved_work.moc"
