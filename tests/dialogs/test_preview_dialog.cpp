// SPDX-License-Identifier: GPL-3.0-or-later
// The preview dialog: crop placement, dragging and resizing, presets, OK/Cancel/Help, the
// plug-in's OK, the stages, and its screenshots.
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "dialog_test_support.h"
#include "dialogs/c_track_slider.h"
#include "dialogs/hand_cursors.h"
#include "dialogs/interface_language.h"
#include "dialogs/preview_navigator.h"
#include "dialogs/settings_store.h"
#include "engine/auto_settings.h"
#include "engine/c_estimator.h"
#include "engine/region_filter.h"
#include "engine/stages.h"
#include "engine/whole_image_filter.h"
#include "resources/resource_ids.h"
#include "tests/test_data.h"
#include "store/preset_file.h"

using namespace veltane;
using veltane::test::DragSlider;
using veltane::test::ImageDocument;
using veltane::test::SendMouse;

namespace {

bool SameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

QStringList ComboItems(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// Answers the next modal file dialog with `path` (or cancels it when path is empty).
void AnswerFileDialog(const QString& path) {
    QTimer::singleShot(0, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) qFatal("no file dialog");
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
    });
}

// Closes the next message box once it shows, keeping its text.
void AnswerMessageBox(QString* text) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *text = box->text();
            box->accept();
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(20);
}

// Points the settings store at a folder of the caller's while it lives: the stages one test
// chooses never reach another.
class ScopedStore {
public:
    explicit ScopedStore(const QString& folder) : m_old(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", folder.toUtf8());
    }
    ~ScopedStore() {
        if (m_old.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_old);
    }

private:
    QByteArray m_old;
};

// The whole run's pixels: the engine on `threads` strips, then `stages` with the figures a
// run measures for them.
cv::Mat WholeStagedRun(const cv::Mat& image, const NoiseParams& params, int threads,
                       const Stages& stages) {
    CWholeImageFilter workers;
    workers.threadCount = threads;
    workers.FilterWholeImage(image, &params);
    while (workers.OverallProgress() < 100) QTest::qWait(5);
    cv::Mat whole = workers.destination.clone();
    workers.StopAll();
    ApplyStages(image, whole, stages, MeasureStages(image, params, stages, threads), threads);
    return whole;
}

cv::Mat EstimatedPhoto(const char* sample, NoiseParams& params) {
    const cv::Mat photo = cv::imread(test::DataPath(sample), cv::IMREAD_COLOR);
    cv::Mat ycrcb;
    cv::cvtColor(photo, ycrcb, cv::COLOR_BGR2YCrCb);
    CEstimator estimator;
    estimator.input = ycrcb;
    estimator.target = &params;
    estimator.Estimate();
    return photo;
}

}  // namespace

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class NoiseSpecTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_libraries = 0;

    // A fresh preset library per test, so one test's presets never reach another.
    std::string NewLibrary() {
        return m_dir.filePath(QString("lib%1.vtp").arg(++m_libraries)).toStdString();
    }

    template <typename T>
    static T* Find(QWidget* parent, int id) {
        T* w = parent->findChild<T*>(IdName(id));
        if (w == nullptr) qFatal("no control %d", id);
        return w;
    }

    static void Click(QWidget* parent, int id) {
        QTest::mouseClick(Find<QPushButton>(parent, id), Qt::LeftButton);
    }

    // Drags inside the preview from its centre by (dx, dy) in steps, then releases.
    static void DragPreview(CNoiseSpec& dialog, int dx, int dy, int steps = 4) {
        QWidget* area = dialog.previewArea;
        const QPoint start(area->width() / 2, area->height() / 2);
        SendMouse(area, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i)
            SendMouse(area, QEvent::MouseMove, start + QPoint(dx * i / steps, dy * i / steps),
                      Qt::LeftButton);
        SendMouse(area, QEvent::MouseButtonRelease, start + QPoint(dx, dy), Qt::NoButton,
                  Qt::LeftButton);
    }

    static void ShowAndWait(CNoiseSpec& dialog) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Keep the user's real settings (ours, and the file dialog's last folder) and those of a
        // previous run out of reach: the store follows XDG_CONFIG_HOME.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("config"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("config"));
    }

    void cropPlacement_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("crop");
        QTest::newRow("small") << QSize(300, 200) << QRect(0, 0, 300, 200);
        QTest::newRow("tall") << QSize(1000, 2000) << QRect(276, 744, 448, 512);
        QTest::newRow("exact") << QSize(448, 512) << QRect(0, 0, 448, 512);
        QTest::newRow("odd") << QSize(451, 515) << QRect(1, 1, 448, 512);
    }
    void cropPlacement() {
        QFETCH(QSize, image);
        QFETCH(QRect, crop);
        ImageDocument doc(test::NoisyGradient(image.width(), image.height()));
        CNoiseSpec dialog(NewLibrary(), &doc);
        ShowAndWait(dialog);
        QCOMPARE(QRect(dialog.cropX, dialog.cropY, dialog.cropWidth, dialog.cropHeight), crop);
        const cv::Rect r(crop.x(), crop.y(), crop.width(), crop.height());
        QVERIFY(SameImage(dialog.sourceCrop, doc.Image()(r)));
        QCOMPARE(dialog.resultCrop.size(), dialog.sourceCrop.size());
        // A smaller image sits whole in the area, which may be larger.
        QVERIFY(dialog.previewArea->width() >= crop.width());
        QVERIFY(dialog.previewArea->height() >= crop.height());
        QCOMPARE(dialog.previewRect.right - dialog.previewRect.left, crop.width());
        QCOMPARE(dialog.previewRect.bottom - dialog.previewRect.top, crop.height());
        QCOMPARE(Find<QLineEdit>(&dialog, IDC_PREVIEW_PERCENT)->text(), QString("100%"));
        QCOMPARE(Find<QProgressBar>(&dialog, IDC_PREVIEW_PROGRESS)->value(), 100);
    }

    void dragStopsAtImageEdges_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QPoint>("pointer");  // how far the pointer travels
        QTest::addColumn<QPoint>("crop");     // where the crop ends
        QTest::newRow("far left") << QSize(1000, 2000) << QPoint(2000, 0) << QPoint(0, 744);
        QTest::newRow("far right") << QSize(1000, 2000) << QPoint(-2000, 0) << QPoint(552, 744);
        QTest::newRow("far down") << QSize(1000, 2000) << QPoint(0, -3000) << QPoint(276, 1488);
        QTest::newRow("a little") << QSize(1000, 2000) << QPoint(-10, 20) << QPoint(286, 724);
        QTest::newRow("small image") << QSize(300, 200) << QPoint(-150, 90) << QPoint(0, 0);
    }
    void dragStopsAtImageEdges() {
        QFETCH(QSize, image);
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, crop);
        ImageDocument doc(test::NoisyGradient(image.width(), image.height()));
        CNoiseSpec dialog(NewLibrary(), &doc);
        ShowAndWait(dialog);
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);

        QWidget* area = dialog.previewArea;
        const QPoint start(area->width() / 2, area->height() / 2);
        SendMouse(area, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(dialog.dragX, area->mapTo(&dialog, start).x());
        QCOMPARE(Find<QLineEdit>(&dialog, IDC_PREVIEW_PERCENT)->text(), QString("0%"));
        for (int i = 1; i <= 4; ++i)
            SendMouse(area, QEvent::MouseMove, start + pointer * i / 4, Qt::LeftButton);
        // While dragging only the copy runs.
        QCOMPARE(refiltered.count(), 0);
        const cv::Rect at(dialog.cropX, dialog.cropY, dialog.cropWidth, dialog.cropHeight);
        QVERIFY(SameImage(dialog.sourceCrop, doc.Image()(at)));
        SendMouse(area, QEvent::MouseButtonRelease, start + pointer, Qt::NoButton, Qt::LeftButton);

        QCOMPARE(QPoint(dialog.cropX, dialog.cropY), crop);
        QCOMPARE(dialog.dragX, -1);
        QCOMPARE(refiltered.count(), 1);
        const cv::Rect end(crop.x(), crop.y(), dialog.cropWidth, dialog.cropHeight);
        QVERIFY(SameImage(dialog.sourceCrop, doc.Image()(end)));
        QCOMPARE(Find<QLineEdit>(&dialog, IDC_PREVIEW_PERCENT)->text(), QString("100%"));
    }

    void previewPaintsResultAndSourceWhileDragging() {
        ImageDocument doc(test::NoisyGradient(500, 300));
        CNoiseSpec dialog(NewLibrary(), &doc);
        ShowAndWait(dialog);
        QWidget* area = dialog.previewArea;
        // The area is taller than the image: the crop is painted in its middle.
        const QPoint origin = QPoint(dialog.previewRect.left, dialog.previewRect.top) -
                              area->mapTo(&dialog, QPoint());
        QVERIFY(area->height() > 300 && origin.y() == (area->height() - 300) / 2);
        auto shown = [&] {
            const QImage image =
                area->grab(QRect(origin, QSize(dialog.cropWidth, dialog.cropHeight)))
                    .toImage()
                    .convertToFormat(QImage::Format_BGR888);
            cv::Mat view(image.height(), image.width(), CV_8UC3,
                         const_cast<uchar*>(image.constBits()),
                         static_cast<size_t>(image.bytesPerLine()));
            return view.clone();
        };
        QVERIFY(!SameImage(dialog.sourceCrop, dialog.resultCrop));  // the filter changed something
        QVERIFY(SameImage(shown(), dialog.resultCrop));
        // Beside the crop nothing starts a drag.
        SendMouse(area, QEvent::MouseButtonPress, QPoint(10, 2), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(dialog.dragX, -1);
        SendMouse(area, QEvent::MouseButtonRelease, QPoint(10, 2), Qt::NoButton, Qt::LeftButton);
        SendMouse(area, QEvent::MouseButtonPress, origin + QPoint(10, 10), Qt::LeftButton,
                  Qt::LeftButton);
        QVERIFY(SameImage(shown(), dialog.sourceCrop));
        SendMouse(area, QEvent::MouseMove, origin + QPoint(30, 10), Qt::LeftButton);
        QCOMPARE(dialog.cropX, 26 - 20);
        QVERIFY(SameImage(shown(), dialog.sourceCrop));
        SendMouse(area, QEvent::MouseButtonRelease, origin + QPoint(30, 10), Qt::NoButton,
                  Qt::LeftButton);
        QVERIFY(SameImage(shown(), dialog.resultCrop));
    }

    // The preview is what the final run writes there, for the thread count that run will use,
    // in the program (the document's count) and in the plug-in (the run's count).
    void previewShowsTheWholeRunsPixels() {
        class ThreadedDocument : public ImageDocument {
        public:
            using ImageDocument::ImageDocument;
            int FinalThreadCount() const override { return threads; }
            int threads = 1;
        };
        const cv::Mat image = test::NoisyGradient(601, 1100);  // several strips and pieces
        for (int threads : {1, 3}) {
            auto wholeRegion = [&](const CNoiseSpec& dialog) {
                CWholeImageFilter workers;
                workers.threadCount = threads;
                workers.FilterWholeImage(image, &dialog.params);
                while (workers.OverallProgress() < 100) QTest::qWait(5);
                cv::Mat whole = workers.destination.clone();
                workers.StopAll();
                return whole(
                    cv::Rect(dialog.cropX, dialog.cropY, dialog.cropWidth, dialog.cropHeight));
            };
            ThreadedDocument doc(image);
            doc.threads = threads;
            CNoiseSpec program(NewLibrary(), &doc);
            ShowAndWait(program);
            QVERIFY(SameImage(program.resultCrop, wholeRegion(program)));
            program.reject();

            WholeImageRun run{[] {}, [] { return -1; }};
            run.threadCount = threads;
            CNoiseSpec plugin(NewLibrary(), image, run);
            ShowAndWait(plugin);
            QVERIFY(SameImage(plugin.resultCrop, wholeRegion(plugin)));
            plugin.reject();
        }
    }

    // A press on the overview centres the crop there (clamped at the edges), a drag shows the
    // original until it ends, and the crop shown is the whole run's pixels at its new place.
    void navigatorAimsTheCrop() {
        const cv::Mat image = test::NoisyGradient(2400, 1600);
        ImageDocument doc(image);
        CNoiseSpec dialog(NewLibrary(), &doc);
        ShowAndWait(dialog);
        CPreviewNavigator* nav = dialog.navigator;
        QVERIFY(nav->isVisible());
        const QRect t = nav->ThumbnailRect();
        QVERIFY(std::abs(t.width() * 2 - t.height() * 3) <= 3);  // the image's shape
        struct Aim {
            QPoint at;
            QPoint cropTopLeft;
        };
        const int w = dialog.cropWidth, h = dialog.cropHeight;
        const QPoint quarter(t.x() + t.width() / 4, t.y() + t.height() / 4);
        const QPoint q = nav->ImagePoint(quarter);
        const Aim aims[] = {
            {quarter, {q.x() - w / 2, q.y() - h / 2}},
            {t.topLeft(), {0, 0}},
            {t.bottomRight() + QPoint(30, 30), {image.cols - w, image.rows - h}},
        };
        for (const Aim& aim : aims) {
            QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
            SendMouse(nav, QEvent::MouseButtonPress, aim.at, Qt::LeftButton, Qt::LeftButton);
            QVERIFY(dialog.resultCrop.empty());  // the original while the button is held
            SendMouse(nav, QEvent::MouseButtonRelease, aim.at, Qt::NoButton, Qt::LeftButton);
            QCOMPARE(refiltered.count(), 1);
            QCOMPARE(QPoint(dialog.cropX, dialog.cropY), aim.cropTopLeft);
            const cv::Rect r(dialog.cropX, dialog.cropY, w, h);
            QVERIFY(SameImage(dialog.sourceCrop, image(r)));
            cv::Mat want;
            QVERIFY(FilterRegion(image, &dialog.params, 1, r, want));
            QVERIFY(SameImage(dialog.resultCrop, want));
        }
    }

    // The size the user gives one dialog is the next dialog's, for another photograph too;
    // back at the dialog's own size, the next one opens at its own again.
    void sizeIsKeptForTheNextDialog() {
        QSize natural, given;
        {
            ImageDocument doc(test::NoisyGradient(1600, 1200));
            CNoiseSpec dialog(NewLibrary(), &doc);
            ShowAndWait(dialog);
            natural = dialog.size();
            given = natural + QSize(120, 60);
            dialog.resize(given);
            QTRY_COMPARE(dialog.size(), given);
            dialog.reject();
        }
        for (const QSize& want : {given, natural}) {
            ImageDocument doc(test::NoisyGradient(1300, 1500));
            CNoiseSpec dialog(NewLibrary(), &doc);
            ShowAndWait(dialog);
            QCOMPARE(dialog.size(), want);
            QVERIFY(dialog.cropWidth > 448 == (want == given));
            dialog.resize(natural);
            QTRY_COMPARE(dialog.size(), natural);
            dialog.reject();
        }
    }

    // Each zoom step shows the crop the area holds at that scale, around the same centre, still
    // the whole run's pixels; fit shows the whole photograph.
    void zoomStepsChangeTheCrop() {
        const cv::Mat image = test::NoisyGradient(1500, 1100);
        ImageDocument doc(image);
        CNoiseSpec dialog(NewLibrary(), &doc);
        ShowAndWait(dialog);
        const QSize one(dialog.cropWidth, dialog.cropHeight);
        const QPoint centre(dialog.cropX + one.width() / 2, dialog.cropY + one.height() / 2);
        struct Step {
            int step;
            QSize crop;
        };
        const Step steps[] = {
            {CNoiseSpec::kZoomDouble, one / 2},
            {CNoiseSpec::kZoomHalf, one * 2},
            {CNoiseSpec::kZoomFit, {image.cols, image.rows}},
            {CNoiseSpec::kZoomOne, one},
        };
        for (const Step& s : steps) {
            dialog.zoomCombo->setCurrentIndex(s.step);
            emit dialog.zoomCombo->activated(s.step);
            QCOMPARE(QSize(dialog.cropWidth, dialog.cropHeight), s.crop);
            if (s.step != CNoiseSpec::kZoomFit)
                QVERIFY(std::abs(dialog.cropX + dialog.cropWidth / 2 - centre.x()) <= 1);
            cv::Mat want;
            QVERIFY(FilterRegion(
                image, &dialog.params, 1,
                cv::Rect(dialog.cropX, dialog.cropY, dialog.cropWidth, dialog.cropHeight), want));
            QVERIFY(SameImage(dialog.resultCrop, want));
            // The painted crop fills the area it was sized for.
            QVERIFY(dialog.previewRect.right - dialog.previewRect.left <=
                    dialog.previewArea->width());
        }
        // A drag at 200 % moves the crop by half the pointer's travel.
        dialog.zoomCombo->setCurrentIndex(CNoiseSpec::kZoomDouble);
        emit dialog.zoomCombo->activated(CNoiseSpec::kZoomDouble);
        const int x = dialog.cropX;
        DragPreview(dialog, -40, 0);
        QCOMPARE(dialog.cropX, x + 20);
        const QString dir = QCoreApplication::applicationDirPath() + "/screens";
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(dialog.grab().save(dir + "/preview_navigator_200.png"));
        dialog.zoomCombo->setCurrentIndex(CNoiseSpec::kZoomFit);
        emit dialog.zoomCombo->activated(CNoiseSpec::kZoomFit);
        QVERIFY(dialog.grab().save(dir + "/preview_navigator_fit.png"));
    }

    // Each stage box changes the preview at once, and the preview is the whole staged run's
    // pixels at the crop, in the program and in the plug-in.
    void stagesShowInThePreviewAsTheWholeRunWrites_data() {
        QTest::addColumn<bool>("guidedChroma");
        QTest::addColumn<bool>("darkBias");
        QTest::newRow("chroma") << true << false;
        QTest::newRow("darks") << false << true;
        QTest::newRow("both") << true << true;
    }
    void stagesShowInThePreviewAsTheWholeRunWrites() {
        QFETCH(bool, guidedChroma);
        QFETCH(bool, darkBias);
        const ScopedStore store(
            m_dir.filePath(QString("stages-%1%2").arg(guidedChroma).arg(darkBias)));
        class ThreadedDocument : public ImageDocument {
        public:
            using ImageDocument::ImageDocument;
            int FinalThreadCount() const override { return 2; }
        };
        NoiseParams measured;
        // Taller and wider than the crop: the stages' reach crosses its edges.
        cv::Mat photo = EstimatedPhoto("samples/coffee_noisy.png", measured);
        cv::resize(photo, photo, cv::Size(), 1.5, 1.5, cv::INTER_CUBIC);
        ThreadedDocument doc(photo);
        WholeImageRun run{[] {}, [] { return -1; }};
        run.threadCount = 2;
        for (bool plugin : {false, true}) {
            qInfo() << (plugin ? "plug-in" : "program");
            std::unique_ptr<CNoiseSpec> dialog =
                plugin ? std::make_unique<CNoiseSpec>(NewLibrary(), photo, run)
                       : std::make_unique<CNoiseSpec>(NewLibrary(), &doc);
            dialog->params = measured;
            ShowAndWait(*dialog);
            QCOMPARE(dialog->stages, Stages{});
            const cv::Mat plain = dialog->resultCrop.clone();
            const cv::Rect crop(dialog->cropX, dialog->cropY, dialog->cropWidth,
                                dialog->cropHeight);
            QVERIFY(crop.width < photo.cols && crop.height < photo.rows);
            QSignalSpy refiltered(dialog.get(), &CNoiseSpec::previewRefiltered);
            if (guidedChroma) QTest::mouseClick(dialog->basicPage->guidedChromaBox, Qt::LeftButton);
            if (darkBias) QTest::mouseClick(dialog->basicPage->darkBiasBox, Qt::LeftButton);
            QCOMPARE(refiltered.count(), int(guidedChroma) + int(darkBias));
            const Stages wanted{guidedChroma, darkBias};
            QCOMPARE(dialog->stages, wanted);
            QVERIFY(!SameImage(dialog->resultCrop, plain));
            QVERIFY(SameImage(dialog->resultCrop,
                              WholeStagedRun(photo, dialog->params, 2, wanted)(crop)));
            // The list keeps the preset: the stages are no setting of it.
            QCOMPARE(dialog->presetCombo->currentIndex(), 1);
            dialog->reject();
            StoreStages({});
        }
    }

    // The stages chosen stay chosen: the next dialog, of the program or the plug-in, opens with
    // them, from the real store; a store that never saw a choice gives none.
    void stagesAreRememberedAcrossDialogs() {
        const ScopedStore store(m_dir.filePath("remembered"));
        const cv::Mat image = test::NoisyGradient(300, 200);
        ImageDocument doc(image);
        {
            CNoiseSpec first(NewLibrary(), &doc);
            ShowAndWait(first);
            QVERIFY(!first.basicPage->guidedChromaBox->isChecked());
            QVERIFY(!first.basicPage->darkBiasBox->isChecked());
            QCOMPARE(first.stages, Stages{});
            QTest::mouseClick(first.basicPage->darkBiasBox, Qt::LeftButton);
            first.reject();
        }
        std::unique_ptr<QSettings> settings(OpenSettingsStore());
        QCOMPARE(settings->value("Stages/darkBias").toBool(), true);
        QCOMPARE(settings->value("Stages/guidedChroma").toBool(), false);
        CNoiseSpec plugin(NewLibrary(), image, WholeImageRun{[] {}, [] { return -1; }});
        ShowAndWait(plugin);
        QCOMPARE(plugin.stages, (Stages{false, true}));
        QVERIFY(plugin.basicPage->darkBiasBox->isChecked());
        QVERIFY(!plugin.basicPage->guidedChromaBox->isChecked());
        QTest::mouseClick(plugin.basicPage->darkBiasBox, Qt::LeftButton);
        plugin.reject();
        CNoiseSpec again(NewLibrary(), &doc);
        ShowAndWait(again);
        QCOMPARE(again.stages, Stages{});
    }

    // During the plug-in's whole run the stages are being read, like the settings.
    void stagesStayWhileThePluginFilters() {
        const ScopedStore store(m_dir.filePath("locked"));
        const cv::Mat image = test::NoisyGradient(64, 64);
        CNoiseSpec dialog(NewLibrary(), image, WholeImageRun{[] {}, [] { return 40; }});
        ShowAndWait(dialog);
        Click(&dialog, IDOK);
        dialog.basicPage->guidedChromaBox->setChecked(true);
        QCOMPARE(dialog.stages, Stages{});
        QVERIFY(!dialog.basicPage->guidedChromaBox->isChecked());
        QCOMPARE(StoredStages(), Stages{});
        Click(&dialog, IDCANCEL);
    }

    // A larger window shows a larger crop around the same centre, still exactly the pixels the
    // whole run writes there; back at the first size, the crop is the first one again.
    void previewFollowsWindowSize() {
        class ThreadedDocument : public ImageDocument {
        public:
            using ImageDocument::ImageDocument;
            int FinalThreadCount() const override { return 2; }
        };
        const cv::Mat image = test::NoisyGradient(1500, 1100);
        ThreadedDocument doc(image);
        CNoiseSpec dialog(NewLibrary(), &doc);
        ShowAndWait(dialog);
        CWholeImageFilter workers;
        workers.threadCount = 2;
        workers.FilterWholeImage(image, &dialog.params);
        while (workers.OverallProgress() < 100) QTest::qWait(5);
        const cv::Mat whole = workers.destination.clone();
        workers.StopAll();

        auto crop = [&] {
            return cv::Rect(dialog.cropX, dialog.cropY, dialog.cropWidth, dialog.cropHeight);
        };
        // The crop fills the area, pixel for pixel, and shows the whole run's pixels.
        auto checkCrop = [&] {
            QCOMPARE(QSize(dialog.cropWidth, dialog.cropHeight), dialog.previewArea->size());
            QVERIFY(SameImage(dialog.sourceCrop, image(crop())));
            QVERIFY(SameImage(dialog.resultCrop, whole(crop())));
            const QImage shown =
                dialog.previewArea->grab().toImage().convertToFormat(QImage::Format_BGR888);
            const cv::Mat view(shown.height(), shown.width(), CV_8UC3,
                               const_cast<uchar*>(shown.constBits()),
                               static_cast<size_t>(shown.bytesPerLine()));
            QVERIFY(SameImage(view, dialog.resultCrop));
        };
        checkCrop();
        if (QTest::currentTestFailed()) return;
        const cv::Rect first = crop();
        const QSize firstSize = dialog.size();

        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        dialog.resize(firstSize + QSize(400, 250));
        QTRY_VERIFY_WITH_TIMEOUT(refiltered.count() == 1, 60000);
        checkCrop();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(crop().width, first.width + 400);
        QCOMPARE(crop().height, first.height + 250);
        QCOMPARE(crop().x + crop().width / 2, first.x + first.width / 2);
        QCOMPARE(crop().y + crop().height / 2, first.y + first.height / 2);

        dialog.resize(firstSize);
        QTRY_VERIFY_WITH_TIMEOUT(refiltered.count() == 2, 60000);
        checkCrop();
        QCOMPARE(crop(), first);
    }

    // Writes screens/preview_<size>_<language>.png next to the binary: the dialog at its first
    // size and maximised, in both languages, with the hint under the preview.
    void previewScreenshots() {
        cv::Mat photo = cv::imread(test::DataPath("samples/coffee_noisy.png"), cv::IMREAD_COLOR);
        QVERIFY(!photo.empty());
        // Larger than a maximised preview, so the crop grows with the window.
        cv::resize(photo, photo, cv::Size(), 3, 3, cv::INTER_CUBIC);
        const QString dir = QCoreApplication::applicationDirPath() + "/screens";
        QVERIFY(QDir().mkpath(dir));
        for (bool english : {false, true}) {
            InstallUiLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
            const QString tag = english ? "en" : "zh";
            ImageDocument doc(photo);
            CNoiseSpec dialog(NewLibrary(), &doc);
            cv::Mat ycrcb;
            cv::cvtColor(photo, ycrcb, cv::COLOR_BGR2YCrCb);
            CEstimator estimator;
            estimator.input = ycrcb;
            estimator.target = &dialog.params;
            estimator.Estimate();
            ShowAndWait(dialog);

            QVERIFY(dialog.previewHint->isVisible());
            QCOMPARE(dialog.previewHint->text(),
                     english ? QString("Hold the mouse button on the preview to see the "
                                       "original; drag to move the preview.")
                             : QString("在预览上按住鼠标查看原图，拖动可移动预览位置。"));
            // The list names the built-in presets as the engine (and so veltane-cli) does.
            for (int i = 0; i < dialog.presets.Table().presetCount; ++i)
                QCOMPARE(
                    dialog.presetCombo->itemText(i + 1),
                    QString::fromStdString(dialog.presets.Table().PresetDisplayName(i, english)));
            QVERIFY(dialog.grab().save(dir + "/preview_default_" + tag + ".png"));

            const QSize firstCrop(dialog.cropWidth, dialog.cropHeight);
            const QSize screen = dialog.screen()->availableSize();
            QVERIFY2(screen.width() > dialog.width() + 100 && screen.height() > dialog.height(),
                     "the screen must be larger than the dialog (ctest gives the tests one)");
            QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
            dialog.showMaximized();
            QTRY_VERIFY_WITH_TIMEOUT(refiltered.count() > 0, 60000);
            QVERIFY(dialog.cropWidth > firstCrop.width());
            QVERIFY(dialog.cropHeight > firstCrop.height());
            QVERIFY(dialog.previewHint->isVisible());
            QVERIFY(dialog.grab().save(dir + "/preview_maximised_" + tag + ".png"));
            dialog.reject();
        }
        InstallUiLanguage(UiLanguage::Chinese);
    }

    void deleteLeavesFirstPresetAndCustom_data() {
        QTest::addColumn<int>("item");
        QTest::newRow("custom") << 0;
        QTest::newRow("first preset") << 1;
    }
    void deleteLeavesFirstPresetAndCustom() {
        QFETCH(int, item);
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(NewLibrary(), &doc);
        ShowAndWait(dialog);
        dialog.presetCombo->setCurrentIndex(item);
        Click(&dialog, IDC_PRESET_DELETE);
        QCOMPARE(dialog.presets.Table().presetCount, kBuiltInPresets);
        QCOMPARE(dialog.presetCombo->count(), kBuiltInPresets + 1);
        QCOMPARE(dialog.presetCombo->currentIndex(), item);
    }

    // Auto reads the whole image and the measured profile, shows its settings and says "custom";
    // an unmeasured profile gives the first built-in preset.
    void autoChoosesFromTheWholeImage() {
        const cv::Mat photo = cv::imread(test::DataPath("samples/chelsea_noisy.png"));
        QVERIFY(!photo.empty());
        ImageDocument doc(photo);
        CNoiseSpec dialog(NewLibrary(), &doc);
        cv::Mat ycrcb;
        bool measured = false;
        QVERIFY(EstimateNoise(photo, 1, dialog.params, ycrcb, &measured).Ok());
        QVERIFY(measured);
        ShowAndWait(dialog);
        const DenoiseSettings expected = AutoSettings(dialog.params, photo, true);
        QVERIFY(expected != dialog.params.settings);  // differs from the first preset here
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        QTest::mouseClick(dialog.findChild<QPushButton*>("presetAuto"), Qt::LeftButton);
        QVERIFY(dialog.params.settings == expected);
        QCOMPARE(dialog.presetCombo->currentIndex(), 0);
        QCOMPARE(refiltered.count(), 1);
        QCOMPARE(
            Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + chromaAmount)->value(),
            expected[chromaAmount]);

        dialog.profileMeasured = false;
        QTest::mouseClick(dialog.findChild<QPushButton*>("presetAuto"), Qt::LeftButton);
        QVERIFY(dialog.params.settings == dialog.presets.Settings(0));
    }

    void deleteAppliesFirstPreset() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(NewLibrary(), &doc);
        ShowAndWait(dialog);
        dialog.presetCombo->setCurrentIndex(4);
        QTest::qWait(0);
        emit dialog.presetCombo->activated(4);  // "较强噪点"
        QCOMPARE(dialog.params.settings[chromaAmount], 90);
        QCOMPARE(dialog.params.settings[overallStrength], 45);
        const QString fifth = dialog.presetCombo->itemText(5);
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        Click(&dialog, IDC_PRESET_DELETE);
        QCOMPARE(dialog.presets.Table().presetCount, 8);
        QCOMPARE(dialog.presetCombo->count(), 9);
        QCOMPARE(dialog.presetCombo->itemText(4), fifth);
        QCOMPARE(dialog.presetCombo->currentIndex(), 1);
        QCOMPARE(dialog.params.settings[overallStrength], 30);  // "默认"
        QCOMPARE(Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + 2)->value(), 30);
        QCOMPARE(refiltered.count(), 1);
    }

    void selectingPresetsAppliesThemAndCustomDoesNothing() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(NewLibrary(), &doc);
        ShowAndWait(dialog);
        QCOMPARE(ComboItems(dialog.presetCombo).mid(0, 3),
                 QStringList({"自定义...", "默认", "夜景降噪"}));
        QTest::keyClick(dialog.presetCombo, Qt::Key_Down);  // the combo confirms item 2
        QCOMPARE(dialog.presetCombo->currentIndex(), 2);
        QCOMPARE(dialog.params.settings[residueRemoval], 45);
        QCOMPARE(Find<QLineEdit>(dialog.basicPage, int(IDC_BASIC_EDIT_FIRST) + 5)->text(),
                 QString("0.45"));
        QTest::keyClick(dialog.presetCombo, Qt::Key_Up);
        QCOMPARE(dialog.params.settings[residueRemoval], 30);
        const DenoiseSettings before = dialog.params.settings;
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        QTest::keyClick(dialog.presetCombo, Qt::Key_Up);
        QCOMPARE(dialog.presetCombo->currentIndex(), 0);
        QVERIFY(dialog.params.settings == before);
        QCOMPARE(refiltered.count(), 0);
    }

    void addAppendsTypedNameWithoutSelecting() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        const std::string library = NewLibrary();
        {
            CNoiseSpec dialog(library, &doc);
            ShowAndWait(dialog);
            DragSlider(Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + 6), {10, 20});
            dialog.presetCombo->setEditText(QString("我的 预设"));
            Click(&dialog, IDC_PRESET_ADD);
            QCOMPARE(dialog.presets.Table().presetCount, 10);
            QCOMPARE(dialog.presetCombo->count(), 11);
            QCOMPARE(dialog.presetCombo->itemText(10), QString("我的 预设"));
            QCOMPARE(dialog.presetCombo->currentIndex(), 0);
            QCOMPARE(dialog.presets.Table().presetValues[9][6], 20);
            // A full table refuses quietly.
            for (int i = 10; i < kMaxPresets; ++i) Click(&dialog, IDC_PRESET_ADD);
            QCOMPARE(dialog.presets.Table().presetCount, kMaxPresets);
            Click(&dialog, IDC_PRESET_ADD);
            QCOMPARE(dialog.presets.Table().presetCount, kMaxPresets);
            QCOMPARE(dialog.presetCombo->count(), kMaxPresets + 1);
        }
        // The library as the adds saved it holds the name in the file's code page.
        PresetTable table;
        QVERIFY(ReadPresetFile(table, library));
        QCOMPARE(table.presetCount, kMaxPresets);
        QCOMPARE(QString::fromStdString(PresetNameToUtf8(table.presetNames[9])),
                 QString("我的 预设"));
        QCOMPARE(table.presetNames[9], Utf8ToPresetName("我的 预设"));
    }

    void backupThenRestoreShowsRestoredListAndKeepsSettings() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(NewLibrary(), &doc);
        ShowAndWait(dialog);
        const QString backup = m_dir.filePath("backup.vtp");
        AnswerFileDialog(backup);
        Click(&dialog, IDC_PRESET_BACKUP);
        PresetTable written;
        QVERIFY(ReadPresetFile(written, backup.toStdString()));
        QCOMPARE(written.presetCount, kBuiltInPresets);

        // A smaller backup of two presets to restore.
        PresetTable other;
        other.presetCount = 2;
        other.presetNames = {Utf8ToPresetName("甲"), Utf8ToPresetName("乙")};
        for (int i = 0; i < kSettingCount; ++i) {
            other.presetValues[0][i] = 11;
            other.presetValues[1][i] = 22;
        }
        const QString restore = m_dir.filePath("restore.vtp");
        QVERIFY(WritePresetFile(other, restore.toStdString()));

        DragSlider(Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + 3), {70});
        const DenoiseSettings before = dialog.params.settings;
        const cv::Mat resultBefore = dialog.resultCrop.clone();
        QSignalSpy refiltered(&dialog, &CNoiseSpec::previewRefiltered);
        AnswerFileDialog(restore);
        Click(&dialog, IDC_PRESET_RESTORE);
        QCOMPARE(ComboItems(dialog.presetCombo), QStringList({"自定义...", "甲", "乙"}));
        QCOMPARE(dialog.presetCombo->currentIndex(), 1);
        QCOMPARE(dialog.presets.Table().presetCount, 2);
        QVERIFY(dialog.params.settings == before);
        QCOMPARE(refiltered.count(), 0);
        QVERIFY(SameImage(dialog.resultCrop, resultBefore));

        // A backup that cannot be written says so; the table stays.
        // (sysfs refuses new files even to root.)
        const QString unwritable = "/sys/presets.vtp";
        QString warning;
        AnswerFileDialog(unwritable);
        AnswerMessageBox(&warning);
        Click(&dialog, IDC_PRESET_BACKUP);
        QCOMPARE(warning, QString("无法写入预设备份文件 %1。").arg(unwritable));
        QCOMPARE(dialog.presets.Table().presetCount, 2);

        // A cancelled file dialog changes nothing.
        AnswerFileDialog(QString());
        Click(&dialog, IDC_PRESET_RESTORE);
        QCOMPARE(dialog.presetCombo->count(), 3);
    }

    void cancelKeepsChangesButNotCropOrSettings() {
        ImageDocument doc(test::NoisyGradient(1000, 700));
        CNoiseSpec dialog(NewLibrary(), &doc);
        QSignalSpy full(&dialog, &CNoiseSpec::denoiseFull);
        ShowAndWait(dialog);
        DragPreview(dialog, 100, 50);
        QCOMPARE(QPoint(dialog.cropX, dialog.cropY), QPoint(176, 44));
        DragSlider(Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + 0), {50});
        dialog.sheet->setCurrentIndex(1);
        DragSlider(Find<QSlider>(dialog.advancedPage, IDC_BAND_SLIDER_3), {90});
        DragSlider(Find<QSlider>(dialog.advancedPage, IDC_LUMA_SLIDER_FIRST + 1), {25});
        dialog.presetCombo->setEditText("新");
        Click(&dialog, IDC_PRESET_ADD);
        dialog.presetCombo->setCurrentIndex(3);
        Click(&dialog, IDC_PRESET_DELETE);
        Click(&dialog, IDCANCEL);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.isHidden());
        QCOMPARE(full.count(), 0);

        ShowAndWait(dialog);
        QCOMPARE(QPoint(dialog.cropX, dialog.cropY), QPoint(276, 94));
        QCOMPARE(dialog.params.settings[lumaAmount], 80);
        QCOMPARE(dialog.params.bandGain[3], 90 * 0.03);
        QCOMPARE(dialog.params.lumaFactor[1], 2.0);
        QCOMPARE(dialog.presets.Table().presetCount, 9);
        QCOMPARE(dialog.presetCombo->count(), 10);
        QCOMPARE(dialog.presetCombo->itemText(9), QString("新"));
        QCOMPARE(dialog.sheet->currentIndex(), 0);
        QCOMPARE(dialog.presetCombo->currentIndex(), 1);
    }

    void okSendsWholeImageCommand() {
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(NewLibrary(), &doc);
        QSignalSpy full(&dialog, &CNoiseSpec::denoiseFull);
        ShowAndWait(dialog);
        Click(&dialog, IDOK);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.isHidden());
        QCOMPARE(full.count(), 1);

        // Without a document OK only closes.
        CNoiseSpec empty(NewLibrary(), nullptr);
        QSignalSpy none(&empty, &CNoiseSpec::denoiseFull);
        ShowAndWait(empty);
        Click(&empty, IDOK);
        QCOMPARE(empty.result(), int(QDialog::Accepted));
        QCOMPARE(none.count(), 0);
    }

    void emptyPresetTable() {
        const std::string library = NewLibrary();
        {
            QFile f(QString::fromStdString(library));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        ImageDocument doc(test::NoisyGradient(64, 48));
        CNoiseSpec dialog(library, &doc);
        ShowAndWait(dialog);
        QCOMPARE(dialog.presets.Table().presetCount, 0);
        QCOMPARE(ComboItems(dialog.presetCombo), QStringList({"自定义..."}));
        QCOMPARE(dialog.presetCombo->currentIndex(), -1);
        // Slot 0 keeps the values it last held: the built-in default.
        const int defaults[kSettingCount] = {80, 100, 30, 30, 30, 30, 0};
        for (int i = 0; i < kSettingCount; ++i) QCOMPARE(dialog.params.settings[i], defaults[i]);
        Click(&dialog, IDC_PRESET_DELETE);
        QCOMPARE(dialog.presetCombo->count(), 1);
    }

    void noDocumentShowsBlankPreview() {
        CNoiseSpec dialog(NewLibrary(), nullptr);
        ShowAndWait(dialog);
        QCOMPARE(dialog.presetCombo->count(), 0);
        QVERIFY(dialog.sourceCrop.empty());
        DragPreview(dialog, 50, 50);
        QCOMPARE(QPoint(dialog.cropX, dialog.cropY), QPoint(0, 0));
        DragSlider(Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + 1), {40});
        QCOMPARE(dialog.params.settings[chromaAmount], 40);
        // The window still paints.
        QVERIFY(!dialog.grab().isNull());
    }

    // Without a configured address Help opens the manual shipped with the program, in the
    // interface language, so it works offline.
    void helpOpensTheManual_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("page");  // the manual's page, or the configured address
        QTest::newRow("Chinese") << QString() << false << "index.zh.html";
        QTest::newRow("English") << QString() << true << "index.html";
        QTest::newRow("setting") << "https://help.example.net/denoise" << true
                                 << "https://help.example.net/denoise";
    }
    void helpOpensTheManual() {
        QFETCH(QString, configured);
        QFETCH(bool, english);
        QFETCH(QString, page);
        // The program's own store, left without the address afterwards.
        const std::unique_ptr<QSettings> settings(OpenSettingsStore());
        if (configured.isEmpty())
            settings->remove("Links/help");
        else
            settings->setValue("Links/help", configured);
        settings->sync();
        InstallUiLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        CNoiseSpec dialog(NewLibrary(), nullptr);
        ShowAndWait(dialog);
        Click(&dialog, IDHELP);
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        InstallUiLanguage(UiLanguage::Chinese);
        settings->remove("Links/help");
        QCOMPARE(catcher.opened.size(), 1);
        const QUrl opened = catcher.opened.constFirst();
        if (configured.isEmpty()) {
            QVERIFY2(opened.isLocalFile(), qPrintable(opened.toString()));
            const QFileInfo manual(opened.toLocalFile());
            QCOMPARE(manual.fileName(), page);
            QVERIFY(manual.isFile());
            QFile file(manual.filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains(english ? "lang=\"en\"" : "lang=\"zh-CN\""));
        } else {
            QCOMPARE(opened, QUrl(page));
        }
        QVERIFY(dialog.isVisible());
    }

    // With nothing that can open a page, Help says so and where the manual is.
    void helpWithNothingToOpenItSaysWhereTheManualIs() {
        const QString manual = LocalManualPath();
        QVERIFY(!manual.isEmpty());
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir nothing;
        qputenv("PATH", nothing.path().toUtf8());
        for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP",
                                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            qunsetenv(name);
        CNoiseSpec dialog(NewLibrary(), nullptr);
        ShowAndWait(dialog);
        QString shown;
        AnswerMessageBox(&shown);
        Click(&dialog, IDHELP);
        qputenv("PATH", path);
        QVERIFY2(shown.startsWith("没有可以打开使用手册的程序。"), qPrintable(shown));
        QVERIFY2(shown.contains(QDir::toNativeSeparators(manual)), qPrintable(shown));
        QVERIFY(dialog.isVisible());
    }

    void pluginOkFiltersWholeImageThenCloses() {
        cv::Mat source = test::NoisyGradient(120, 300);
        cv::Mat destination(source.size(), CV_8UC3, cv::Scalar::all(0));
        CWholeImageFilter workers(true);
        workers.threadCount = 2;
        CNoiseSpec* spec = nullptr;
        WholeImageRun run{[&] { workers.FilterWholeImage(source, &spec->params, &destination); },
                          [&] { return workers.stripCount > 0 ? workers.OverallProgress() : -1; }};
        CNoiseSpec dialog(NewLibrary(), source, run);
        spec = &dialog;
        QVERIFY(dialog.findChild<QProgressBar*>(IdName(IDC_PREVIEW_PROGRESS_PLUGIN)) != nullptr);
        QVERIFY(dialog.findChild<QLineEdit*>(IdName(IDC_PREVIEW_PERCENT_PLUGIN)) != nullptr);
        ShowAndWait(dialog);
        QCOMPARE(dialog.cropWidth, 120);
        Click(&dialog, IDOK);
        QVERIFY(dialog.IsFilteringWholeImage());
        // The block stays as the workers read it.
        const DenoiseSettings settings = dialog.params.settings;
        Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + 0)->setValue(10);
        QVERIFY(dialog.params.settings == settings);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isHidden(), 120000);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(Find<QLineEdit>(&dialog, IDC_PREVIEW_PERCENT_PLUGIN)->text(), QString("100%"));
        QVERIFY(cv::norm(destination, cv::NORM_INF) > 0);
    }

    void pluginCancelWhileFilteringRejects() {
        cv::Mat source = test::NoisyGradient(64, 64);
        CNoiseSpec dialog(NewLibrary(), source, WholeImageRun{[] {}, [] { return 40; }});
        ShowAndWait(dialog);
        Click(&dialog, IDOK);
        QTest::qWait(120);
        QVERIFY(dialog.isVisible());
        QCOMPARE(Find<QLineEdit>(&dialog, IDC_PREVIEW_PERCENT_PLUGIN)->text(), QString("40%"));
        Click(&dialog, IDCANCEL);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // The next opening takes input again.
        ShowAndWait(dialog);
        QVERIFY(!dialog.IsFilteringWholeImage());
        Find<QSlider>(dialog.basicPage, int(IDC_BASIC_SLIDER_FIRST) + 0)->setValue(10);
        QCOMPARE(dialog.params.settings[lumaAmount], 10);
    }

    // Also run at 200 % scaling (ctest); writes preview_dialog.png / preview_dialog@2x.png next to the binary.
    void screenshot() {
        cv::Mat image = cv::imread(test::DataPath("samples/coffee_noisy.png"), cv::IMREAD_COLOR);
        QVERIFY(!image.empty());
        ImageDocument doc(image);
        CNoiseSpec dialog(NewLibrary(), &doc);
        // Measure the noise first, as the program does before it opens the dialog.
        cv::Mat ycrcb;
        cv::cvtColor(image, ycrcb, cv::COLOR_BGR2YCrCb);
        CEstimator estimator;
        estimator.input = ycrcb;
        estimator.target = &dialog.params;
        estimator.Estimate();
        ShowAndWait(dialog);
        QCOMPARE(dialog.cropWidth, 448);
        QCOMPARE(dialog.cropHeight, 400);
        // Nothing may be squeezed below its natural size.
        for (QWidget* w : dialog.findChildren<QWidget*>()) {
            if (!w->isVisible() || qobject_cast<QLineEdit*>(w) != nullptr) continue;
            QVERIFY2(w->width() >= w->minimumSizeHint().width(), qPrintable(w->objectName()));
        }
        for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
            if (!edit->isVisible()) continue;
            const int textWidth = edit->fontMetrics().horizontalAdvance(edit->text());
            QVERIFY2(textWidth <= edit->width() - 4,
                     qPrintable(edit->objectName() + ": " + edit->text()));
        }
        const qreal dpr = dialog.devicePixelRatioF();
        const QString dir = QCoreApplication::applicationDirPath();
        const QString suffix = dpr > 1 ? QString("@%1x").arg(dpr) : QString();
        QVERIFY(dialog.grab().save(dir + "/preview_dialog" + suffix + ".png"));
        {
            const ScopedStore store(m_dir.filePath("screenshot"));
            QTest::mouseClick(dialog.basicPage->guidedChromaBox, Qt::LeftButton);
            QTest::mouseClick(dialog.basicPage->darkBiasBox, Qt::LeftButton);
            QCOMPARE(dialog.stages, (Stages{true, true}));
            QVERIFY(dialog.grab().save(dir + "/preview_dialog_stages" + suffix + ".png"));
        }
        dialog.sheet->setCurrentIndex(1);
        QVERIFY(dialog.grab().save(dir + "/preview_dialog_advanced" + suffix + ".png"));
    }

    void handCursors() {
        const struct {
            QCursor cursor;
            QPoint hotSpot;
            const char* file;
        } cursors[] = {{OpenHandCursor(), QPoint(15, 4), "cursor_311.png"},
                       {ClosedHandCursor(), QPoint(16, 14), "cursor_312.png"}};
        for (const auto& c : cursors) {
            QCOMPARE(c.cursor.hotSpot(), c.hotSpot);
            const QImage image = c.cursor.pixmap().toImage();
            QCOMPARE(image.size(), QSize(32, 32));
            // The hot spot lies on the drawn hand, not on transparent background.
            QVERIFY(qAlpha(image.pixel(c.hotSpot + QPoint(0, 1))) > 0);
            QVERIFY(image.save(QCoreApplication::applicationDirPath() + "/" + c.file));
        }
    }
};

QTEST_MAIN(NoiseSpecTest)
#include "test_preview_dialog.moc"
