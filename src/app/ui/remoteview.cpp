#include "app/ui/remoteview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWheelEvent>
#include <cmath>
#include <utility>

#include "app/ui/input.h"
#include "app/ui/surface.h"
#include "view/videolayer.h"

namespace ui {

namespace {
const QColor kBackground = QColor::fromRgbF(0.1f, 0.1f, 0.1f);

// Draws the video layer's picture scaled into target while the layer shows
// one; the picture's bytes are wrapped, not copied.
bool paintVideo(QPainter& p, const QRectF& target, const view::VideoLayer& video) {
    const std::shared_ptr<const view::VideoPicture> pic = video.shownPicture();
    if (!pic) return false;
    const QImage img(pic->Pix.get(), pic->W, pic->H, 4 * static_cast<qsizetype>(pic->W),
                     QImage::Format_RGB32);
    p.drawImage(target, img);
    return true;
}
}  // namespace

PictureView::PictureView(app::RemoteCallbacks& cb, Surface& surface, view::VideoLayer& video,
                         InputCapture& input, QWidget* parent)
    : QWidget(parent), cb_(cb), surface_(surface), video_(video), input_(input) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

double PictureView::ratio() const {
    return ratioSource_ ? ratioSource_() : devicePixelRatioF();
}

void PictureView::setRatioSourceForTests(std::function<double()> source) {
    ratioSource_ = std::move(source);
}

QSize PictureView::backingSize() const {
    const double dpr = ratio();
    return {static_cast<int>(width() * dpr), static_cast<int>(height() * dpr)};
}

void PictureView::setEmptyText(const QString& text) {
    empty_ = text;
    update();
}

void PictureView::placeLayers() {
    const QSize b = backingSize();
    if (b.width() <= 0 || b.height() <= 0) return;
    app::PlaceRect r;
    cb_.goPlace(b.width(), b.height(), r);
    if (r.W <= 0 || r.H <= 0) return;
    const double dpr = ratio();
    const QRectF next(r.X / dpr, r.Y / dpr, r.W / dpr, r.H / dpr);
    if (next != placed_) {
        placed_ = next;
        update();
    }
}

void PictureView::present(const QRect& part, const QSize& size) {
    bool whole = false;
    if (!shown_) {
        shown_ = true;
        placeLayers();
        whole = true;
    }
    // The video covered the picture: all of it shows again.
    if (video_.hide()) whole = true;
    const QRect r = whole ? rect() : onView(part, size);
    // Now rather than at the next pass of the event loop: the picture is
    // late enough as it is.
    if (!r.isEmpty()) repaint(r);
}

QRect PictureView::onView(const QRect& part, const QSize& size) const {
    if (placed_.isEmpty() || size.isEmpty() || part.isEmpty()) return {};
    const double sx = placed_.width() / size.width();
    const double sy = placed_.height() / size.height();
    QRect r = QRectF(placed_.x() + part.x() * sx, placed_.y() + part.y() * sy, part.width() * sx,
                     part.height() * sy)
                  .toAlignedRect();
    // A scaled picture is filtered: each pixel on the screen blends its
    // neighbours in the picture, so a changed pixel reaches one further.
    if (sx * ratio() != 1.0 || sy * ratio() != 1.0) r.adjust(-1, -1, 1, 1);
    return r & placed_.toAlignedRect();
}

void PictureView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QRect dirty = e->rect();
    // The pixels the picture covers whole get no background beneath it.
    const QRect inner(QPoint(static_cast<int>(std::ceil(placed_.left())),
                             static_cast<int>(std::ceil(placed_.top()))),
                      QPoint(static_cast<int>(std::floor(placed_.right())) - 1,
                             static_cast<int>(std::floor(placed_.bottom())) - 1));
    for (const QRect& r : QRegion(dirty).subtracted(inner))
        p.fillRect(r, kBackground);
    bool drawn = false;
    if (!placed_.isEmpty()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (shown_) drawn = surface_.paint(p, placed_);
        drawn = paintVideo(p, placed_, video_) || drawn;
    }
    if (!drawn) {
        p.fillRect(dirty & inner, kBackground);
        drawEmpty(p);
    }
}

void PictureView::drawEmpty(QPainter& p) {
    if (empty_.isEmpty()) return;
    // A box of 80 pixels just above the middle, four fifths of the width.
    const QRectF box(width() * 0.1, height() * 0.5 - 80, width() * 0.8, 80);
    QFont f = font();
    f.setPointSizeF(20);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.62f));
    p.drawText(box, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, empty_);
}

void PictureView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    reportSize();
}

void PictureView::reportSize() {
    ratio_ = ratio();
    const QSize b = backingSize();
    input_.setView(size(), ratio_);
    cb_.goResized(b.width(), b.height());
    placeLayers();
}

void PictureView::ratioMaybeChanged() {
    // Before its first size the view has nothing to report.
    if (ratio_ == 0 || ratio() == ratio_) return;
    // The same size in points is another size in pixels: the picture is
    // placed anew at once, and the session, told the window has settled,
    // asks for a stream of the new size.
    reportSize();
    update();
    const QSize b = backingSize();
    cb_.goSettled(b.width(), b.height());
}

bool PictureView::event(QEvent* e) {
    // Shortcuts of the application (Ctrl+Q of the main window, say) must not
    // take keys meant for the other computer.
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    const bool handled = QWidget::event(e);
    // Qt tells every widget of a window that moved to another screen; newer
    // versions also tell of a new ratio on the same screen.
    if (e->type() == QEvent::ScreenChangeInternal) ratioMaybeChanged();
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    if (e->type() == QEvent::DevicePixelRatioChange) ratioMaybeChanged();
#endif
    return handled;
}

bool PictureView::focusNextPrevChild(bool) {
    return false;
}

void PictureView::keyPressEvent(QKeyEvent* e) {
    input_.keyPress(*e);
}
void PictureView::keyReleaseEvent(QKeyEvent* e) {
    input_.keyRelease(*e);
}
void PictureView::mouseMoveEvent(QMouseEvent* e) {
    input_.mouseMove(e->position());
}
void PictureView::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    input_.mousePress(e->button(), e->position());
}
void PictureView::mouseDoubleClickEvent(QMouseEvent* e) {
    input_.mousePress(e->button(), e->position());
}
void PictureView::mouseReleaseEvent(QMouseEvent* e) {
    input_.mouseRelease(e->button());
}
void PictureView::wheelEvent(QWheelEvent* e) {
    input_.wheel(*e);
}

}  // namespace ui
