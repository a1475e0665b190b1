// SPDX-License-Identifier: GPL-3.0-or-later
// The image view: the document's current image zoomed, panned and read out pixel by pixel.
#include "app/c_veltane_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include "app/c_veltane_doc.h"
#include "dialogs/hand_cursors.h"
#include "resources/resource_ids.h"

namespace veltane {

namespace {

// Draws the document's current image in a scrollable viewport and maps pointer positions back to
// its pixels. The zoom helpers and ComputeDrawLayout are plain functions of sizes, scroll position
// and zoom; painting and the pointer readout both go through the same layout, so they agree on
// which pixel is where. Zoom changes pass through SetZoom or ZoomStep and end in ZoomTail, which
// refreshes the scroll range, the zoom text and the picture. The scroll bars hold the pan
// position, and the document holds the image and the busy state, during which zooming and panning
// are refused.
constexpr double kMinFitZoom = 0.001;  // a fit never reaches 0, whatever the window
// Half the range of a 32-bit int, so the longer image side times the zoom still converts to int
// when SetZoom caps the zoom with it.
constexpr double kMaxCanvasSide = 1 << 30;
const QColor kBackground(128, 128, 128);

// Rounds towards minus infinity where plain division truncates towards zero: FloorDiv(-5, 4) is
// -2. The divisor must be positive.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Rounds up by negating twice: CeilDiv(5, 4) is -FloorDiv(-5, 4), which is 2.
int CeilDiv(int a, int b) { return -FloorDiv(-a, b); }

// Rows of the picture scaled at a time: the buffer stays small, and is kept for the next paint.
constexpr int kBandRows = 64;

}  // namespace

// The smaller of the two ratios wins, after 4 pixels are taken off each direction for a margin. A
// 1600 x 1200 image in an 804 x 604 area gives 800/1600 and 600/1200, so 0.5.
double FitZoom(int cw, int ch, int imageWidth, int imageHeight) {
    if (imageWidth <= 0 || imageHeight <= 0) return 1.0;
    const double f = std::min((cw - 4) / double(imageWidth), (ch - 4) / double(imageHeight));
    // A window smaller than its margins would give 0 or less.
    return std::clamp(f, kMinFitZoom, 1.0);
}

// At a boundary the step size depends on the direction: from 0.5 a step in adds 0.125 to give
// 0.625, and a step out from there takes 0.125 off again, while a step out from 0.5 takes 0.0625.
double SteppedZoom(double zoom, int direction) {
    if (direction > 0) {
        zoom += zoom < 0.5 ? 0.0625 : zoom < 1.0 ? 0.125 : 0.25;
        return std::min(zoom, 4.0);
    }
    zoom -= zoom <= 0.5 ? 0.0625 : zoom <= 1.0 ? 0.125 : 0.25;
    return std::max(zoom, 0.0625);
}

// The floor for typed or chosen factors; fits and steps do not pass through here and can go lower.
// NaN would come through unchanged, so SetZoom sorts it out first.
double LimitedZoom(double x) { return x < 0.08 ? 0.08 : x; }

QString ZoomText(double zoom) { return QString::asprintf("%.0f%%", zoom * 100.0); }

// Works in canvas coordinates, where the image at this zoom spans wz x hz. Example: a 1000 x 800
// image at 0.5 is 500 x 400; with a 300 x 200 client scrolled to (100, 50), t is 8, the area
// widens to (96, 48)-(400, 256), which is also the destination, and the grid offsets are -4 and
// -2.
DrawLayout ComputeDrawLayout(int clientWidth, int clientHeight, int scrollX, int scrollY,
                             double zoom, int imageWidth, int imageHeight) {
    DrawLayout layout;
    layout.visible = {scrollX, scrollY, scrollX + clientWidth, scrollY + clientHeight};
    if (imageWidth <= 0 || imageHeight <= 0 || zoom <= 0.0) return layout;
    layout.hasImage = true;
    const ViewRect& v = layout.visible;
    const double z = zoom;
    const int wz = static_cast<int>(imageWidth * z);
    const int hz = static_cast<int>(imageHeight * z);
    // The visible area widened to whole blocks of t screen pixels, which hold a whole number of
    // image pixels at every 1/16 zoom; the blocks decide the destination and the centring.
    const int t = std::max(1, static_cast<int>(16 * z));
    int l = t * FloorDiv(v.left, t), top = t * FloorDiv(v.top, t);
    int r = t * CeilDiv(v.right, t), b = t * CeilDiv(v.bottom, t);
    // Widening can run past the image's end, so the whole area is moved back. With wz 500, a 300
    // pixel client at scroll 200 and t 8, r becomes 504 and l 200; the shift makes them 500 and
    // 196. At scroll 0 the overhang stays, because a smaller image needs it to be centred.
    if (scrollY > 0 && b > hz) {
        top -= b - hz;
        b = hz;
    }
    if (scrollX > 0 && r > wz) {
        l -= r - wz;
        r = wz;
    }
    // Near the top or left end the shift could pass the canvas origin and misplace the image.
    top = std::max(top, 0);
    l = std::max(l, 0);
    // Half the spare room centres a small image; for a larger one the term is negative and max
    // falls back to l. A 100 x 100 image at zoom 1 in a 300 x 200 client has the area 304 x 208,
    // so it lands at (102, 54).
    const int x0 = std::max(l, (r - l - wz) / 2);
    const int y0 = std::max(top, (b - top - hz) / 2);
    layout.destination = {x0, y0, x0 + std::min(r - l, wz), y0 + std::min(b - top, hz)};
    layout.gridOffsetX = l - v.left;
    layout.gridOffsetY = top - v.top;

    // A centred image starts at the destination's corner, any other at the canvas origin.
    layout.originX = x0 > l ? x0 : 0;
    layout.originY = y0 > top ? y0 : 0;
    return layout;
}

// A null document is accepted, and the methods check for it. The document is not owned: the view
// just listens to its signals.
CVeltaneView::CVeltaneView(CVeltaneDoc* doc, QWidget* parent)
    : QAbstractScrollArea(parent),
      openHandCursor(OpenHandCursor()),
      closedHandCursor(ClosedHandCursor()),
      waitCursor(Qt::WaitCursor),
      document(doc) {
    setObjectName(QStringLiteral("CVeltaneView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events would arrive only while a button is held, and the pixel
    // readout would not follow a hovering pointer.
    viewport()->setMouseTracking(true);
    // Every pixel is painted here: no background fill before paintEvent.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(openHandCursor);
    if (document) {
        connect(document, &CVeltaneDoc::viewsUpdate, this, &CVeltaneView::OnViewsUpdate);
        connect(document, &CVeltaneDoc::docStateChanged, this, &CVeltaneView::OnDocumentState);
    }
    UpdateScrollRange();
}

CVeltaneView::~CVeltaneView() = default;

// A missing document counts as not busy, so callers that go on to use the document test the
// pointer as well.
bool CVeltaneView::Busy() const { return document && document->IsBusy(); }

bool CVeltaneView::HasImage() const { return document && !document->currentImage().empty(); }

QPoint CVeltaneView::ScrollPosition() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

// Truncates cols x zoom and rows x zoom exactly as ComputeDrawLayout does for wz and hz; change
// both together, or the scroll range and the drawn image will differ in size.
QSize CVeltaneView::CanvasSize() const {
    if (!HasImage()) return {100, 100};
    const cv::Mat& image = document->currentImage();
    return {static_cast<int>(image.cols * zoom), static_cast<int>(image.rows * zoom)};
}

void CVeltaneView::UpdateScrollRange() {
    const QSize canvas = CanvasSize();
    // Decide the bars from the area without them, so that a canvas that fits never keeps a
    // bar that only its own width made necessary.
    const QSize area = maximumViewportSize();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    bool needH = canvas.width() > area.width();
    bool needV = canvas.height() > area.height();
    // One bar takes room from the other direction and can make the second bar necessary. With an
    // 800 x 600 area, a bar 16 wide and a 790 x 700 canvas, the vertical bar leaves 784 columns,
    // so the horizontal one is needed too.
    if (needH && !needV) needV = canvas.height() > area.height() - extent;
    if (needV && !needH) needH = canvas.width() > area.width() - extent;
    // Computed from the decisions above rather than read from the viewport, whose size still
    // reflects the bars shown so far.
    const QSize client(area.width() - (needV ? extent : 0), area.height() - (needH ? extent : 0));
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(0, canvas.width() - client.width()));
    v->setRange(0, std::max(0, canvas.height() - client.height()));
    h->setPageStep(std::max(1, client.width()));
    v->setPageStep(std::max(1, client.height()));
    h->setSingleStep(std::max(1, client.width() / 10));
    v->setSingleStep(std::max(1, client.height() / 10));
}

// The common end of SetZoom and ZoomStep, to be called once zoom has its new value, since the
// scroll range is derived from it. Dropping the drag point stops a held button from panning on
// from a position taken at the old zoom.
void CVeltaneView::ZoomTail() {
    dragX = dragY = -1;
    UpdateScrollRange();
    emit zoomTextChanged(ZoomText(zoom));
    drawnRect = ViewRect{};
    viewport()->update();
}

// Setting both ranges to 0 forces the scroll values to 0, then the fit sets the real ranges. Call
// it while the document is idle: SetZoom returns at once when busy, and the ranges would stay at
// 0.
void CVeltaneView::OnInitialUpdate() {
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setRange(0, 0);
    dragX = dragY = -1;
    gridOffsetX = gridOffsetY = 0;
    SetZoom(0);
}

void CVeltaneView::SetZoom(double x) {
    if (!document || Busy()) return;
    // Text that is no number ("nan") fits, as an empty box does.
    fitted = !(x > 0.01);
    if (fitted) {
        zoom = FittedZoom();
    } else {
        zoom = LimitedZoom(x);
        // No upper limit but the canvas's: its size must stay a valid pixel count.
        const cv::Mat& image = document->currentImage();
        if (!image.empty())
            zoom = std::min(zoom, kMaxCanvasSide / std::max(image.cols, image.rows));
    }
    ZoomTail();
}

double CVeltaneView::FittedZoom() const {
    // The area without scroll bars: a fitted image needs none.
    const QSize client = maximumViewportSize();
    const cv::Mat& image = document->currentImage();
    return image.empty() ? 1.0 : FitZoom(client.width(), client.height(), image.cols, image.rows);
}

void CVeltaneView::ZoomStep(int direction) {
    if (!document || Busy()) return;
    fitted = false;
    zoom = SteppedZoom(zoom, direction);
    ZoomTail();
}

template <typename F>
void CVeltaneView::KeepPoint(QPointF at, F zoomBy) {
    if (!HasImage() || Busy()) {
        zoomBy();
        return;
    }
    // The image point under `at`, in the image's pixels; a centred canvas starts at its origin.
    const cv::Mat& image = document->currentImage();
    const QPoint s = ScrollPosition();
    const DrawLayout layout = ComputeDrawLayout(viewport()->width(), viewport()->height(), s.x(),
                                                s.y(), zoom, image.cols, image.rows);
    const double before = zoom;
    const double ix =
        std::clamp((at.x() + s.x() - layout.originX) / before, 0.0, double(image.cols));
    const double iy =
        std::clamp((at.y() + s.y() - layout.originY) / before, 0.0, double(image.rows));
    zoomBy();
    // A canvas larger than the window starts at the canvas origin; a smaller one has no scroll.
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(ix * zoom - at.x())));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(iy * zoom - at.y())));
}

template <typename F>
void CVeltaneView::KeepCentre(F zoomBy) {
    KeepPoint(QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0), zoomBy);
}

void CVeltaneView::ZoomKeepingCentre(double x) {
    KeepCentre([this, x] { SetZoom(x); });
}

void CVeltaneView::ZoomCommand(int id) {
    switch (id) {
        case ID_ZOOM_DN:
            KeepCentre([this] { ZoomStep(0); });
            break;
        case ID_ZOOM_UP:
            KeepCentre([this] { ZoomStep(1); });
            break;
        case ID_ZOOM_75:
            ZoomKeepingCentre(0.75);
            break;
        case ID_ZOOM_50:
            ZoomKeepingCentre(0.5);
            break;
        case ID_ZOOM_25:
            ZoomKeepingCentre(0.25);
            break;
        case ID_ZOOM_150:
            ZoomKeepingCentre(1.5);
            break;
        case ID_ZOOM_200:
            ZoomKeepingCentre(2);
            break;
        case ID_ZOOM_300:
            ZoomKeepingCentre(3);
            break;
        case ID_ZOOM_400:
            ZoomKeepingCentre(4);
            break;
        case ID_ZOOM_100:
            ZoomKeepingCentre(1);
            break;
        case ID_ZOOM_FIT:
            SetZoom(0);
            break;
        default:
            break;
    }
}

void CVeltaneView::ImageResized() {
    if (Busy()) return;
    dragX = dragY = -1;
    // A zoom the user chose stays; a fitted landscape turned to a portrait is fitted again, as
    // it would overflow the window at the old fit.
    if (fitted && HasImage()) {
        zoom = FittedZoom();
        ZoomTail();
        return;
    }
    UpdateScrollRange();
    viewport()->update();
}

void CVeltaneView::OnViewsUpdate() {
    UpdateScrollRange();
    // A closed image takes its last reading with it.
    if (!HasImage()) {
        positionText.clear();
        rgbText.clear();
    }
    if (document) emit pointerTextsChanged();
    viewport()->update();
}

// Changes the cursor as soon as the state does, without waiting for a mouse move.
void CVeltaneView::OnDocumentState() {
    viewport()->setCursor(Busy() ? waitCursor : dragging ? closedHandCursor : openHandCursor);
}

void CVeltaneView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPoint scroll = ScrollPosition();
    const cv::Mat empty;
    const cv::Mat& image = document ? document->currentImage() : empty;
    const DrawLayout layout =
        ComputeDrawLayout(viewport()->width(), viewport()->height(), scroll.x(), scroll.y(), zoom,
                          image.cols, image.rows);
    const ViewRect& d = layout.destination;
    QRegion background(viewport()->rect());
    if (layout.hasImage && image.type() == CV_8UC3) {
        // Only the visible part of the destination is scaled.
        const QRect target = QRect(d.left - scroll.x(), d.top - scroll.y(), d.Width(), d.Height())
                                 .intersected(viewport()->rect());
        if (!target.isEmpty()) {
            PaintNearest(painter, image, target, target.left() + scroll.x() - layout.originX,
                         target.top() + scroll.y() - layout.originY);
            background -= target;
        }
        gridOffsetX = layout.gridOffsetX;
        gridOffsetY = layout.gridOffsetY;
    }
    drawnRect = d;
    for (const QRect& r : background) painter.fillRect(r, kBackground);
}

void CVeltaneView::PaintNearest(QPainter& painter, const cv::Mat& image, const QRect& target,
                                int x0, int y0) {
    const int width = target.width();
    bandColumns.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        bandColumns[x] = std::clamp(static_cast<int>((x0 + x) / zoom), 0, image.cols - 1);
    const int bandRows = std::min(kBandRows, target.height());
    if (band.width() != width || band.height() < bandRows)
        band = QImage(width, bandRows, QImage::Format_RGB32);
    for (int top = 0; top < target.height(); top += bandRows) {
        const int rows = std::min(bandRows, target.height() - top);
        for (int y = 0; y < rows; ++y) {
            const int row = std::clamp(static_cast<int>((y0 + top + y) / zoom), 0, image.rows - 1);
            const cv::Vec3b* in = image.ptr<cv::Vec3b>(row);
            auto* line = reinterpret_cast<QRgb*>(band.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const cv::Vec3b& bgr = in[bandColumns[x]];
                line[x] = qRgb(bgr[2], bgr[1], bgr[0]);
            }
        }
        // The raster engine copies the rows at once: the band is free for the next ones.
        painter.drawImage(QPoint(target.left(), target.top() + top), band,
                          QRect(0, 0, width, rows));
    }
}

void CVeltaneView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A fitted image stays fitted: the window manager often settles the window's size after
    // the image was opened, and a fit for the old size would overflow the new one.
    if (fitted && document && HasImage()) {
        const double refit = FittedZoom();
        if (refit != zoom) {
            zoom = refit;
            ZoomTail();
            return;
        }
    }
    UpdateScrollRange();
}

// The layout depends on the scroll position, which paintEvent reads from the bars, so the deltas
// are not needed and the whole viewport is redrawn.
void CVeltaneView::scrollContentsBy(int, int) { viewport()->update(); }

// Inverts the painting, with a layout computed afresh rather than the members left by the last
// paint. In the example at ComputeDrawLayout, viewport x 10 gives 10 - 4 + 100 - 96 = 10, then
// canvas x 110, and 110 / 0.5 is column 220. For a centred image d.left takes off the margin.
QPoint CVeltaneView::PointerToImage(QPoint point) const {
    if (!HasImage()) return {0, 0};
    const cv::Mat& image = document->currentImage();
    const QPoint s = ScrollPosition();
    const DrawLayout layout = ComputeDrawLayout(viewport()->width(), viewport()->height(), s.x(),
                                                s.y(), zoom, image.cols, image.rows);
    const ViewRect& d = layout.destination;
    int cx = std::max(0, point.x() + layout.gridOffsetX + s.x() - d.left);
    int cy = std::max(0, point.y() + layout.gridOffsetY + s.y() - d.top);
    cx = std::min(cx, d.Width() - 1) + s.x();
    cy = std::min(cy, d.Height() - 1) + s.y();
    // A captured pointer far outside the window must still name a pixel of the image.
    const int px = std::clamp(static_cast<int>(cx / zoom), 0, image.cols - 1);
    const int py = std::clamp(static_cast<int>(cy / zoom), 0, image.rows - 1);
    return {px, py};
}

void CVeltaneView::UpdatePointerTexts(QPoint point) {
    // Without an image there is no pixel to read: the panes show their names, not x[0] R[128].
    if (!HasImage()) {
        positionText.clear();
        rgbText.clear();
        emit pointerTextsChanged();
        return;
    }
    const QPoint p = PointerToImage(point);
    const cv::Vec3b bgr = document->currentImage().at<cv::Vec3b>(p.y(), p.x());
    const int blue = bgr[0], green = bgr[1], red = bgr[2];
    positionText = QString::asprintf("x[%d], y[%d]", p.x(), p.y());
    rgbText = QString::asprintf("R[%d], G[%d], B[%d]", red, green, blue);
    emit pointerTextsChanged();
}

QString CVeltaneView::SizeText() const {
    if (!HasImage()) return {};
    const cv::Mat& image = document->currentImage();
    return tr("尺寸:%1*%2").arg(image.cols).arg(image.rows);
}

void CVeltaneView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Comes before the busy test, so the readout keeps working while a task runs.
    UpdatePointerTexts(at);
    if (!document) return;
    if (Busy()) {
        viewport()->setCursor(waitCursor);
        return;
    }
    viewport()->setCursor(dragging ? closedHandCursor : openHandCursor);
    if (dragX >= 0) {
        QScrollBar* h = horizontalScrollBar();
        QScrollBar* v = verticalScrollBar();
        // The scroll value moves against the pointer so that the image moves with it: from 100 to
        // 110 the value drops by 10. The drag point then follows, so each event pans by its own
        // distance.
        if (h->maximum() > 0) h->setValue(h->value() + dragX - at.x());
        if (v->maximum() > 0) v->setValue(v->value() + dragY - at.y());
        dragX = at.x();
        dragY = at.y();
    }
}

void CVeltaneView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (!document || Busy()) return;
    // In Done, holding the button shows the source image and releasing it brings the result back.
    // The switch precedes UpdatePointerTexts so that the colours read are those of the image now
    // showing.
    if (document->state == DocState::Done) document->SetShowResult(0);
    const QPoint at = event->position().toPoint();
    dragX = at.x();
    dragY = at.y();
    UpdatePointerTexts(at);
    viewport()->setCursor(closedHandCursor);
    dragging = 1;
}

void CVeltaneView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (!document || Busy()) return;
    if (document->state == DocState::Done) document->SetShowResult(1);
    dragX = dragY = -1;
    UpdatePointerTexts(event->position().toPoint());
    viewport()->setCursor(openHandCursor);
    dragging = 0;
}

void CVeltaneView::wheelEvent(QWheelEvent* event) {
    event->accept();
    const int delta = event->angleDelta().y();
    if (delta == 0) return;  // a sideways wheel is no zoom
    // Touchpads report fractions of a notch: one step per whole notch.
    if ((wheelRemainder > 0) != (delta > 0)) wheelRemainder = 0;
    wheelRemainder += delta;
    while (std::abs(wheelRemainder) >= QWheelEvent::DefaultDeltasPerStep) {
        const int direction = wheelRemainder > 0 ? 1 : -1;
        wheelRemainder -= direction * QWheelEvent::DefaultDeltasPerStep;
        // The point under the pointer stays there, as in every photo viewer.
        KeepPoint(event->position(), [this, direction] { ZoomStep(direction); });
    }
}

// The viewport's events arrive here, its Leave among them; the base class must still get every
// event, since it passes on painting, mouse and wheel events from here.
bool CVeltaneView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) {
        // The readout belongs to the pointer: gone with it.
        positionText.clear();
        rgbText.clear();
        emit pointerTextsChanged();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void CVeltaneView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (!document || Busy()) return;
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Escape:
            OnInitialUpdate();
            break;
        case Qt::Key_Space:
            ZoomKeepingCentre(1);
            break;
        case Qt::Key_PageUp:
            v->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case Qt::Key_PageDown:
            v->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case Qt::Key_Home:
            h->setValue(h->minimum());
            v->setValue(v->minimum());
            break;
        case Qt::Key_End:
            h->setValue(h->maximum());
            v->setValue(v->maximum());
            break;
        case Qt::Key_Left:
            h->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Right:
            h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case Qt::Key_Up:
            v->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Down:
            v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case Qt::Key_Plus:
            if (keypad) KeepCentre([this] { ZoomStep(1); });
            break;
        case Qt::Key_Minus:
            if (keypad) KeepCentre([this] { ZoomStep(0); });
            break;
        default:
            event->ignore();
            break;
    }
}

}  // namespace veltane
