#include "glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// One small window: a frame, a blue title bar and a white client area.
void draw_window(QPainter& p, const QRect& r) {
    p.setPen(QColor(40, 40, 40));
    p.setBrush(Qt::white);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.fillRect(QRect(r.left() + 1, r.top() + 1, r.width() - 2, 2), QColor(30, 80, 170));
}

QPixmap glyph(void (*draw)(QPainter&)) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    draw(p);
    return pm;
}

void tile_horizontally(QPainter& p) {
    draw_window(p, QRect(1, 1, 14, 7));
    draw_window(p, QRect(1, 8, 14, 7));
}

void tile_vertically(QPainter& p) {
    draw_window(p, QRect(1, 1, 7, 14));
    draw_window(p, QRect(8, 1, 7, 14));
}

void cascade(QPainter& p) {
    draw_window(p, QRect(0, 0, 10, 9));
    draw_window(p, QRect(3, 3, 10, 9));
    draw_window(p, QRect(6, 6, 10, 9));
}

}  // namespace

QIcon ImageList1(int index) {
    switch (index) {
        case 15:
            return QIcon(glyph(tile_horizontally));
        case 16:
            return QIcon(glyph(tile_vertically));
        case 17:
            return QIcon(glyph(cascade));
        default:
            return QIcon();
    }
}

QPixmap program_picture(int width, int height) {
    QPixmap pm(width, height);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(width / 64.0, height / 56.0);

    // A sensor window behind the thermometer, with a rising chart line.
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(14.5, 6.5, 46, 40));
    p.fillRect(QRectF(15, 7, 45, 5), QColor(30, 80, 170));
    QPainterPath line;
    line.moveTo(30, 40);
    line.lineTo(37, 32);
    line.lineTo(43, 35);
    line.lineTo(50, 22);
    line.lineTo(57, 18);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(68, 102, 163), 2));
    p.drawPath(line);
    p.setPen(QPen(Qt::red, 1, Qt::DashLine));
    p.drawLine(QPointF(28, 20.5), QPointF(59, 20.5));

    // The thermometer: glass stem, bulb, red column and scale marks.
    p.setPen(QPen(QColor(40, 40, 40), 1.2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(8, 4, 10, 38), 5, 5);
    p.drawEllipse(QPointF(13, 45), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 30, 30));
    p.drawEllipse(QPointF(13, 45), 6, 6);
    p.drawRect(QRectF(11, 18, 4, 24));
    p.setPen(QPen(QColor(40, 40, 40), 1));
    for (int y = 10; y <= 38; y += 4) p.drawLine(QPointF(18, y), QPointF(21, y));
    return pm;
}
