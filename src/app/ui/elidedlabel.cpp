/*
 * Draws one line of text, shortened to the current width at every paint; the setters only store a
 * value and schedule a repaint.
 */
#include "app/ui/elidedlabel.h"

#include <QPainter>

namespace ui {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    // The ignored width hint keeps a long text from widening the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& t) {
    text_ = t;
    update();
}

void ElidedLabel::setColor(const QColor& c) {
    color_ = c;
    update();
}

QSize ElidedLabel::sizeHint() const {
    return {100, fontMetrics().height() + 2};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {10, fontMetrics().height() + 2};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Until a valid colour is set, the palette decides.
    p.setPen(color_.isValid() ? color_ : palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text_, mode_, width()));
}

}  // namespace ui
