// SPDX-License-Identifier: GPL-3.0-or-later
// The image view: the document's current image zoomed, panned and read out pixel by pixel.
#pragma once

#include <QAbstractScrollArea>
#include <vector>

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <opencv2/core.hpp>

class QPainter;

namespace veltane {

class CVeltaneDoc;

// Zoom rules, free of any window so they can be checked on their own.
// Fit of a W x H image into a client area of cw x ch: never enlarges; 1 without an image.
double FitZoom(int cw, int ch, int imageWidth, int imageHeight);
// One wheel or key step: 1/16 below 0.5, 1/8 below 1, 1/4 above; in stops at 4, out at 1/16.
// The strict and non-strict comparisons make every step reversible.
double SteppedZoom(double zoom, int direction);
// A requested factor (not a fit): at least 0.08, no upper limit.
double LimitedZoom(double x);
// "%.0f%%" of zoom x 100, as the zoom box shows it.
QString ZoomText(double zoom);

// Edges of a rectangle, right and bottom exclusive, in canvas coordinates.
struct ViewRect {
    int left = 0, top = 0, right = 1, bottom = 1;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Where one repaint puts the image: the visible canvas widened to blocks of trunc(16 x zoom)
// screen pixels, the destination rectangle, and the canvas point of the image's top-left
// corner (0, 0 unless the image is centred in a larger window).
struct DrawLayout {
    ViewRect visible;      // client rectangle moved by the scroll position
    ViewRect destination;  // (0, 0, 1, 1) without an image
    int gridOffsetX = 0, gridOffsetY = 0;
    int originX = 0, originY = 0;
    bool hasImage = false;
};
DrawLayout ComputeDrawLayout(int clientWidth, int clientHeight, int scrollX, int scrollY,
                             double zoom, int imageWidth, int imageHeight);

// The image area in the middle of the main window.
class CVeltaneView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit CVeltaneView(CVeltaneDoc* doc, QWidget* parent = nullptr);
    ~CVeltaneView() override;

    CVeltaneDoc* Document() const { return document; }

    // After every open, and on Esc: resets the scroll state and fits the image.
    void OnInitialUpdate();
    // x <= 0.01 fits the window; otherwise at least 0.08. Ignored while busy.
    void SetZoom(double x);
    // direction > 0 zooms in, otherwise out. Ignored while busy.
    void ZoomStep(int direction);
    // SetZoom that keeps the image point in the middle of the window where it was (a fit
    // still fits): the zoom commands, the zoom box and Space ("actual size") zoom this way.
    void ZoomKeepingCentre(double x);
    // The image changed its size (rotation): new scroll range at the same zoom, or a new fit
    // while the image is fitted.
    void ImageResized();
    // Zoom commands of the ribbon's zoom group (ID_ZOOM_DN .. ID_ZOOM_FIT), keeping the middle;
    // others are ignored.
    void ZoomCommand(int id);

    // Image pixel under a viewport point, held at the image's border.
    QPoint PointerToImage(QPoint point) const;
    void UpdatePointerTexts(QPoint point);
    QString SizeText() const;  // "尺寸:%d*%d", empty without an image

    QPoint ScrollPosition() const;
    // Canvas size for the current image and zoom (100 x 100 without an image).
    QSize CanvasSize() const;

    ViewRect drawnRect;  // where the image was last drawn; (0, 0, 1, 1) until the next paint
    double zoom = 1.0;
    int dragX = -1, dragY = -1;
    int gridOffsetX = 0, gridOffsetY = 0;
    QCursor openHandCursor, closedHandCursor, waitCursor;
    int dragging = 0;
    // Empty while the pointer is outside the image's window or no image is open.
    QString positionText;
    QString rgbText;

signals:
    void zoomTextChanged(const QString& text);
    // positionText, rgbText or SizeText() may have changed.
    void pointerTextsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    bool Busy() const;
    bool HasImage() const;
    void ZoomTail();
    // Runs `zoom` (which changes the zoom), then scrolls the old middle back to the middle.
    template <typename F>
    void KeepCentre(F zoom);
    // The same for the image point under viewport point `at` (the wheel's pointer).
    template <typename F>
    void KeepPoint(QPointF at, F zoom);
    // The fit of the current image into the area without scroll bars.
    double FittedZoom() const;
    void UpdateScrollRange();
    // Viewport rectangle `target` showing the picture from screen pixel (x0, y0) of an image
    // whose pixel (0, 0) starts at screen 0: screen pixel x shows image column trunc(x / zoom),
    // by replication or dropping, never smoothing, so the picture is exactly where the pointer
    // readout puts it. Scaled a band of rows at a time in the backing store's own format, so
    // that a paint allocates nothing and draws by copying.
    void PaintNearest(QPainter& painter, const cv::Mat& image, const QRect& target, int x0, int y0);
    void OnDocumentState();
    void OnViewsUpdate();

    CVeltaneDoc* document;
    QImage band;                   // PaintNearest's rows, kept from one paint to the next
    std::vector<int> bandColumns;  // the image column of each screen column it paints
    int wheelRemainder = 0;
    // The zoom is the fit (Fit, Esc, an opened image) until the user chooses another.
    bool fitted = false;
};

}  // namespace veltane
