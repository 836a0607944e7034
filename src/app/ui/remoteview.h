// The picture view of the remote-control window: paints the picture surface,
// or the video layer above it, on the rectangle the session places it in,
// over a dark background that shows a status text while no picture shows;
// reports its size; and hands its mouse, wheel and key events to input
// capture. Every key, Tab and shortcuts included, goes to the other computer.
// Qt thread only.
#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/remote/windowapi.h"

namespace view {
class VideoLayer;
}

namespace ui {

class InputCapture;
class Surface;

class PictureView final : public QWidget {
  public:
    PictureView(app::RemoteCallbacks& cb, Surface& surface, view::VideoLayer& video,
                InputCapture& input, QWidget* parent);

    // The device pixel ratio the view draws at: its screen's.
    double ratio() const;
    // Takes the ratio from source instead (a screen of another scale, in a
    // test); the view learns of a change as of a move to another screen.
    void setRatioSourceForTests(std::function<double()> source);
    // The size in device pixels, each side truncated.
    QSize backingSize() const;
    // The text painted while no picture shows.
    void setEmptyText(const QString& text);
    QString emptyTextForTests() const { return empty_; }
    // Asks the session where the picture goes and repaints when it moved.
    void placeLayers();
    // The surface (of size pixels) has new pixels in part: the picture
    // shows from now on, above it the video layer no longer. Paints at once
    // what changed on the screen, and no more.
    void present(const QRect& part, const QSize& size);
    // Whether the surface's picture shows (from its first present on).
    bool pictureShownForTests() const { return shown_; }
    // The last placed rectangle, logical pixels.
    QRectF placedForTests() const { return placed_; }

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

  private:
    // Tells input capture and the session the size (at the ratio now) and
    // places the picture.
    void reportSize();
    // A ratio other than the one last reported: the size again, then the
    // window counts as settled.
    void ratioMaybeChanged();
    void drawEmpty(QPainter& p);
    // Where part of a picture of size pixels shows in the view.
    QRect onView(const QRect& part, const QSize& size) const;

    app::RemoteCallbacks& cb_;
    Surface& surface_;
    view::VideoLayer& video_;
    InputCapture& input_;
    QString empty_;
    QRectF placed_;
    bool shown_ = false;
    double ratio_ = 0;  // at the last report
    std::function<double()> ratioSource_;
};

}  // namespace ui
