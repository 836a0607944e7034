/*
 * Paints the two monitor icons on a transparent pixmap, in logical coordinates that its pixel
 * ratio scales to device pixels. Both take the pixmap from canvas and the outline, stand and base
 * from screen, then add a number or a dividing line.
 */
#include "app/ui/remoteicons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ui {
namespace {

constexpr int kW = 18, kH = 16;
constexpr double kLine = 1.2;

QPixmap canvas(double dpr) {
    // Device pixels, cut to whole ones: a ratio of 2 gives 36×32, and 1.25 gives 22×20, the half
    // of 22.5 being lost.
    QPixmap pm(static_cast<int>(kW * dpr), static_cast<int>(kH * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    return pm;
}

void screen(QPainter& p, const QRectF& body, const QRectF& stand, const QRectF& base) {
    p.setPen(QPen(Qt::black, kLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRect(stand);
    p.drawRect(base);
}

}  // namespace

QIcon monitorIcon(int number, double dpr) {
    QPixmap pm = canvas(dpr);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    screen(p, {2.5, 1.5, 13, 9.5}, {8, 11, 2, 2}, {5.5, 12.8, 7, 1.2});
    if (number > 0) {
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(8);
        p.setFont(f);
        p.setPen(Qt::black);
        // Centred on the middle of the screen's face.
        p.drawText(QRectF(2.5, 1.5, 13, 9.5), Qt::AlignCenter, QString::number(number));
    }
    p.end();
    return QIcon(pm);
}

QIcon allScreensIcon(double dpr) {
    QPixmap pm = canvas(dpr);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    screen(p, {0.5, 1.75, 17, 9}, {8, 10.75, 2, 2}, {5.5, 12.55, 7, 1.2});
    p.setPen(QPen(Qt::black, kLine));
    // Down the middle of the body: x is 0.5 + 17 / 2 = 9, from its top at 1.75 to its bottom at
    // 10.75.
    p.drawLine(QPointF(9, 1.75), QPointF(9, 10.75));
    p.end();
    return QIcon(pm);
}

}  // namespace ui
