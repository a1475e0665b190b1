// SPDX-License-Identifier: GPL-3.0-or-later
// Tone, colour and orientation adjustments: the image functions, the ribbon commands and the
// before/after window, driven through the real main frame.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QMouseEvent>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/adjust_commands.h"
#include "app/adjustments.h"
#include "app/c_enhance_yc.h"
#include "app/c_main_frame.h"
#include "app/c_veltane_doc.h"
#include "app/c_veltane_view.h"
#include "resources/resource_ids.h"
#include "tests/app/app_test_main.h"

using namespace veltane;

Q_DECLARE_METATYPE(cv::Size)

namespace {

// Every pixel different, so a turn or a mirror cannot pass by symmetry.
cv::Mat Gradient(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar(x * 7 + y), uchar(y * 11 + x * 3), uchar(x * y + 40));
    return image;
}

bool Equal(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

QSlider* Slider(CMainFrame& f, int id) { return qobject_cast<QSlider*>(f.Control(id)); }
QLineEdit* Edit(CMainFrame& f, int id) { return qobject_cast<QLineEdit*>(f.Control(id)); }

}  // namespace

class TestAdjust : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Image functions.
    void toneTableExtremes();
    void offsetsAddOneWithSaturation();
    void paddedOddWidthRowsStayUniform();
    void previewSize_data();
    void previewSize();
    void previewSamplesNearestNeighbour();
    void editParsing_data();
    void editParsing();
    void rotationsAndMirrors();
    // Ribbon and window through the frame.
    void editsSetSlidersAndTexts_data();
    void editsSetSlidersAndTexts();
    void sliderWritesEditAndShowsWindow();
    void applyChangesImageAndResetsPanels();
    void cancelAndCaptionCloseLeaveImage();
    void applyRefusedWhileBusy();
    void rotationHidesWindowAndTurnsBothImages();
    void letterAcceleratorTurns();
    void windowLeavesThePhotographInSight_data();
    void windowLeavesThePhotographInSight();
    void actualSizeShowsPixelsAndDrags();
    void gammaStepsByATenth();
    void closedImageLeavesNoValues();

private:
    void OpenFrame(const cv::Mat& image);
    void CloseFrame();

    QTemporaryDir m_dir;
    std::unique_ptr<CVeltaneDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
};

void TestAdjust::initTestCase() { QVERIFY(m_dir.isValid()); }

void TestAdjust::OpenFrame(const cv::Mat& image) {
    CloseFrame();
    m_doc = std::make_unique<CVeltaneDoc>();
    m_frame = std::make_unique<CMainFrame>(m_doc.get());
    m_frame->setGeometry(QRect(QPoint(0, 0), QSize(1100, 800)));
    m_frame->show();
    const QString path = m_dir.filePath("adjust.png");
    QVERIFY(cv::imwrite(path.toStdString(), image));
    QVERIFY(m_frame->OpenDocumentFile(path));
    QCOMPARE(m_doc->state, DocState::Ready);
    QVERIFY(m_frame->adjustWindow);
}

void TestAdjust::CloseFrame() {
    m_frame.reset();
    m_doc.reset();
}

void TestAdjust::toneTableExtremes() {
    const ToneTable neutral = BuildToneTable({});
    for (int i = 0; i < 256; ++i) QCOMPARE(neutral[i], i);

    AdjustValues bright;
    bright.brightness = 255;
    for (int t : BuildToneTable(bright)) QCOMPARE(t, 255);

    AdjustValues flat;
    flat.contrast = -120;
    for (int t : BuildToneTable(flat)) QCOMPARE(t, 127);

    // Below -120 the curve falls: the tones invert.
    AdjustValues inverted;
    inverted.contrast = -127;
    const ToneTable inv = BuildToneTable(inverted);
    QVERIFY(inv[0] > inv[255]);

    // Gamma 2 (e = 0.5) lifts the middle: 255 * sqrt(64 / 255) = 127.75.
    AdjustValues gamma;
    gamma.gamma = 200;
    QCOMPARE(BuildToneTable(gamma)[64], 127);
}

void TestAdjust::offsetsAddOneWithSaturation() {
    cv::Mat image = Gradient(9, 7);
    image.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 255, 255);
    const ToneTable neutral = BuildToneTable({});
    cv::Mat plain, plusOne;
    ApplyToneAndOffsets(image, plain, neutral, {0, 0, 0}, false);
    ApplyToneAndOffsets(image, plusOne, neutral, {1, 1, 1}, true);
    cv::Mat expected;
    cv::add(plain, cv::Scalar::all(1), expected);  // saturating
    QVERIFY(Equal(plusOne, expected));
    QCOMPARE(plusOne.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
    // Neutral values change nothing but the rounding of the two conversions.
    QVERIFY(cv::norm(plain, image, cv::NORM_INF) <= 2);
}

void TestAdjust::paddedOddWidthRowsStayUniform() {
    // 7 pixels of 3 bytes in rows of 24: three padding bytes that belong to no pixel.
    constexpr int width = 7, height = 5, step = 24;
    std::vector<uchar> storage(step * height, 0xAB);
    cv::Mat image(height, width, CV_8UC3, storage.data(), step);
    image.setTo(cv::Scalar(30, 90, 150));
    AdjustValues v;
    v.brightness = 40;
    v.contrast = 20;
    ApplyToneAndOffsets(image, image, BuildToneTable(v), {5, -5, 9}, true);
    const cv::Vec3b first = image.at<cv::Vec3b>(0, 0);
    QVERIFY(first != cv::Vec3b(30, 90, 150));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) QCOMPARE(image.at<cv::Vec3b>(y, x), first);
        for (int b = width * 3; b < step; ++b) QCOMPARE(storage[y * step + b], uchar(0xAB));
    }
}

void TestAdjust::previewSize_data() {
    QTest::addColumn<cv::Size>("image");
    QTest::addColumn<cv::Size>("preview");
    QTest::newRow("fits") << cv::Size(300, 200) << cv::Size(300, 200);
    QTest::newRow("exact") << cv::Size(320, 240) << cv::Size(320, 240);
    QTest::newRow("one too wide") << cv::Size(321, 240) << cv::Size(320, 239);
    QTest::newRow("landscape") << cv::Size(4000, 3000) << cv::Size(320, 240);
    QTest::newRow("tall") << cv::Size(1000, 3000) << cv::Size(80, 240);
    QTest::newRow("portrait") << cv::Size(3000, 4000) << cv::Size(180, 239);
    QTest::newRow("thin strip keeps a column") << cv::Size(1, 3000) << cv::Size(1, 240);
}

void TestAdjust::previewSize() {
    QFETCH(cv::Size, image);
    QFETCH(cv::Size, preview);
    QCOMPARE(PreviewSize(image), preview);
}

void TestAdjust::previewSamplesNearestNeighbour() {
    const cv::Mat image = Gradient(700, 480);  // d = 2.1875
    const cv::Mat preview = MakePreview(image);
    QCOMPARE(preview.size(), cv::Size(320, 219));
    const double d = 700.0 / 320.0;
    for (int y = 0; y < preview.rows; y += 7)
        for (int x = 0; x < preview.cols; x += 5)
            QCOMPARE(preview.at<cv::Vec3b>(y, x), image.at<cv::Vec3b>(int(y * d), int(x * d)));
}

void TestAdjust::editParsing_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("brightness above") << int(ID_PROY_EDITOR1) << "300" << 255 << "255";
    QTest::newRow("contrast below") << int(ID_PROY_EDITOR2) << "-200" << -127 << "-127";
    QTest::newRow("gamma half") << int(ID_PROY_EDITOR3) << "0.5" << 50 << "0.50";
    QTest::newRow("gamma above") << int(ID_PROY_EDITOR3) << "7" << 699 << "6.99";
    QTest::newRow("gamma zero") << int(ID_PROY_EDITOR3) << "0" << 1 << "0.01";
    QTest::newRow("gamma truncates") << int(ID_PROY_EDITOR3) << "1.234" << 123 << "1.23";
    QTest::newRow("gamma 0.57 stays") << int(ID_PROY_EDITOR3) << "0.57" << 57 << "0.57";
    QTest::newRow("gamma not a number") << int(ID_PROY_EDITOR3) << "abc" << 1 << "0.01";
    QTest::newRow("red not a number") << int(ID_PROC_EDITOR1) << "abc" << 0 << "0";
    QTest::newRow("green leading number") << int(ID_PROC_EDITOR2) << " 12px" << 12 << "12";
    QTest::newRow("blue truncates toward zero") << int(ID_PROC_EDITOR3) << "-3.9" << -3 << "-3";
    QTest::newRow("huge") << int(ID_PROC_EDITOR3) << "1e300" << 255 << "255";
    QTest::newRow("infinity is no number") << int(ID_PROY_EDITOR1) << "inf" << 0 << "0";
}

void TestAdjust::editParsing() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, shown);
    const int v = ParseAdjustEdit(id, text.toStdString());
    QCOMPARE(v, value);
    QCOMPARE(QString::fromStdString(AdjustValueText(id, v)), shown);
}

void TestAdjust::rotationsAndMirrors() {
    const cv::Mat original = Gradient(5, 4);
    cv::Mat image = original.clone();
    RotateFlipImage(image, ID_IMAGE_LEFT);
    QCOMPARE(image.size(), cv::Size(4, 5));
    // Left: new (x, y) = old (W - 1 - y, x).
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            QCOMPARE(image.at<cv::Vec3b>(y, x), original.at<cv::Vec3b>(x, original.cols - 1 - y));
    RotateFlipImage(image, ID_IMAGE_RIGHT);
    QVERIFY(Equal(image, original));

    cv::Mat twiceLeft = original.clone(), mirrors = original.clone();
    RotateFlipImage(twiceLeft, ID_IMAGE_LEFT);
    RotateFlipImage(twiceLeft, ID_IMAGE_LEFT);
    RotateFlipImage(mirrors, ID_IMAGE_HFLIP);
    RotateFlipImage(mirrors, ID_IMAGE_VFLIP);
    QVERIFY(Equal(twiceLeft, mirrors));

    cv::Mat small = Gradient(3, 2);
    const cv::Vec3b topRight = small.at<cv::Vec3b>(0, 2);
    RotateFlipImage(small, ID_IMAGE_LEFT);
    QCOMPARE(small.size(), cv::Size(2, 3));
    QCOMPARE(small.at<cv::Vec3b>(0, 0), topRight);

    cv::Mat mirrored = original.clone();
    RotateFlipImage(mirrored, ID_IMAGE_HFLIP);
    QCOMPARE(mirrored.at<cv::Vec3b>(1, 0), original.at<cv::Vec3b>(1, 4));
}

void TestAdjust::editsSetSlidersAndTexts_data() { editParsing_data(); }

void TestAdjust::editsSetSlidersAndTexts() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, shown);
    if (!m_frame) OpenFrame(Gradient(64, 48));
    Edit(*m_frame, id)->setText(text);
    AdjustCommand(*m_frame, id);
    QCOMPARE(Slider(*m_frame, id - 5)->value(), value);
    QCOMPARE(Edit(*m_frame, id)->text(), shown);
    AdjustCommand(*m_frame, IDC_PROY_DEFAULT);
    AdjustCommand(*m_frame, IDC_PROC_DEFAULT);
}

void TestAdjust::sliderWritesEditAndShowsWindow() {
    OpenFrame(Gradient(400, 300));
    CEnhanceYC* window = m_frame->adjustWindow.get();
    QVERIFY(!window->isVisible());
    Slider(*m_frame, IDC_PROY_SLIDER3)->setValue(150);  // the user's move reaches AdjustCommand
    QCOMPARE(Edit(*m_frame, ID_PROY_EDITOR3)->text(), QString("1.50"));
    QVERIFY(window->isVisible());
    const QSize pane = window->PaneSize();
    const cv::Size preview = PreviewSize({400, 300}, {pane.width(), pane.height()});
    QCOMPARE(window->sourcePreview.size(), preview);
    QCOMPARE(window->SourceItem()->size(), QSize(preview.width, preview.height));
    QCOMPARE(window->effectRect.size(), QSize(preview.width, preview.height));
    QVERIFY(!Equal(window->effectPreview, window->sourcePreview));

    // The tone reset writes gamma with one decimal and neutral values bring the effect back.
    AdjustCommand(*m_frame, IDC_PROY_DEFAULT);
    QCOMPARE(Slider(*m_frame, IDC_PROY_SLIDER3)->value(), 100);
    QCOMPARE(Edit(*m_frame, ID_PROY_EDITOR3)->text(), QString("1.0"));
    QVERIFY(cv::norm(window->effectPreview, window->sourcePreview, cv::NORM_INF) <= 2);
}

void TestAdjust::applyChangesImageAndResetsPanels() {
    OpenFrame(Gradient(333, 211));  // odd width: rows carry no padding in cv::Mat, still uniform
    const cv::Mat before = m_doc->sourceImage.clone();
    Slider(*m_frame, IDC_PROY_SLIDER1)->setValue(40);
    Slider(*m_frame, IDC_PROC_SLIDER1)->setValue(-20);
    CEnhanceYC* window = m_frame->adjustWindow.get();
    AdjustValues v;
    v.brightness = 40;
    v.red = -20;
    cv::Mat expected;
    ApplyToneAndOffsets(before, expected, BuildToneTable(v), {0, 0, -20}, true);

    QTest::mouseClick(window->ApplyButton(), Qt::LeftButton);
    QVERIFY(Equal(m_doc->sourceImage, expected));
    QVERIFY(!window->isVisible());
    QVERIFY(!window->HasPreviews());
    QCOMPARE(Slider(*m_frame, IDC_PROY_SLIDER1)->value(), 0);
    QCOMPARE(Slider(*m_frame, IDC_PROC_SLIDER1)->value(), 0);
    QCOMPARE(Edit(*m_frame, ID_PROY_EDITOR3)->text(), QString("1.0"));
    QCOMPARE(Edit(*m_frame, ID_PROC_EDITOR1)->text(), QString("0"));
}

void TestAdjust::cancelAndCaptionCloseLeaveImage() {
    OpenFrame(Gradient(200, 150));
    const cv::Mat before = m_doc->sourceImage.clone();
    CEnhanceYC* window = m_frame->adjustWindow.get();

    Edit(*m_frame, ID_PROC_EDITOR2)->setText("100");
    AdjustCommand(*m_frame, ID_PROC_EDITOR2);
    QVERIFY(window->isVisible());
    QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
    QVERIFY(Equal(m_doc->sourceImage, before));
    QVERIFY(!window->isVisible());
    QCOMPARE(Slider(*m_frame, IDC_PROC_SLIDER2)->value(), 0);
    QCOMPARE(Edit(*m_frame, ID_PROC_EDITOR2)->text(), QString("0"));

    Slider(*m_frame, IDC_PROY_SLIDER2)->setValue(60);
    QVERIFY(window->isVisible());
    window->close();  // the caption's close button
    QVERIFY(Equal(m_doc->sourceImage, before));
    QVERIFY(!window->isVisible());
    QCOMPARE(Slider(*m_frame, IDC_PROY_SLIDER2)->value(), 0);
}

void TestAdjust::applyRefusedWhileBusy() {
    OpenFrame(Gradient(120, 90));
    const cv::Mat before = m_doc->sourceImage.clone();
    CEnhanceYC* window = m_frame->adjustWindow.get();
    Slider(*m_frame, IDC_PROY_SLIDER1)->setValue(90);
    // The window stays open when a denoising starts; its workers read the source image.
    m_doc->SetState(DocState::Filtering);
    QVERIFY(!window->ApplyButton()->isEnabled());
    window->OnOK();
    QVERIFY(Equal(m_doc->sourceImage, before));
    m_doc->SetState(DocState::Ready);
    QVERIFY(window->ApplyButton()->isEnabled());
    window->OnOK();
    QVERIFY(!Equal(m_doc->sourceImage, before));
}

void TestAdjust::rotationHidesWindowAndTurnsBothImages() {
    OpenFrame(Gradient(400, 200));
    CEnhanceYC* window = m_frame->adjustWindow.get();
    Slider(*m_frame, IDC_PROC_SLIDER3)->setValue(10);
    const QSize pane = window->PaneSize();
    QCOMPARE(window->sourcePreview.size(), PreviewSize({400, 200}, {pane.width(), pane.height()}));

    // A finished result stands in for a filtering run: both images must turn alike.
    const cv::Mat source = m_doc->sourceImage.clone();
    cv::Mat result = source.clone();
    cv::bitwise_not(result, result);
    m_doc->resultImage = result.clone();
    m_doc->SetState(DocState::Done);
    m_doc->showResult = 1;

    m_frame->Action(ID_IMAGE_RIGHT)->trigger();
    QVERIFY(!window->isVisible());
    QVERIFY(!window->HasPreviews());
    cv::Mat turnedSource = source.clone(), turnedResult = result.clone();
    RotateFlipImage(turnedSource, ID_IMAGE_RIGHT);
    RotateFlipImage(turnedResult, ID_IMAGE_RIGHT);
    QVERIFY(Equal(m_doc->sourceImage, turnedSource));
    QVERIFY(Equal(m_doc->resultImage, turnedResult));
    QCOMPARE(m_doc->state, DocState::Done);
    QCOMPARE(m_frame->ActiveView()->CanvasSize().height(), int(400 * m_frame->ActiveView()->zoom));
    // The window that showed the value has gone: so has the value.
    QCOMPARE(Slider(*m_frame, IDC_PROC_SLIDER3)->value(), 0);
    QCOMPARE(Edit(*m_frame, ID_PROC_EDITOR3)->text(), QString("0"));

    // The next change shows the window again, with previews of the turned image.
    Slider(*m_frame, IDC_PROC_SLIDER3)->setValue(20);
    QVERIFY(window->isVisible());
    QCOMPARE(window->sourcePreview.size(), PreviewSize({200, 400}, {pane.width(), pane.height()}));
    window->OnCancel();
}

void TestAdjust::letterAcceleratorTurns() {
    OpenFrame(Gradient(30, 20));
    m_frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_frame.get()));
    m_frame->ActiveView()->setFocus();
    QTest::keyClick(m_frame->ActiveView(), Qt::Key_L);
    QCOMPARE(m_doc->sourceImage.size(), cv::Size(20, 30));
    QTest::keyClick(m_frame->ActiveView(), Qt::Key_V);
    QTest::keyClick(m_frame->ActiveView(), Qt::Key_H);
    QTest::keyClick(m_frame->ActiveView(), Qt::Key_R);
    cv::Mat expected = Gradient(30, 20);
    RotateFlipImage(expected, ID_IMAGE_LEFT);
    RotateFlipImage(expected, ID_IMAGE_VFLIP);
    RotateFlipImage(expected, ID_IMAGE_HFLIP);
    RotateFlipImage(expected, ID_IMAGE_RIGHT);
    QVERIFY(Equal(m_doc->sourceImage, expected));
    CloseFrame();
}

void TestAdjust::windowLeavesThePhotographInSight_data() {
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<QString>("shot");
    QTest::newRow("room beside the main window") << false << "before_after_beside";
    QTest::newRow("maximised main window") << true << "before_after_corner";
}

// Writes screens/<shot>.png and screens/<shot>_resized.png next to the binary.
void TestAdjust::windowLeavesThePhotographInSight() {
    QFETCH(bool, maximised);
    QFETCH(QString, shot);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    if (screen.width() < 1600) QSKIP("needs the test's full HD screen (ctest gives it one)");
    OpenFrame(Gradient(900, 1200));  // a portrait
    if (maximised)
        m_frame->showMaximized();
    else
        m_frame->setGeometry(QRect(screen.topLeft(), QSize(900, 800)));
    QCoreApplication::processEvents();
    CVeltaneView* view = m_frame->ActiveView();
    CEnhanceYC* window = m_frame->adjustWindow.get();
    Slider(*m_frame, IDC_PROY_SLIDER1)->setValue(30);
    QVERIFY(QTest::qWaitForWindowExposed(window));

    const QRect placed = window->frameGeometry();
    const QRect viewRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    QVERIFY2(screen.contains(placed), "the whole window on the screen");
    if (maximised) {
        // No room beside: small, in the corner, the middle of the view free.
        QCOMPARE(window->PaneSize(), QSize(320, 240));
        QVERIFY(viewRect.contains(placed));
        QVERIFY(placed.left() > viewRect.center().x() && placed.top() > viewRect.center().y());
    } else {
        QVERIFY(!placed.intersects(m_frame->frameGeometry()));
        QVERIFY(window->PaneSize().width() > 320);
        QVERIFY(window->PaneSize().height() > 240);
    }
    // The preview fills its pane's height and sits in the middle of its width.
    const QWidget* item = window->SourceItem();
    const QWidget* pane = item->parentWidget();
    QCOMPARE(item->height(), pane->height());
    QVERIFY(std::abs(item->x() - (pane->width() - item->width() - item->x())) <= 1);
    // Apply and Cancel together, below the previews.
    const QRect apply(window->ApplyButton()->mapTo(window, QPoint(0, 0)),
                      window->ApplyButton()->size());
    const QRect cancel(window->CancelButton()->mapTo(window, QPoint(0, 0)),
                       window->CancelButton()->size());
    QVERIFY(apply.top() > item->mapTo(window, QPoint(0, item->height())).y());
    QCOMPARE(apply.top(), cancel.top());
    QVERIFY(std::abs(apply.center().x() - cancel.center().x()) < 2 * apply.width());

    const QString dir = QCoreApplication::applicationDirPath() + "/screens";
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(window->grab().save(dir + "/" + shot + ".png"));

    // The user's size: the previews grow with it, and the window keeps place and size when it
    // comes back.
    const QSize first = window->SourceItem()->size();
    window->resize(window->size() + QSize(300, 200));
    QCoreApplication::processEvents();
    QVERIFY(window->SourceItem()->height() > first.height());
    QCOMPARE(window->effectPreview.size(), window->sourcePreview.size());
    QVERIFY(window->grab().save(dir + "/" + shot + "_resized.png"));
    const QRect left = window->geometry();
    window->OnCancel();
    Slider(*m_frame, IDC_PROY_SLIDER1)->setValue(10);
    QVERIFY(window->isVisible());
    QCOMPARE(window->geometry(), left);
    window->OnCancel();
    CloseFrame();
}

void TestAdjust::actualSizeShowsPixelsAndDrags() {
    const cv::Mat image = Gradient(2000, 1500);
    OpenFrame(image);
    CEnhanceYC* window = m_frame->adjustWindow.get();
    Slider(*m_frame, IDC_PROC_SLIDER1)->setValue(5);
    QVERIFY(window->sourcePreview.cols < 2000);
    window->ActualSizeBox()->click();
    QVERIFY(window->ActualSize());
    // The fitted view shows the whole image: the crop is its middle, pixel for pixel.
    const QSize pane = window->PaneSize();
    const QPoint centre = window->ActualSizeCentre();
    QVERIFY(std::abs(centre.x() - 1000) <= 16 && std::abs(centre.y() - 750) <= 16);
    const cv::Rect crop(centre.x() - pane.width() / 2, centre.y() - pane.height() / 2, pane.width(),
                        pane.height());
    QVERIFY(Equal(window->sourcePreview, image(crop)));
    // The effect is the adjustment of those pixels.
    AdjustValues v;
    v.red = 5;
    cv::Mat expected;
    ApplyToneAndOffsets(image(crop).clone(), expected, BuildToneTable(v), {0, 0, 5}, true);
    QVERIFY(Equal(window->effectPreview, expected));

    // A drag moves the crop as a drag moves the main view's picture.
    QWidget* item = window->SourceItem();
    QTest::mousePress(item, Qt::LeftButton, {}, QPoint(100, 100));
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 70), item->mapToGlobal(QPointF(60, 70)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(item, &move);
    QTest::mouseRelease(item, Qt::LeftButton, {}, QPoint(60, 70));
    QVERIFY(Equal(window->sourcePreview, image(crop + cv::Point(40, 30))));

    // Apply changes the whole image, whatever the panes show.
    const cv::Mat before = m_doc->sourceImage.clone();
    window->OnOK();
    cv::Mat whole;
    ApplyToneAndOffsets(before, whole, BuildToneTable(v), {0, 0, 5}, true);
    QVERIFY(Equal(m_doc->sourceImage, whole));
    CloseFrame();
}

void TestAdjust::gammaStepsByATenth() {
    OpenFrame(Gradient(64, 48));
    QSlider* gamma = Slider(*m_frame, IDC_PROY_SLIDER3);
    gamma->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(Edit(*m_frame, ID_PROY_EDITOR3)->text(), QString("1.10"));
    m_frame->findChild<QAbstractButton*>("IDC_PROY_SLIDER3_dn")->click();
    m_frame->findChild<QAbstractButton*>("IDC_PROY_SLIDER3_dn")->click();
    QCOMPARE(Edit(*m_frame, ID_PROY_EDITOR3)->text(), QString("0.90"));
    // A typed value keeps its hundredths; the others still step by one.
    Edit(*m_frame, ID_PROY_EDITOR3)->setText("1.37");
    AdjustCommand(*m_frame, ID_PROY_EDITOR3);
    QCOMPARE(gamma->value(), 137);
    Slider(*m_frame, IDC_PROY_SLIDER1)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(Edit(*m_frame, ID_PROY_EDITOR1)->text(), QString("1"));
    m_frame->adjustWindow->OnCancel();
    CloseFrame();
}

void TestAdjust::closedImageLeavesNoValues() {
    OpenFrame(Gradient(64, 48));
    Slider(*m_frame, IDC_PROY_SLIDER1)->setValue(10);
    Slider(*m_frame, IDC_PROC_SLIDER2)->setValue(-7);
    m_frame->Action(IDC_FILE_CLOSE)->trigger();
    QCOMPARE(m_doc->state, DocState::Empty);
    QCOMPARE(Slider(*m_frame, IDC_PROY_SLIDER1)->value(), 0);
    QCOMPARE(Edit(*m_frame, ID_PROY_EDITOR1)->text(), QString("0"));
    QCOMPARE(Slider(*m_frame, IDC_PROC_SLIDER2)->value(), 0);
    QCOMPARE(Edit(*m_frame, ID_PROC_EDITOR2)->text(), QString("0"));
    QCOMPARE(Edit(*m_frame, ID_PROY_EDITOR3)->text(), QString("1.0"));
    CloseFrame();
}

VELTANE_APP_TEST_MAIN(TestAdjust)
#include "test_adjust.moc"
