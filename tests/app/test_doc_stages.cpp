// SPDX-License-Identifier: GPL-3.0-or-later
// The stages through the real frame: what the preview showed with them is what the document's
// whole run writes there.
#include <memory>

#include <QAction>
#include <QCheckBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "app/c_main_frame.h"
#include "app/c_veltane_doc.h"
#include "app_test_main.h"
#include "dialogs/preview_dialog.h"
#include "dialogs/settings_store.h"
#include "resources/resource_ids.h"
#include "tests/test_data.h"

using namespace veltane;

class TestDocStages : public QObject {
    Q_OBJECT

private slots:
    void init() {
        std::unique_ptr<QSettings> store(OpenSettingsStore());
        store->clear();
        store->setValue("System Info/core number", 3);
        store->sync();
    }

    void wholeRunWritesWhatThePreviewShowed_data() {
        QTest::addColumn<bool>("guidedChroma");
        QTest::addColumn<bool>("darkBias");
        QTest::newRow("none") << false << false;
        QTest::newRow("chroma") << true << false;
        QTest::newRow("darks") << false << true;
        QTest::newRow("both") << true << true;
    }
    void wholeRunWritesWhatThePreviewShowed() {
        QFETCH(bool, guidedChroma);
        QFETCH(bool, darkBias);
        CVeltaneDoc doc;
        CMainFrame frame(&doc);
        frame.resize(1024, 768);
        frame.show();
        // Wider than the crop: the whole run's pixels beside it reach into it.
        QVERIFY(frame.OpenDocumentFile(
            QString::fromStdString(test::DataPath("samples/coffee_noisy.png"))));
        frame.Action(ID_DENOISE_ESTM)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(frame.previewDialog && frame.previewDialog->isVisible(), 60000);
        CNoiseSpec* dialog = frame.previewDialog;
        QCOMPARE(dialog->stages, Stages{});
        if (guidedChroma) QTest::mouseClick(dialog->basicPage->guidedChromaBox, Qt::LeftButton);
        if (darkBias) QTest::mouseClick(dialog->basicPage->darkBiasBox, Qt::LeftButton);
        const cv::Rect crop(dialog->cropX, dialog->cropY, dialog->cropWidth, dialog->cropHeight);
        QVERIFY(crop.width < doc.sourceImage.cols);
        const cv::Mat shown = dialog->resultCrop.clone();
        dialog->OnOK();
        QTRY_COMPARE_WITH_TIMEOUT(doc.state, DocState::Done, 60000);
        QCOMPARE(doc.stages, (Stages{guidedChroma, darkBias}));
        QCOMPARE(cv::norm(doc.resultImage(crop), shown, cv::NORM_INF), 0.0);
    }
};

VELTANE_APP_TEST_MAIN(TestDocStages)
#include "test_doc_stages.moc"
