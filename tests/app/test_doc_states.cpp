// SPDX-License-Identifier: GPL-3.0-or-later
// The processing states driven through the real frame: open, estimate, preview, filter,
// finish, cancel, stop, close, and the messages and timers that go with them.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "app/c_enhance_yc.h"
#include "app/c_main_frame.h"
#include "app/c_sys_config.h"
#include "app/c_veltane_doc.h"
#include "app_test_main.h"
#include "modal_watcher.h"
#include "dialogs/preview_dialog.h"
#include "engine/processor_count.h"
#include "resources/resource_ids.h"
#include "tests/test_data.h"
#include "store/parameter_file.h"

using namespace veltane;

namespace {

constexpr int kTaskTimeoutMs = 120000;

using test::ModalWatcher;

std::vector<DocState> States(const QSignalSpy& spy) {
    std::vector<DocState> states;
    for (const QList<QVariant>& call : spy) states.push_back(call.at(0).value<DocState>());
    return states;
}

}  // namespace

class TestDocStates : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_small;  // a 256 x 192 crop of a noisy photo: quick to estimate and filter
    QString m_large;
    QString m_params;
    std::unique_ptr<CVeltaneDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;

    bool Enabled(int id) const { return m_frame->Action(id)->isEnabled(); }
    QString Message() const { return m_frame->PaneText(ID_STATUS_MESSAGE); }
    void StartFiltering(const QString& path) {
        // One worker keeps the run long enough to be caught midway on a fast machine.
        m_frame->Action(IDC_CORE1)->trigger();
        QVERIFY(m_frame->OpenDocumentFile(path));
        QVERIFY(ReadParameterFile(m_doc->profile, m_params.toStdString()));
        m_doc->DenoiseFull();  // what the preview dialog's OK sends
        QCOMPARE(m_doc->state, DocState::Filtering);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        cv::Mat noisy = cv::imread(test::DataPath("samples/chelsea_noisy.png"));
        QVERIFY(!noisy.empty());
        m_small = m_dir.filePath("small.png");
        QVERIFY(cv::imwrite(m_small.toStdString(), noisy(cv::Rect(100, 60, 256, 192))));
        // Large enough that filtering is still running when the tests stop it.
        cv::Mat large(1536, 2048, CV_8UC3);
        for (int y = 0; y < large.rows; y += noisy.rows)
            for (int x = 0; x < large.cols; x += noisy.cols) {
                const cv::Rect r(x, y, std::min(noisy.cols, large.cols - x),
                                 std::min(noisy.rows, large.rows - y));
                noisy(cv::Rect(0, 0, r.width, r.height)).copyTo(large(r));
            }
        m_large = m_dir.filePath("large.png");
        QVERIFY(cv::imwrite(m_large.toStdString(), large));
        m_params =
            QString::fromStdString(test::DataPath("vectors/estimate/chelsea_noisy.params.txt"));
    }

    void init() {
        std::unique_ptr<QSettings> store(OpenSettingsStore());
        store->clear();
        store->setValue("System Info/core number", 2);
        store->sync();
        m_doc = std::make_unique<CVeltaneDoc>();
        m_frame = std::make_unique<CMainFrame>(m_doc.get());
        m_frame->resize(1024, 768);
        m_frame->show();
    }

    void cleanup() {
        m_frame.reset();
        m_doc.reset();
    }

    void emptyFrameEnablesOnlyTheAlwaysCommands() {
        QCOMPARE(m_doc->state, DocState::Empty);
        for (int id : {ID_FILE_REOPEN, IDC_FILE_CLOSE, ID_DENOISE_ESTM, ID_DENOISE_STOP,
                       ID_FILE_SAVE, ID_ZOOM_FIT, ID_IMAGE_LEFT, ID_FILE_PRINT_DIRECT})
            QVERIFY2(!Enabled(id), qPrintable(QString::number(id)));
        for (int id :
             {ID_FILE_OPEN, ID_APP_EXIT, ID_APP_ABOUT, ID_SYSLINK2, IDC_CORE1, IDC_SAVE_DEFAULT})
            QVERIFY2(Enabled(id), qPrintable(QString::number(id)));
        QVERIFY(!m_frame->Control(IDC_PROY_SLIDER1)->isEnabled());
        QVERIFY(m_frame->Control(IDC_COREN)->isEnabled());
        QCOMPARE(Message(), QString("Veltane"));
        QCOMPARE(m_frame->PaneText(ID_STATUS_POSITION), QString("坐标"));
        QCOMPARE(m_frame->minimumSize(), QSize(800, 600));
    }

    void fullWalkFromOpenToDone() {
        QSignalSpy states(m_doc.get(), &CVeltaneDoc::docStateChanged);
        QVERIFY(m_frame->OpenDocumentFile(m_small));
        QCOMPARE(States(states),
                 (std::vector<DocState>{DocState::Empty, DocState::Loaded, DocState::Ready}));
        // The stored 2 is limited to the processors this machine has.
        QCOMPARE(Message(), QString("CPU可用核心数:%1").arg(std::min(2, SystemProcessorCount())));
        QVERIFY(Enabled(ID_DENOISE_ESTM) && Enabled(ID_FILE_SAVE) && !Enabled(ID_DENOISE_STOP));
        QCOMPARE(m_frame->RecentFiles().value(0), QFileInfo(m_small).absoluteFilePath());

        states.clear();
        DocState inDialog = DocState::Empty;
        QString messageInDialog;
        ModalWatcher<CNoiseSpec> ok([&](CNoiseSpec* d) {
            inDialog = m_doc->state;
            messageInDialog = Message();
            d->OnOK();
        });
        m_frame->Action(ID_DENOISE_ESTM)->trigger();
        QCOMPARE(m_doc->state, DocState::Estimating);
        QCOMPARE(Message(), QString("正在分析图像噪声..."));
        QVERIFY(m_frame->TimerActive(TIMER_ESTIMATE));
        QVERIFY(Enabled(ID_DENOISE_STOP) && !Enabled(ID_FILE_SAVE) && !Enabled(ID_FILE_REOPEN));
        QVERIFY(Enabled(ID_FILE_OPEN));
        QTRY_COMPARE_WITH_TIMEOUT(m_doc->state, DocState::Done, kTaskTimeoutMs);

        QCOMPARE(ok.seen, 1);
        QCOMPARE(inDialog, DocState::Ready);  // the preview opens in Ready
        QCOMPARE(messageInDialog, QString("噪声配置准备就绪..."));
        QCOMPARE(States(states), (std::vector<DocState>{DocState::Estimating, DocState::Ready,
                                                        DocState::Filtering, DocState::Done}));
        QVERIFY(!m_frame->TimerActive(TIMER_ESTIMATE) && !m_frame->TimerActive(TIMER_FILTER));
        QVERIFY(Message().startsWith("耗时：") && Message().endsWith(" 秒"));
        QCOMPARE(m_frame->progressBar->value(), 0);
        QVERIFY(m_frame->progressText->text().isEmpty());
        QCOMPARE(m_doc->showResult, 1);
        QCOMPARE(m_doc->currentImage().data, m_doc->resultImage.data);
        QCOMPARE(m_doc->resultImage.size(), m_doc->sourceImage.size());
        QVERIFY(cv::norm(m_doc->resultImage, m_doc->sourceImage, cv::NORM_INF) > 0);

        // Denoise again: the dialog opens at once on the result shown; Cancel keeps it.
        states.clear();
        const cv::Mat result = m_doc->resultImage;
        ModalWatcher<CNoiseSpec> cancel([&](CNoiseSpec* d) {
            inDialog = m_doc->state;
            d->OnCancel();
        });
        m_frame->Action(ID_DENOISE_ESTM)->trigger();
        QCOMPARE(cancel.seen, 1);
        QCOMPARE(inDialog, DocState::Done);
        QCOMPARE(States(states), (std::vector<DocState>{DocState::Done}));
        QCOMPARE(m_doc->resultImage.data, result.data);
        QCOMPARE(m_doc->currentImage().data, result.data);
    }

    void completedEstimationOpensThePreviewAfterTheTick() {
        QVERIFY(m_frame->OpenDocumentFile(m_small));
        m_frame->Action(ID_DENOISE_ESTM)->trigger();
        // No event loop while waiting: the frame's own tick cannot come first.
        while (m_doc->OverallProgress() < 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_doc->FinishEstimation();  // what the tick calls; a modal loop here would not return
        QCOMPARE(m_doc->state, DocState::Ready);
        QVERIFY(!m_frame->previewDialog->isVisible());
        QTRY_VERIFY(m_frame->previewDialog->isVisible());
        QVERIFY(m_frame->previewDialog->isModal());
        m_frame->previewDialog->OnCancel();
        QCOMPARE(m_doc->state, DocState::Ready);
    }

    // The dialog edits a copy of the document's profile: Cancel drops the edits, OK hands them
    // back and the run filters with them.
    void previewEditsACopyThatOkHandsBack() {
        QVERIFY(m_frame->OpenDocumentFile(m_small));
        m_frame->Action(ID_DENOISE_ESTM)->trigger();
        QTRY_VERIFY(m_frame->previewDialog->isVisible());
        QVERIFY(m_doc->profile.curvesReady);
        const NoiseParams measured = m_doc->profile;
        m_frame->previewDialog->params.settings[detailBoost] = 77;
        m_frame->previewDialog->params.lumaFactor[4] = 0.5;
        m_frame->previewDialog->OnCancel();
        QCOMPARE(m_doc->profile.settings[detailBoost], measured.settings[detailBoost]);
        QCOMPARE(m_doc->profile.lumaFactor[4], measured.lumaFactor[4]);

        bool sawTheProfile = false;
        QTimer::singleShot(0, m_doc.get(), [&] {
            CNoiseSpec* dialog = m_frame->previewDialog;
            sawTheProfile = dialog->params.lumaFactor[4] == measured.lumaFactor[4];
            dialog->params.lumaFactor[4] = 0.5;
            dialog->OnOK();
        });
        m_frame->Action(ID_DENOISE_ESTM)->trigger();  // measured already: opens modally
        QVERIFY(sawTheProfile);
        QCOMPARE(m_doc->profile.lumaFactor[4], 0.5);
        QTRY_COMPARE_WITH_TIMEOUT(m_doc->state, DocState::Done, 30000);
    }

    void closeDisablesTheDocumentCommands() {
        QVERIFY(m_frame->OpenDocumentFile(m_small));
        m_frame->Action(IDC_FILE_CLOSE)->trigger();
        QCOMPARE(m_doc->state, DocState::Empty);
        QVERIFY(m_doc->sourceImage.empty() && m_doc->pathName.isEmpty());
        QVERIFY(!m_frame->previewDialog && !m_frame->adjustWindow);
        for (int id : {ID_FILE_REOPEN, IDC_FILE_CLOSE, ID_DENOISE_ESTM, ID_FILE_SAVE, ID_ZOOM_100,
                       ID_IMAGE_RIGHT, ID_DENOISE_STOP})
            QVERIFY2(!Enabled(id), qPrintable(QString::number(id)));
        for (int id : {ID_FILE_OPEN, ID_APP_EXIT, ID_APP_ABOUT, ID_SYSLINK2, IDC_CORE_DEFAULT})
            QVERIFY(Enabled(id));
    }

    void reopenRestoresTheFile() {
        QVERIFY(m_frame->OpenDocumentFile(m_small));
        const cv::Mat original = m_doc->sourceImage.clone();
        m_doc->sourceImage.setTo(cv::Scalar(0, 0, 0));
        m_frame->Action(ID_FILE_REOPEN)->trigger();
        QCOMPARE(m_doc->state, DocState::Ready);
        QCOMPARE(cv::norm(m_doc->sourceImage, original, cv::NORM_INF), 0.0);
    }

    void threadSettingReachesTheDocument() {
        auto* edit = qobject_cast<QLineEdit*>(m_frame->Control(IDC_COREN));
        edit->setText("40");
        m_frame->OnThreadCommand(IDC_COREN);
        QVERIFY(m_frame->OpenDocumentFile(m_small));
        QCOMPARE(Message(), QString("CPU可用核心数:32"));
        m_frame->Action(IDC_CORE4)->trigger();
        QVERIFY(m_frame->OpenDocumentFile(m_small));
        QCOMPARE(Message(), QString("CPU可用核心数:4"));
    }

    void stopCancelsTheRunningTask_data() {
        QTest::addColumn<bool>("estimating");
        QTest::newRow("filtering") << false;
        QTest::newRow("estimating") << true;
    }
    void stopCancelsTheRunningTask() {
        QFETCH(bool, estimating);
        // A preview opening would mean the stopped task was taken for complete.
        ModalWatcher<CNoiseSpec> unexpected([](CNoiseSpec* d) { d->OnCancel(); });
        // Stop before this thread handles any event: the workers may run or even finish
        // meanwhile (their end is posted to this thread), so on any machine the stop meets a
        // running task, and its late end must finish nothing.
        if (estimating) {
            QVERIFY(m_frame->OpenDocumentFile(m_large));
            m_frame->Action(ID_DENOISE_ESTM)->trigger();
            QCOMPARE(m_doc->state, DocState::Estimating);
        } else {
            StartFiltering(m_large);
        }
        QVERIFY(Enabled(ID_DENOISE_STOP));
        m_frame->Action(ID_DENOISE_STOP)->trigger();
        QCOMPARE(m_doc->state, DocState::Ready);
        QVERIFY(m_doc->resultImage.empty());
        QCOMPARE(Message(), QString("任务已经被取消..."));
        QVERIFY(!m_frame->TimerActive(TIMER_ESTIMATE) && !m_frame->TimerActive(TIMER_FILTER));
        QCOMPARE(m_frame->progressBar->value(), 0);
        QVERIFY(m_frame->progressText->text().isEmpty());
        QVERIFY(Enabled(ID_DENOISE_ESTM) && Enabled(ID_FILE_SAVE) && !Enabled(ID_DENOISE_STOP));
        QTest::qWait(300);  // a late 100 from a stopped worker must not finish anything
        QCOMPARE(m_doc->state, DocState::Ready);
        QCOMPARE(m_doc->currentImage().data, m_doc->sourceImage.data);
        QCOMPARE(unexpected.seen, 0);
    }

    void openingAnotherImageStopsTheFilterTimer() {
        StartFiltering(m_large);
        QVERIFY(m_frame->TimerActive(TIMER_FILTER));
        QTest::qWait(30);
        QVERIFY(m_frame->OpenDocumentFile(m_small));
        QCOMPARE(m_doc->state, DocState::Ready);
        QVERIFY(!m_frame->TimerActive(TIMER_FILTER));
        QVERIFY(m_frame->progressText->text().isEmpty());
        QCOMPARE(m_doc->sourceImage.cols, 256);
    }

    void imageTooSmallToMeasureStillOpensThePreview() {
        const QString tiny = m_dir.filePath("tiny.png");
        QVERIFY(
            cv::imwrite(tiny.toStdString(), cv::Mat(30, 30, CV_8UC3, cv::Scalar(90, 120, 150))));
        QVERIFY(m_frame->OpenDocumentFile(tiny));
        QString messageInDialog;
        ModalWatcher<CNoiseSpec> cancel([&](CNoiseSpec* d) {
            messageInDialog = Message();
            d->OnCancel();
        });
        m_frame->Action(ID_DENOISE_ESTM)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(cancel.seen, 1, kTaskTimeoutMs);
        QCOMPARE(messageInDialog, QString("图像太小，无法测量噪声，已使用默认噪声配置"));
        QCOMPARE(m_doc->state, DocState::Ready);
    }

    void commandLineImageWritesTheFirstResultAndAsksToClose() {
        QVERIFY(m_frame->OpenDocumentFile(m_small));
        m_doc->outputPath = m_dir.filePath("small_rst.png");
        QSignalSpy close(m_doc.get(), &CVeltaneDoc::closeRequested);
        QVERIFY(ReadParameterFile(m_doc->profile, m_params.toStdString()));
        m_doc->DenoiseFull();
        QTRY_COMPARE_WITH_TIMEOUT(m_doc->state, DocState::Done, kTaskTimeoutMs);
        QVERIFY(m_doc->outputWritten);
        const cv::Mat written = cv::imread(m_doc->outputPath.toStdString());
        QCOMPARE(cv::norm(written, m_doc->resultImage, cv::NORM_INF), 0.0);
        QTRY_COMPARE(close.count(), 1);  // posted, not sent
    }

    void droppedFileOpensLikeFileOpen() {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(m_small)});
        QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the window's handler: without a drag in progress the application
        // would not route a drop event.
        static_cast<QObject*>(m_frame.get())->event(&drop);
        QCOMPARE(m_doc->state, DocState::Ready);
        QCOMPARE(m_doc->pathName, m_small);
        QVERIFY(m_frame->windowTitle().startsWith("small.png"));
    }

    // A link without an address is offered nowhere; asked for anyway, it says why nothing opens.
    void emptyLinkIsHiddenAndSaysWhy() {
        {
            std::unique_ptr<QSettings> store(OpenSettingsStore());
            store->setValue("Links/home", "");
            store->sync();
        }
        m_frame.reset();
        m_frame = std::make_unique<CMainFrame>(m_doc.get());
        QVERIFY(!m_frame->Action(ID_SYSLINK1)->isVisible());
        QVERIFY(m_frame->Control(ID_SYSLINK1)->isHidden());
        QString shown;
        ModalWatcher<QMessageBox> box([&](QMessageBox* b) {
            shown = b->text();
            b->accept();
        });
        m_frame->Action(ID_SYSLINK1)->trigger();
        QCOMPARE(shown, QString("没有为此链接设置地址。"));
        std::unique_ptr<QSettings>(OpenSettingsStore())->remove("Links/home");
    }

    // Help (F1, the menu, the tab's link) with nothing that can open a page: the user hears so,
    // and where the manual is.
    void helpWithoutABrowserSaysWhereTheManualIs() {
        const QString manual = QString::fromUtf8(VELTANE_SOURCE_DIR "/docs/manual/index.zh.html");
        QVERIFY(QFileInfo::exists(manual));
        {
            std::unique_ptr<QSettings> store(OpenSettingsStore());
            store->setValue("Links/help", QUrl::fromLocalFile(manual).toString());
            store->sync();
        }
        // No browser, no opener, no desktop to ask.
        QTemporaryDir nothing;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", nothing.path().toUtf8());
        for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP",
                                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            qunsetenv(name);
        m_frame.reset();
        m_frame = std::make_unique<CMainFrame>(m_doc.get());
        QString shown;
        ModalWatcher<QMessageBox> box([&](QMessageBox* b) {
            shown = b->text();
            b->accept();
        });
        m_frame->show();
        m_frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_frame.get()));
        QTest::keyClick(m_frame.get(), Qt::Key_F1);
        qputenv("PATH", path);
        std::unique_ptr<QSettings>(OpenSettingsStore())->remove("Links/help");
        QCOMPARE(box.seen, 1);
        QVERIFY2(shown.startsWith("没有可以打开使用手册的程序。"), qPrintable(shown));
        QVERIFY2(shown.contains(manual), qPrintable(shown));
    }
};

VELTANE_APP_TEST_MAIN(TestDocStates)
#include "test_doc_states.moc"
