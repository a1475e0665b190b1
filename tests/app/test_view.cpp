// SPDX-License-Identifier: GPL-3.0-or-later
// The image view: fit, zoom steps, what each screen pixel shows, the readout at the edges,
// panning, hold-to-compare and the busy lock.
#include <cmath>

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <opencv2/imgcodecs.hpp>

#include "app/c_main_frame.h"
#include "app/c_veltane_doc.h"
#include "app/c_veltane_view.h"
#include "resources/resource_ids.h"
#include "tests/app/app_test_main.h"

using namespace veltane;

namespace {

cv::Mat Gradient(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar(x), uchar(y), uchar((x * 13 + y * 7) & 255));
    return image;
}

QRgb Rgb(const cv::Vec3b& bgr) { return qRgb(bgr[2], bgr[1], bgr[0]); }
const QRgb kGrey = qRgb(128, 128, 128);

void Wheel(CVeltaneView& view, int delta, QPointF at = QPointF(10, 10)) {
    QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
}

void Move(CVeltaneView& view, QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent event(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
}

QImage Grab(CVeltaneView& view) {
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class TestView : public QObject {
    Q_OBJECT

private slots:
    void fitNeverEnlargesAndCentres();
    void wheelStepsAreReversibleAndBounded();
    void zoomBoxAndCommands();
    void screenPixelsShowNearestImagePixels_data();
    void screenPixelsShowNearestImagePixels();
    void readoutHeldAtTheImageBorder();
    void dragPansAndHoldShowsSourceInDone();
    void keysFitZoomAndScroll();
    void busyLocksAllButTheReadout();
    void zoomCommandsKeepTheMiddle_data();
    void zoomCommandsKeepTheMiddle();
    void readoutGoesWithThePointer();
    void wheelKeepsThePointUnderThePointer_data();
    void wheelKeepsThePointUnderThePointer();
    void fitShowsNoScrollBar_data();
    void fitShowsNoScrollBar();
    void noImageNoReadout();

private:
    // A standalone view of exactly `client` pixels showing `image`.
    void Show(const cv::Mat& image, QSize client);

    std::unique_ptr<CVeltaneDoc> m_doc;
    std::unique_ptr<CVeltaneView> m_view;
};

void TestView::Show(const cv::Mat& image, QSize client) {
    m_view.reset();
    m_doc = std::make_unique<CVeltaneDoc>();
    m_doc->sourceImage = image;
    m_doc->SetState(DocState::Ready);
    m_view = std::make_unique<CVeltaneView>(m_doc.get());
    m_view->resize(client);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->OnInitialUpdate();
}

void TestView::fitNeverEnlargesAndCentres() {
    QCOMPARE(FitZoom(1004, 754, 4000, 3000), 0.25);
    Show(Gradient(4000, 3000), QSize(1004, 754));
    QCOMPARE(m_view->zoom, 0.25);
    QCOMPARE(m_view->horizontalScrollBar()->maximum(), 0);

    const cv::Mat small = Gradient(500, 400);
    Show(small, QSize(1004, 754));
    QCOMPARE(m_view->zoom, 1.0);
    // Centred in the area widened to 16-pixel blocks: 1008 x 768.
    const int x0 = (1008 - 500) / 2, y0 = (768 - 400) / 2;
    const QImage shot = Grab(*m_view);
    QCOMPARE(shot.pixel(5, 5), kGrey);
    QCOMPARE(shot.pixel(x0 - 1, y0), kGrey);
    QCOMPARE(shot.pixel(x0, y0), Rgb(small.at<cv::Vec3b>(0, 0)));
    QCOMPARE(shot.pixel(x0 + 499, y0 + 399), Rgb(small.at<cv::Vec3b>(399, 499)));
    QCOMPARE(shot.pixel(x0 + 500, y0 + 399), kGrey);
    QCOMPARE(m_view->drawnRect.left, x0);
    QCOMPARE(m_view->drawnRect.Width(), 500);
}

void TestView::wheelStepsAreReversibleAndBounded() {
    const double in[] = {1.25, 1.5, 1.75, 2, 2.25, 2.5, 2.75, 3, 3.25, 3.5, 3.75, 4, 4};
    const double out[] = {0.875,  0.75, 0.625,  0.5,   0.4375, 0.375,
                          0.3125, 0.25, 0.1875, 0.125, 0.0625, 0.0625};
    Show(Gradient(300, 200), QSize(400, 300));
    QCOMPARE(m_view->zoom, 1.0);
    for (double z : in) {
        Wheel(*m_view, 120);
        QCOMPARE(m_view->zoom, z);
    }
    m_view->SetZoom(1);
    for (double z : out) {
        Wheel(*m_view, -120);
        QCOMPARE(m_view->zoom, z);
    }
    // Every step comes back: 0.5 in gives 0.625, out gives 0.5; 1 in gives 1.25, out gives 1.
    for (double z : {0.0625, 0.4375, 0.5, 0.875, 1.0, 2.0, 3.75}) {
        QCOMPARE(SteppedZoom(SteppedZoom(z, 1), 0), z);
    }
    // Half notches of a touchpad add up to one step.
    m_view->SetZoom(1);
    Wheel(*m_view, 60);
    QCOMPARE(m_view->zoom, 1.0);
    Wheel(*m_view, 60);
    QCOMPARE(m_view->zoom, 1.25);
}

void TestView::zoomBoxAndCommands() {
    QTemporaryDir dir;
    const QString path = dir.filePath("z.png");
    QVERIFY(cv::imwrite(path.toStdString(), Gradient(2400, 2000)));
    CVeltaneDoc doc;
    CMainFrame frame(&doc);
    frame.resize(1000, 800);
    frame.show();
    QVERIFY(frame.OpenDocumentFile(path));
    CVeltaneView* view = frame.ActiveView();
    QVERIFY(frame.zoomBox);
    const double fitted = view->zoom;
    QVERIFY(fitted < 1.0);
    QCOMPARE(frame.zoomBox->text(), ZoomText(fitted));

    const struct {
        const char* typed;
        double zoom;
        const char* shown;
    } cases[] = {{"5", 0.08, "8%"},        {"250", 2.5, "250%"},
                 {"1000", 10, "1000%"},    {"0", fitted, nullptr},
                 {"", fitted, nullptr},    {"abc", fitted, nullptr},
                 {"nan", fitted, nullptr}, {"1e300", double(1 << 30) / 2400, nullptr}};
    for (const auto& c : cases) {
        view->SetZoom(3);
        frame.zoomBox->setText(c.typed);
        frame.OnZoomBox();
        QCOMPARE(view->zoom, c.zoom);
        if (c.shown) QCOMPARE(frame.zoomBox->text(), QString(c.shown));
    }
    QCOMPARE(ZoomText(0.4375), QString("44%"));

    view->ZoomCommand(ID_ZOOM_300);
    QCOMPARE(view->zoom, 3.0);
    view->ZoomCommand(ID_ZOOM_DN);
    QCOMPARE(view->zoom, 2.75);
    view->ZoomCommand(32816);  // no command
    QCOMPARE(view->zoom, 2.75);
    view->ZoomCommand(ID_ZOOM_FIT);
    QCOMPARE(view->zoom, fitted);

    // The size pane follows the image; the readout panes follow the pointer.
    Move(*view, QPoint(30, 30));
    QCOMPARE(frame.PaneText(ID_STATUS_POSITION), view->positionText);
    QCOMPARE(frame.PaneText(ID_STATUS_RGB), view->rgbText);
    QCOMPARE(frame.PaneText(ID_STATUS_SIZE), QString("尺寸:2400*2000"));
}

void TestView::screenPixelsShowNearestImagePixels_data() {
    QTest::addColumn<double>("zoom");
    for (double z : {0.625, 0.75, 1.0, 1.25, 2.0, 3.0, 4.0})
        QTest::newRow(qPrintable(ZoomText(z))) << z;
}

void TestView::screenPixelsShowNearestImagePixels() {
    QFETCH(double, zoom);
    const cv::Mat image = Gradient(700, 500);
    Show(image, QSize(400, 300));
    m_view->SetZoom(zoom);
    QScrollBar* h = m_view->horizontalScrollBar();
    QScrollBar* v = m_view->verticalScrollBar();
    QCOMPARE(h->maximum(), int(700 * zoom) - h->pageStep());
    const QPoint scrolls[] = {{0, 0},
                              {37, 53},
                              {h->maximum() / 2 + 5, v->maximum() / 3 + 1},
                              {h->maximum(), v->maximum()}};
    for (const QPoint& wanted : scrolls) {
        h->setValue(wanted.x());
        v->setValue(wanted.y());
        const QPoint s = m_view->ScrollPosition();
        const QImage shot = Grab(*m_view);
        const QSize client = m_view->viewport()->size();
        for (int y = 0; y < client.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < client.width(); ++x) {
                const int ix = int((x + s.x()) / zoom), iy = int((y + s.y()) / zoom);
                const QRgb expected = Rgb(image.at<cv::Vec3b>(iy, ix));
                if (line[x] != expected) {
                    QFAIL(qPrintable(
                        QString("scroll %1,%2 pixel %3,%4 shows %5, expected image %6,%7")
                            .arg(s.x())
                            .arg(s.y())
                            .arg(x)
                            .arg(y)
                            .arg(line[x], 6, 16)
                            .arg(ix)
                            .arg(iy)));
                }
            }
        }
        // The readout names the pixel that is drawn under the pointer.
        for (QPoint p :
             {QPoint(0, 0), QPoint(123, 77), QPoint(client.width() - 1, client.height() - 1)}) {
            const QPoint at = m_view->PointerToImage(p);
            QCOMPARE(shot.pixel(p), Rgb(image.at<cv::Vec3b>(at.y(), at.x())));
        }
    }
}

void TestView::readoutHeldAtTheImageBorder() {
    const cv::Mat image = Gradient(500, 400);
    Show(image, QSize(400, 300));
    m_view->SetZoom(2);
    QTest::keyClick(m_view.get(), Qt::Key_End);
    const QSize client = m_view->viewport()->size();
    QCOMPARE(m_view->ScrollPosition(), QPoint(1000 - client.width(), 800 - client.height()));
    const QString lastPixel =
        QString::asprintf("R[%d], G[%d], B[%d]", image.at<cv::Vec3b>(399, 499)[2],
                          image.at<cv::Vec3b>(399, 499)[1], image.at<cv::Vec3b>(399, 499)[0]);
    for (QPoint p : {QPoint(399, 299), QPoint(460, 350), QPoint(5000, 5000)}) {
        m_view->UpdatePointerTexts(p);
        QCOMPARE(m_view->positionText, QString("x[499], y[399]"));
        QCOMPARE(m_view->rgbText, lastPixel);
    }

    // A centred image: outside it on any side the pointer is held at the border.
    Show(image, QSize(700, 600));
    QCOMPARE(m_view->zoom, 1.0);
    QCOMPARE(m_view->PointerToImage(QPoint(0, 0)), QPoint(0, 0));
    QCOMPARE(m_view->PointerToImage(QPoint(699, 599)), QPoint(499, 399));
    QCOMPARE(m_view->PointerToImage(QPoint(699, 0)), QPoint(499, 0));
}

void TestView::dragPansAndHoldShowsSourceInDone() {
    const cv::Mat source(400, 600, CV_8UC3, cv::Scalar(0, 0, 200));
    const cv::Mat result(400, 600, CV_8UC3, cv::Scalar(200, 0, 0));
    Show(source, QSize(300, 200));
    m_doc->resultImage = result;
    m_doc->SetState(DocState::Done);
    m_doc->SetShowResult(1);
    m_view->SetZoom(1);
    QCOMPARE(Grab(*m_view).pixel(150, 100), qRgb(0, 0, 200));

    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, QPoint(200, 150));
    QCOMPARE(m_doc->showResult, 0);
    QCOMPARE(Grab(*m_view).pixel(150, 100), qRgb(200, 0, 0));
    QCOMPARE(m_view->viewport()->cursor().shape(), m_view->closedHandCursor.shape());
    Move(*m_view, QPoint(150, 110), Qt::LeftButton);
    QCOMPARE(m_view->ScrollPosition(), QPoint(50, 40));
    Move(*m_view, QPoint(140, 100), Qt::LeftButton);
    QCOMPARE(m_view->ScrollPosition(), QPoint(60, 50));
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, QPoint(140, 100));
    QCOMPARE(m_doc->showResult, 1);
    QCOMPARE(Grab(*m_view).pixel(150, 100), qRgb(0, 0, 200));
    // Released: moving no longer pans.
    Move(*m_view, QPoint(10, 10));
    QCOMPARE(m_view->ScrollPosition(), QPoint(60, 50));
}

void TestView::keysFitZoomAndScroll() {
    Show(Gradient(2000, 1500), QSize(500, 400));
    const double fitted = m_view->zoom;
    QTest::keyClick(m_view.get(), Qt::Key_Space);
    QCOMPARE(m_view->zoom, 1.0);
    QTest::keyClick(m_view.get(), Qt::Key_Plus, Qt::KeypadModifier);
    QCOMPARE(m_view->zoom, 1.25);
    QTest::keyClick(m_view.get(), Qt::Key_Plus);  // the main keyboard's + is no zoom key
    QCOMPARE(m_view->zoom, 1.25);
    QTest::keyClick(m_view.get(), Qt::Key_Minus, Qt::KeypadModifier);
    QCOMPARE(m_view->zoom, 1.0);
    const QSize client = m_view->viewport()->size();
    const QPoint end(2000 - client.width(), 1500 - client.height());
    QTest::keyClick(m_view.get(), Qt::Key_End);
    QCOMPARE(m_view->ScrollPosition(), end);
    QTest::keyClick(m_view.get(), Qt::Key_PageUp);
    QCOMPARE(m_view->ScrollPosition(), end - QPoint(0, client.height()));
    QTest::keyClick(m_view.get(), Qt::Key_Left);
    QVERIFY(m_view->ScrollPosition().x() < end.x());
    QTest::keyClick(m_view.get(), Qt::Key_Home);
    QCOMPARE(m_view->ScrollPosition(), QPoint(0, 0));
    QTest::keyClick(m_view.get(), Qt::Key_Escape);
    QCOMPARE(m_view->zoom, fitted);
}

void TestView::busyLocksAllButTheReadout() {
    const cv::Mat image = Gradient(800, 600);
    Show(image, QSize(400, 300));
    m_view->SetZoom(1);
    m_doc->SetState(DocState::Filtering);
    QCOMPARE(m_view->viewport()->cursor().shape(), Qt::WaitCursor);

    Wheel(*m_view, 120);
    QTest::keyClick(m_view.get(), Qt::Key_Space);
    QTest::keyClick(m_view.get(), Qt::Key_End);
    m_view->SetZoom(3);
    m_view->ZoomStep(1);
    m_view->ZoomCommand(ID_ZOOM_FIT);
    QCOMPARE(m_view->zoom, 1.0);
    QCOMPARE(m_view->ScrollPosition(), QPoint(0, 0));

    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, QPoint(200, 150));
    QCOMPARE(m_view->dragging, 0);
    Move(*m_view, QPoint(150, 100), Qt::LeftButton);
    QCOMPARE(m_view->ScrollPosition(), QPoint(0, 0));
    QCOMPARE(m_view->positionText, QString("x[150], y[100]"));
    QCOMPARE(m_view->viewport()->cursor().shape(), Qt::WaitCursor);
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, QPoint(150, 100));

    m_doc->SetState(DocState::Ready);
    Wheel(*m_view, 120);
    QCOMPARE(m_view->zoom, 1.25);
}

void TestView::zoomCommandsKeepTheMiddle_data() {
    QTest::addColumn<double>("from");  // 0: fitted
    QTest::addColumn<int>("command");
    QTest::addColumn<double>("to");
    QTest::newRow("fit to actual size") << 0.0 << int(ID_ZOOM_100) << 1.0;
    QTest::newRow("50% to actual size") << 0.5 << int(ID_ZOOM_100) << 1.0;
    QTest::newRow("actual size to 300%") << 1.0 << int(ID_ZOOM_300) << 3.0;
    QTest::newRow("zoom in a step") << 1.0 << int(ID_ZOOM_UP) << 1.25;
}

// The image point in the middle of the window stays there, wherever the view was scrolled.
void TestView::zoomCommandsKeepTheMiddle() {
    QFETCH(double, from);
    QFETCH(int, command);
    QFETCH(double, to);
    const cv::Mat image = Gradient(1600, 1200);
    Show(image, QSize(400, 300));
    if (from > 0) {
        m_view->SetZoom(from);
        m_view->horizontalScrollBar()->setValue(m_view->horizontalScrollBar()->maximum() / 3);
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum() / 4);
    }
    const QPoint middle(m_view->viewport()->width() / 2, m_view->viewport()->height() / 2);
    const QPoint before = m_view->PointerToImage(middle);
    const double coarser = std::min(m_view->zoom, to);
    m_view->ZoomCommand(command);
    QCOMPARE(m_view->zoom, to);
    const QPoint after = m_view->PointerToImage(middle);
    // Within a few screen pixels of the coarser zoom (a fitted image sits on a block grid).
    const int slack = int(std::ceil(6 / coarser));
    QVERIFY2(std::abs(after.x() - before.x()) <= slack && std::abs(after.y() - before.y()) <= slack,
             qPrintable(QString("%1,%2 became %3,%4")
                            .arg(before.x())
                            .arg(before.y())
                            .arg(after.x())
                            .arg(after.y())));
}

void TestView::readoutGoesWithThePointer() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.png");
    QVERIFY(cv::imwrite(path.toStdString(), Gradient(300, 200)));
    CVeltaneDoc doc;
    CMainFrame frame(&doc);
    frame.resize(1000, 800);
    frame.show();
    QVERIFY(frame.OpenDocumentFile(path));
    CVeltaneView* view = frame.ActiveView();
    Move(*view, QPoint(view->viewport()->width() / 2, view->viewport()->height() / 2));
    QVERIFY(frame.PaneText(ID_STATUS_POSITION).startsWith("x["));
    QVERIFY(frame.PaneText(ID_STATUS_RGB).startsWith("R["));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->viewport(), &leave);
    QCOMPARE(frame.PaneText(ID_STATUS_POSITION), QString("坐标"));
    QCOMPARE(frame.PaneText(ID_STATUS_RGB), QString("RGB值"));
    QCOMPARE(frame.PaneText(ID_STATUS_SIZE), QString("尺寸:300*200"));
}

void TestView::wheelKeepsThePointUnderThePointer_data() {
    QTest::addColumn<double>("from");  // 0: fitted
    QTest::addColumn<int>("delta");
    QTest::addColumn<QPointF>("pointer");  // a fraction of the window
    QTest::newRow("fit, in, upper right") << 0.0 << 120 << QPointF(0.8, 0.3);
    QTest::newRow("fit, in, lower left") << 0.0 << 120 << QPointF(0.25, 0.7);
    QTest::newRow("fit, three notches in") << 0.0 << 360 << QPointF(0.6, 0.6);
    QTest::newRow("50%, in") << 0.5 << 120 << QPointF(0.7, 0.4);
    QTest::newRow("actual size, in") << 1.0 << 120 << QPointF(0.3, 0.8);
    QTest::newRow("actual size, out") << 1.0 << -120 << QPointF(0.9, 0.1);
    QTest::newRow("200%, out") << 2.0 << -120 << QPointF(0.5, 0.25);
}

void TestView::wheelKeepsThePointUnderThePointer() {
    QFETCH(double, from);
    QFETCH(int, delta);
    QFETCH(QPointF, pointer);
    Show(Gradient(1600, 1200), QSize(600, 450));
    if (from > 0) {
        m_view->SetZoom(from);
        m_view->horizontalScrollBar()->setValue(m_view->horizontalScrollBar()->maximum() / 3);
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum() / 2);
    }
    const QSize client = m_view->viewport()->size();
    const QPoint at(int(pointer.x() * client.width()), int(pointer.y() * client.height()));
    const QPoint before = m_view->PointerToImage(at);
    const double start = m_view->zoom;
    Wheel(*m_view, delta, at);
    QVERIFY(m_view->zoom != start);
    const QPoint after = m_view->PointerToImage(at);
    // One screen pixel of the coarser zoom, and the readout's own rounding.
    const int slack = 1 + int(std::ceil(1 / std::min(start, m_view->zoom)));
    QVERIFY2(std::abs(after.x() - before.x()) <= slack && std::abs(after.y() - before.y()) <= slack,
             qPrintable(QString("zoom %1 to %2: %3,%4 became %5,%6")
                            .arg(start)
                            .arg(m_view->zoom)
                            .arg(before.x())
                            .arg(before.y())
                            .arg(after.x())
                            .arg(after.y())));
}

void TestView::fitShowsNoScrollBar_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("opened");  // the window's size when the image opened
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(1920, 1080);
    QTest::newRow("1366x768") << QSize(1366, 768) << QSize(1366, 768);
    // A window manager settles the size after the file opened: maximised to the work area,
    // then the panel and the title bar taken off.
    QTest::newRow("1920x1080 settled later") << QSize(1920, 1040) << QSize(1920, 1080);
    QTest::newRow("1366x768 settled later") << QSize(1340, 720) << QSize(1366, 768);
    QTest::newRow("1366x768 from a small window") << QSize(1366, 768) << QSize(900, 650);
}

void TestView::fitShowsNoScrollBar() {
    QFETCH(QSize, window);
    QFETCH(QSize, opened);
    static QTemporaryDir dir;
    const QString path = dir.filePath("6000x4000.png");
    if (!QFileInfo::exists(path))
        QVERIFY(
            cv::imwrite(path.toStdString(), cv::Mat(4000, 6000, CV_8UC3, cv::Scalar(40, 90, 160))));
    CVeltaneDoc doc;
    CMainFrame frame(&doc);
    frame.resize(opened);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QVERIFY(frame.OpenDocumentFile(path));
    frame.resize(window);
    QCoreApplication::processEvents();
    CVeltaneView* view = frame.ActiveView();
    QCOMPARE(frame.size(), window);
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    QVERIFY(!view->verticalScrollBar()->isVisible());
    const QSize area = view->viewport()->size();
    QCOMPARE(view->zoom, FitZoom(area.width(), area.height(), 6000, 4000));
    QCOMPARE(frame.zoomBox->text(), ZoomText(view->zoom));
    // Turned to a portrait, a fitted image is fitted again.
    frame.Action(ID_IMAGE_LEFT)->trigger();
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    QVERIFY(!view->verticalScrollBar()->isVisible());
    QCOMPARE(view->zoom, FitZoom(area.width(), area.height(), 4000, 6000));
    frame.Action(ID_IMAGE_RIGHT)->trigger();
    QCOMPARE(view->zoom, FitZoom(area.width(), area.height(), 6000, 4000));
    // A zoom the user chose stays when the window changes, and when the image turns.
    view->SetZoom(0.5);
    frame.Action(ID_IMAGE_LEFT)->trigger();
    QCOMPARE(view->zoom, 0.5);
    frame.resize(window - QSize(40, 40));
    QCoreApplication::processEvents();
    QCOMPARE(view->zoom, 0.5);
}

void TestView::noImageNoReadout() {
    QTemporaryDir dir;
    const QString path = dir.filePath("n.png");
    QVERIFY(cv::imwrite(path.toStdString(), Gradient(300, 200)));
    CVeltaneDoc doc;
    CMainFrame frame(&doc);
    frame.resize(1000, 800);
    frame.show();
    CVeltaneView* view = frame.ActiveView();
    const QPoint middle(view->viewport()->width() / 2, view->viewport()->height() / 2);
    Move(*view, middle);
    QCOMPARE(frame.PaneText(ID_STATUS_POSITION), QString("坐标"));
    QCOMPARE(frame.PaneText(ID_STATUS_RGB), QString("RGB值"));
    QVERIFY(frame.OpenDocumentFile(path));
    Move(*view, middle);
    QVERIFY(frame.PaneText(ID_STATUS_POSITION).startsWith("x["));
    // Closed under a still pointer: the last reading goes with the image.
    frame.Action(IDC_FILE_CLOSE)->trigger();
    QCOMPARE(frame.PaneText(ID_STATUS_POSITION), QString("坐标"));
    QCOMPARE(frame.PaneText(ID_STATUS_RGB), QString("RGB值"));
    QCOMPARE(frame.PaneText(ID_STATUS_SIZE), QString("尺寸"));
    Move(*view, middle + QPoint(5, 5));
    QCOMPARE(frame.PaneText(ID_STATUS_POSITION), QString("坐标"));
}

VELTANE_APP_TEST_MAIN(TestView)
#include "test_view.moc"
