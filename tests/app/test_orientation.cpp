// SPDX-License-Identifier: GPL-3.0-or-later
// A photo stored on its side (Exif orientation 6) is shown, turned and saved as a viewer shows
// it, and what every writer saves agrees with itself: a viewer shows it the same way again.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "app/adjust_commands.h"
#include "app/c_enhance_yc.h"
#include "app/c_veltane_doc.h"
#include "app/save_dialog.h"
#include "app_test_main.h"
#include "imageio/image_file.h"
#include "resources/resource_ids.h"

using namespace veltane;

namespace {

// What a viewer shows: the stored pixels turned by the file's own tag.
cv::Mat ViewerShows(const QString& path, int* orientation = nullptr) {
    ImageMetadata metadata;
    cv::Mat stored;
    if (!LoadImageFile(metadata, stored, path.toStdString())) return {};
    if (orientation) *orientation = ImageOrientation(metadata);
    return Upright(stored, ImageOrientation(metadata));
}

double MeanDifference(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a, b, cv::NORM_L1) / double(a.total() * a.channels());
}

}  // namespace

class TestOrientation : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_portrait;  // 96 x 64 stored, a bright corner at the stored top left; tag 6

private slots:
    void initTestCase() {
        cv::Mat stored(64, 96, CV_8UC3, cv::Scalar(40, 60, 80));
        stored(cv::Rect(0, 0, 40, 24)).setTo(cv::Scalar(230, 220, 210));
        stored(cv::Rect(60, 40, 36, 24)).setTo(cv::Scalar(20, 200, 20));
        m_portrait = m_dir.filePath("portrait.jpg");
        QVERIFY(cv::imwrite(m_portrait.toStdString(), stored, {cv::IMWRITE_JPEG_QUALITY, 100}));
        auto image = Exiv2::ImageFactory::open(m_portrait.toStdString());
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = uint16_t(6);
        exif["Exif.Image.Make"] = "Veltane Test";
        image->setExifData(exif);
        image->writeMetadata();
    }

    void openShowsWhatAViewerShows() {
        CVeltaneDoc doc;
        QVERIFY(doc.OnOpenDocument(m_portrait));
        const cv::Mat viewer = ViewerShows(m_portrait);
        QCOMPARE(viewer.size(), cv::Size(64, 96));
        QCOMPARE(cv::norm(doc.sourceImage, viewer, cv::NORM_INF), 0.0);
        QCOMPARE(ImageOrientation(*doc.imageInfo), 1);
        QVERIFY(!doc.HasUnsavedWork());  // turning on open is no edit
    }

    // Open, turn (or not), save, reopen: the viewer shows what the program showed, and a
    // second viewer turn would be visible as a wrong size.
    void savedFileShowsAsTheProgramShowedIt_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("turn");
        QTest::newRow("png as opened") << "a.png" << 0;
        QTest::newRow("png turned right") << "b.png" << int(ID_IMAGE_RIGHT);
        QTest::newRow("jpeg turned left") << "c.jpg" << int(ID_IMAGE_LEFT);
        QTest::newRow("tiff mirrored") << "d.tif" << int(ID_IMAGE_HFLIP);
    }
    void savedFileShowsAsTheProgramShowedIt() {
        QFETCH(QString, name);
        QFETCH(int, turn);
        CVeltaneDoc doc;
        QVERIFY(doc.OnOpenDocument(m_portrait));
        if (turn) RotateFlipCommand(doc, turn);
        const cv::Mat shown = doc.currentImage().clone();
        const QString out = m_dir.filePath(name);
        QString reason;
        QVERIFY2(SaveDocumentImage(doc, out, &reason), qPrintable(reason));
        int orientation = 0;
        const cv::Mat again = ViewerShows(out, &orientation);
        QCOMPARE(orientation, 1);
        QCOMPARE(again.size(), shown.size());
        QVERIFY(MeanDifference(again, shown) < (name.endsWith(".jpg") ? 2.0 : 0.001));
        // The other tags are kept.
        ImageMetadata metadata;
        cv::Mat unused;
        QVERIFY(LoadImageFile(metadata, unused, out.toStdString()));
        QVERIFY(metadata.itemCount > 1);
    }

    // The command-line tool and the plug-in host keep the stored pixels with their tag: the
    // viewer's picture of the result is the viewer's picture of the input, denoised.
    void otherWritersAgreeWithThemselves_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("veltane-cli")
            << QString(VELTANE_CLI_PATH) << QStringList{"denoise", "-q", "IN", "-o", "OUT"};
        QTest::newRow("veltane-host")
            << QString(VELTANE_HOST_PATH)
            << QStringList{"--settings=80,100,30,30,30,30,0", VELTANE_PLUGIN_PATH, "IN", "OUT"};
    }
    void otherWritersAgreeWithThemselves() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        const QString out = m_dir.filePath(QFileInfo(program).fileName() + "_out.png");
        arguments.replaceInStrings(QRegularExpression("^IN$"), m_portrait);
        arguments.replaceInStrings(QRegularExpression("^OUT$"), out);
        QProcess p;
        p.start(program, arguments);
        QVERIFY(p.waitForFinished(300000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                 p.readAllStandardError().constData());
        const cv::Mat input = ViewerShows(m_portrait), output = ViewerShows(out);
        QCOMPARE(output.size(), input.size());
        QVERIFY2(MeanDifference(output, input) < 8.0,
                 qPrintable(QString::number(MeanDifference(output, input))));
    }
};

VELTANE_APP_TEST_MAIN(TestOrientation)
#include "test_orientation.moc"
