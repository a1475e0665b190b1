// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog and the save command: default names, initial types, the JPEG quality panel,
// and what reaches the file.
#include <QFile>
#include <QProcess>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <exiv2/exiv2.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/adjust_commands.h"
#include "app/c_enhance_yc.h"
#include "app/c_main_frame.h"
#include "app/c_sys_config.h"
#include "app/c_veltane_doc.h"
#include "app/save_dialog.h"
#include "dialogs/local_path.h"
#include "imageio/image_file.h"
#include "resources/resource_ids.h"
#include "tests/app/app_test_main.h"
#include "tests/app/planes_fixture.h"
#include "tests/test_data.h"
#include "store/parameter_file.h"

using namespace veltane;

namespace {

const QString kSample = QString::fromStdString(test::DataPath("samples/coffee_noisy.jpg"));

QByteArray Head(const QString& path, int n) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

std::string ExifTag(const QString& path, const char* key) {
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    auto it = image->exifData().findKey(Exiv2::ExifKey(key));
    return it == image->exifData().end() ? "<none>" : it->toString();
}

// Runs `drive` on the save dialog once it is up (it runs modally inside the command).
void WhenDialogOpens(std::function<void(CSaveDialog&)> drive) {
    QTimer::singleShot(0, [drive] {
        auto* dialog = qobject_cast<CSaveDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(20, [drive] { WhenDialogOpens(drive); });
            return;
        }
        drive(*dialog);
    });
}

void Confirm(CSaveDialog& dialog, const QString& path) {
    dialog.FileDialog()->selectFile(path);
    QMetaObject::invokeMethod(dialog.FileDialog(), "accept");
}

}  // namespace

class TestSave : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void defaultName_data();
    void defaultName();
    void initialType_data();
    void initialType();
    void panelForTypesWithAQuality();
    void qualityPanelStoresOnConfirm();
    void qualityReachesTheFile_data();
    void qualityReachesTheFile();
    void pngKeepsMetadataAndDocumentPath();
    void commandProposesNameAndWritesChosenType();
    void failedWriteIsReported();
    void whereItWentAndMetadataLeftOutAreShown();
    void sixteenBitsAndAlphaAreKeptAsTheCliKeepsThem();

private:
    QTemporaryDir m_dir;
};

void TestSave::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(kSample));
}

void TestSave::defaultName_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("posName");
    QTest::addColumn<QString>("name");
    QTest::newRow("upper-case extension") << "/photos/dsc.JPG"
                                          << "_flt"
                                          << "/photos/dsc_flt";
    QTest::newRow("own suffix") << "/img/photo.jpg"
                                << "-clean"
                                << "/img/photo-clean";
    QTest::newRow("last dot counts") << "/img/a.b.tif"
                                     << "_flt"
                                     << "/img/a.b_flt";
    QTest::newRow("dot only in a folder") << "/shots.2012/photo"
                                          << "_flt"
                                          << "/shots.2012/photo_flt";
    QTest::newRow("no dot at all") << "/img/photo"
                                   << "_flt"
                                   << "/img/photo_flt";
    QTest::newRow("empty suffix") << "/img/photo.png"
                                  << ""
                                  << "/img/photo";
    // A Latin-1 name on a UTF-8 system: its byte 0xE9 comes back as it was, not as U+FFFD.
    const QString latin1 = DecodeLocalPath(QByteArray("/img/caf\xe9.png"));
    QTest::newRow("name that is not UTF-8")
        << latin1 << "_flt" << DecodeLocalPath(QByteArray("/img/caf\xe9_flt"));
}

void TestSave::defaultName() {
    QFETCH(QString, source);
    QFETCH(QString, posName);
    QFETCH(QString, name);
    QCOMPARE(DefaultSaveName(source, posName), name);
}

void TestSave::initialType_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("extName");
    QTest::addColumn<int>("type");
    QTest::newRow("jpg") << "/p/dsc.JPG" << 0 << 1;
    QTest::newRow("jpeg") << "/p/dsc.jpeg" << 0 << 1;
    QTest::newRow("tiff") << "/p/scan.tiff" << 0 << 3;
    QTest::newRow("png after dotted folder") << "/gifs.old/photo.png" << 0 << 4;
    QTest::newRow("bmp") << "/p/a.BMP" << 0 << 2;
    QTest::newRow("gif") << "/p/a.gif" << 0 << 5;
    QTest::newRow("webp") << "/p/a.webp" << 0 << 6;
    QTest::newRow("avif") << "/p/a.AVIF" << 0 << 7;
    QTest::newRow("read, not written") << "/p/phone.heic" << 0 << 1;
    QTest::newRow("other") << "/p/a.xyz" << 0 << 1;
    QTest::newRow("none") << "/p/photo" << 0 << 1;
    QTest::newRow("none, format in the folder") << "/p/pngs/photo" << 0 << 1;
    QTest::newRow("setting wins") << "/p/a.png" << 2 << 2;
    QTest::newRow("setting gif") << "/p/a.jpg" << 5 << 5;
    QTest::newRow("setting past the list") << "/p/a.png" << 99 << 4;
}

void TestSave::initialType() {
    QFETCH(QString, source);
    QFETCH(int, extName);
    QFETCH(int, type);
    QCOMPARE(InitialSaveType(source, extName), type);
}

void TestSave::panelForTypesWithAQuality() {
    CSaveDialog jpeg(m_dir.filePath("a_flt"), 1);
    jpeg.show();
    QVERIFY(jpeg.QualityPanel()->isVisible());
    const int wide = jpeg.width();
    jpeg.FileDialog()->selectNameFilter(SaveTypeFilters()[3]);
    emit jpeg.FileDialog()->filterSelected(SaveTypeFilters()[3]);
    QCOMPARE(jpeg.SelectedType(), 4);
    QVERIFY(!jpeg.QualityPanel()->isVisible());
    QVERIFY(jpeg.width() < wide);
    jpeg.FileDialog()->selectNameFilter(SaveTypeFilters()[0]);
    emit jpeg.FileDialog()->filterSelected(SaveTypeFilters()[0]);
    QVERIFY(jpeg.QualityPanel()->isVisible());
    QCOMPARE(jpeg.width(), wide);

    for (int type = 2; type <= 5; ++type) {
        CSaveDialog other(m_dir.filePath("a_flt"), type);
        other.show();
        QCOMPARE(other.SelectedType(), type);
        QVERIFY(!other.QualityPanel()->isVisible());
    }
    QCOMPARE(jpeg.QualityPanel()->title(), QString("JPEG保存质量"));
    QVERIFY(SaveTypeFilters()[0].startsWith("JPEG Files (*.jpg "));

    // WebP and AVIF are written at a quality too, each its own.
    StoreQuality(ImageFormat::Jpeg, 80);
    StoreQuality(ImageFormat::WebP, 60);
    CSaveDialog both(m_dir.filePath("b_flt"), 1);
    both.show();
    QCOMPARE(both.QualityEdit()->text(), QString("80"));
    both.QualitySlider()->setValue(100 - 85);
    const int webp = SaveTypeFilters().indexOf("WebP Files (*.webp)");
    QVERIFY(webp >= 0);
    both.FileDialog()->selectNameFilter(SaveTypeFilters()[webp]);
    emit both.FileDialog()->filterSelected(SaveTypeFilters()[webp]);
    QVERIFY(both.QualityPanel()->isVisible());
    QCOMPARE(both.QualityPanel()->title(), QString("WebP保存质量"));
    QCOMPARE(both.QualityEdit()->text(), QString("60"));
    both.FileDialog()->selectNameFilter(SaveTypeFilters()[0]);
    emit both.FileDialog()->filterSelected(SaveTypeFilters()[0]);
    QCOMPARE(both.QualityEdit()->text(), QString("85"));  // what the user had moved it to
    both.reject();
    StoreQuality(ImageFormat::Jpeg, DefaultQuality());
    StoreQuality(ImageFormat::WebP, DefaultQuality());
}

void TestSave::qualityPanelStoresOnConfirm() {
    StoreJpegQuality(70);
    CSaveDialog dialog(m_dir.filePath("q_flt"), 1);
    dialog.show();
    QCOMPARE(dialog.QualityEdit()->text(), QString("70"));
    QCOMPARE(dialog.QualitySlider()->value(), 30);
    QVERIFY(dialog.QualityEdit()->isReadOnly());

    dialog.QualitySlider()->setValue(dialog.QualitySlider()->maximum());  // the bottom
    QCOMPARE(dialog.QualityEdit()->text(), QString("0"));
    dialog.QualitySlider()->setValue(45);
    QCOMPARE(dialog.QualityEdit()->text(), QString("55"));
    QCOMPARE(StoredJpegQuality(), 70);  // nothing stored before the name is confirmed

    Confirm(dialog, m_dir.filePath("q_flt.jpg"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.SelectedPath(), m_dir.filePath("q_flt.jpg"));
    QCOMPARE(StoredJpegQuality(), 55);

    CSaveDialog again(m_dir.filePath("q_flt"), 1);
    again.show();
    QCOMPARE(again.QualityEdit()->text(), QString("55"));
    QTest::mouseClick(again.DefaultButton(), Qt::LeftButton);
    QCOMPARE(again.QualityEdit()->text(), QString::number(DefaultQuality()));
    QCOMPARE(again.QualitySlider()->value(), 100 - DefaultQuality());
    again.reject();
    QCOMPARE(StoredJpegQuality(), 55);  // cancelled: stays

    // A hand-edited store: out of range is limited, text is no quality 0.
    std::unique_ptr<QSettings>(OpenSettingsStore())->setValue("JPEG save/quality", 250);
    QCOMPARE(StoredJpegQuality(), 100);
    std::unique_ptr<QSettings>(OpenSettingsStore())->setValue("JPEG save/quality", "abc");
    QCOMPARE(StoredJpegQuality(), DefaultQuality());
    std::unique_ptr<QSettings>(OpenSettingsStore())->remove("JPEG save/quality");
    QCOMPARE(StoredJpegQuality(), DefaultQuality());
}

void TestSave::qualityReachesTheFile_data() {
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("chosen");  // -1: the panel as it opens on a first save
    QTest::addColumn<int>("written");
    QTest::newRow("JPEG, first save") << "jpg" << -1 << 95;
    QTest::newRow("JPEG, chosen") << "jpg" << 60 << 60;
    QTest::newRow("WebP, first save") << "webp" << -1 << 95;
    QTest::newRow("WebP, chosen") << "webp" << 30 << 30;
}

// Through the save command: the quality the panel shows is the file's, byte for byte what the
// house's writer gives at that quality and not what it gives at another.
void TestSave::qualityReachesTheFile() {
    QFETCH(QString, suffix);
    QFETCH(int, chosen);
    QFETCH(int, written);
    {
        std::unique_ptr<QSettings> store(OpenSettingsStore());
        store->remove("JPEG save");
        store->remove("WebP save");
    }
    CVeltaneDoc doc;
    CMainFrame frame(&doc);
    QVERIFY(frame.OpenDocumentFile(kSample));
    // A new name each time: an existing file would be questioned before it is replaced.
    const QString out = m_dir.filePath(QStringLiteral("quality%1.%2").arg(chosen).arg(suffix));
    QString shown;
    WhenDialogOpens([&](CSaveDialog& dialog) {
        const int type = SaveTypeFilters().indexOf(
            QStringLiteral("%1 Files (*.%2)").arg(suffix == "jpg" ? "JPEG" : "WebP", suffix));
        if (suffix == "webp") {
            dialog.FileDialog()->selectNameFilter(SaveTypeFilters()[type]);
            emit dialog.FileDialog()->filterSelected(SaveTypeFilters()[type]);
        }
        if (chosen >= 0) dialog.QualitySlider()->setValue(100 - chosen);
        shown = dialog.QualityPanel()->isVisible() ? dialog.QualityEdit()->text() : QString();
        Confirm(dialog, out);
    });
    QVERIFY(SaveCommand(doc, &frame));
    QCOMPARE(shown, QString::number(written));
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    auto reference = [&](int quality) {
        const QString path =
            m_dir.filePath(QStringLiteral("reference%1.%2").arg(quality).arg(suffix));
        Failure why;
        if (!SaveImageFile(*doc.imageInfo, doc.sourceImage, EncodeLocalPath(path), quality, &why))
            return QByteArray(why.text.c_str());
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QVERIFY(bytes == reference(written));
    QVERIFY(bytes != reference(written == 95 ? 100 : 95));
}

void TestSave::pngKeepsMetadataAndDocumentPath() {
    CVeltaneDoc doc;
    QVERIFY(doc.OnOpenDocument(kSample));
    RotateFlipCommand(doc, ID_IMAGE_LEFT);  // turned pixels: saved as shown, tagged upright
    const cv::Mat turned = doc.sourceImage.clone();

    const QString out = m_dir.filePath("x.PNG");
    QString reason;
    QVERIFY2(SaveDocumentImage(doc, out, &reason), qPrintable(reason));
    QCOMPARE(Head(out, 4), QByteArray("\x89PNG", 4));
    const cv::Mat written =
        cv::imread(out.toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    QCOMPARE(written.size(), turned.size());
    QVERIFY(cv::norm(written, turned, cv::NORM_INF) == 0);
    QCOMPARE(ExifTag(out, "Exif.Image.Orientation"), std::string("1"));
    QCOMPARE(ExifTag(out, "Exif.Image.Make"), ExifTag(kSample, "Exif.Image.Make"));
    QCOMPARE(doc.pathName, kSample);
    QCOMPARE(QString::fromStdString(doc.imageInfo->sourcePath), kSample);

    // JPEG at the stored quality.
    StoreJpegQuality(5);
    QVERIFY(SaveDocumentImage(doc, m_dir.filePath("low.jpeg")));
    StoreJpegQuality(100);
    QVERIFY(SaveDocumentImage(doc, m_dir.filePath("high.jpeg")));
    QVERIFY(QFileInfo(m_dir.filePath("low.jpeg")).size() * 3 <
            QFileInfo(m_dir.filePath("high.jpeg")).size());
    StoreJpegQuality(DefaultQuality());

    // A filtered result is what is saved when there is one; an odd name gets JPEG data.
    doc.resultImage = cv::Mat(doc.sourceImage.size(), CV_8UC3, cv::Scalar(10, 200, 30));
    const QString odd = m_dir.filePath("x.xyz");
    QVERIFY(SaveDocumentImage(doc, odd));
    QCOMPARE(Head(odd, 2), QByteArray("\xFF\xD8", 2));
    const cv::Mat back =
        cv::imread(odd.toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    QCOMPARE(back.size(), doc.resultImage.size());
    QVERIFY(cv::norm(back, doc.resultImage, cv::NORM_INF) <= 4);
}

void TestSave::commandProposesNameAndWritesChosenType() {
    const QString source = m_dir.filePath("dsc.JPG");
    QVERIFY(QFile::copy(kSample, source));
    CVeltaneDoc doc;
    CMainFrame frame(&doc);
    frame.sysConfig()->posName = "_clean";
    frame.sysConfig()->extName = 4;
    QVERIFY(frame.OpenDocumentFile(source));

    QString proposed, filter;
    bool panel = true;
    WhenDialogOpens([&](CSaveDialog& dialog) {
        proposed = dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->text();
        filter = dialog.FileDialog()->selectedNameFilter();
        panel = dialog.QualityPanel()->isVisible();
        dialog.FileDialog()->selectFile("dsc_clean");  // no extension: the type's suffix follows
        QMetaObject::invokeMethod(dialog.FileDialog(), "accept");
    });
    QVERIFY(SaveCommand(doc, &frame));
    QCOMPARE(proposed, QString("dsc_clean"));
    QCOMPARE(filter, SaveTypeFilters()[3]);
    QVERIFY(!panel);
    const QString written = m_dir.filePath("dsc_clean.png");
    QCOMPARE(Head(written, 4), QByteArray("\x89PNG", 4));
    QCOMPARE(doc.pathName, source);

    // Cancelling writes nothing.
    WhenDialogOpens([](CSaveDialog& dialog) { dialog.FileDialog()->reject(); });
    QVERIFY(!SaveCommand(doc, &frame));
}

void TestSave::failedWriteIsReported() {
    CVeltaneDoc doc;
    QVERIFY(doc.OnOpenDocument(kSample));
    QString reason;
    QVERIFY(!SaveDocumentImage(doc, m_dir.filePath("missing/dir/x.jpg"), &reason));
    QVERIFY(!reason.isEmpty());
    CVeltaneDoc empty;
    QVERIFY(!SaveDocumentImage(empty, m_dir.filePath("empty.jpg"), &reason));
    QVERIFY(!QFile::exists(m_dir.filePath("empty.jpg")));
}

void TestSave::whereItWentAndMetadataLeftOutAreShown() {
    CVeltaneDoc doc;
    CMainFrame frame(&doc);
    QVERIFY(frame.OpenDocumentFile(kSample));
    QVERIFY(SaveDocumentImage(doc, m_dir.filePath("plain.bmp")));
    const QString shown = frame.statusPane->text();
    QVERIFY2(shown.startsWith("已保存到 " + m_dir.filePath("plain.bmp") + "; "), qPrintable(shown));
    QVERIFY2(shown.contains("Exif") && shown.contains("BMP files cannot hold metadata"),
             qPrintable(shown));
}

// A 16-bit RGBA photograph denoised in the program and saved: the pixels veltane-cli writes with
// the program's strips, and after a turn the same pixels turned; the status bar says what is kept.
void TestSave::sixteenBitsAndAlphaAreKeptAsTheCliKeepsThem() {
    const cv::Mat photo = cv::imread(test::DataPath("samples/chelsea_noisy.png"));
    const cv::Mat samples = test::WithDepthAndAlpha(photo(cv::Rect(0, 0, 320, 288)), CV_16UC4);
    const QString input = m_dir.filePath("deep.png");
    QVERIFY(cv::imwrite(input.toStdString(), samples));
    const QString params =
        QString::fromStdString(test::DataPath("vectors/estimate/chelsea_noisy.params.txt"));
    CVeltaneDoc doc;
    CMainFrame frame(&doc);
    QVERIFY(frame.OpenDocumentFile(input));
    QVERIFY2(frame.statusPane->text().startsWith("16 位保留; 透明度保留"),
             qPrintable(frame.statusPane->text()));
    QCOMPARE(frame.windowTitle(), QString("deep.png [16 位] [透明度][*] - Veltane"));
    QVERIFY(ReadParameterFile(doc.profile, params.toStdString()));
    doc.DenoiseFull();
    QTRY_COMPARE_WITH_TIMEOUT(doc.state, DocState::Done, 120000);

    QProcess cli;
    cli.start(VELTANE_CLI_PATH,
              {"denoise", "-q", "--params", params, "--exact", "--threads",
               QString::number(doc.threadCount), input, "-o", m_dir.filePath("cli.png")});
    QVERIFY(cli.waitForFinished(300000) && cli.exitCode() == 0);
    const cv::Mat want = cv::imread(m_dir.filePath("cli.png").toStdString(), cv::IMREAD_UNCHANGED);
    QCOMPARE(want.type(), CV_16UC4);

    for (const bool turned : {false, true}) {
        if (turned) RotateFlipCommand(doc, ID_IMAGE_LEFT);
        const QString out = m_dir.filePath(turned ? "turned.tif" : "saved.png");
        QString reason;
        QVERIFY2(SaveDocumentImage(doc, out, &reason), qPrintable(reason));
        cv::Mat expected = want.clone();
        if (turned) {
            cv::transpose(want, expected);
            cv::flip(expected, expected, 0);
        }
        const cv::Mat got = cv::imread(out.toStdString(), cv::IMREAD_UNCHANGED);
        QCOMPARE(got.type(), CV_16UC4);
        QCOMPARE(got.size(), expected.size());
        QCOMPARE(cv::norm(got, expected, cv::NORM_INF), 0.0);
    }
}

VELTANE_APP_TEST_MAIN(TestSave)
#include "test_save.moc"
