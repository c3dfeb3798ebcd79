#include "widgets/led.h"

#include <QPainter>
#include <QRadialGradient>

namespace {

constexpr int kLeastRimmed = 10;

}  // namespace

TILLed::TILLed(QWidget* parent) : QWidget(parent) {}

void TILLed::setValue(bool on) {
    if (on == FValue) return;
    FValue = on;
    update();
}

void TILLed::setColor(const QColor& color) {
    FColor = color;
    update();
}

void TILLed::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A small LED goes without its rim, so that its colour fills it.
    const bool rim = qMin(width(), height()) >= kLeastRimmed;
    const qreal side = qMin(width(), height()) - (rim ? 2.0 : 0.0);
    if (side <= 0) return;
    const QRectF body((width() - side) / 2, (height() - side) / 2, side, side);

    // Lit: the full colour with a white glint up and left. Unlit: the colour at a quarter
    // of its brightness with a faint glint, so an off LED still reads as a lamp.
    const QColor base = FValue ? FColor : FColor.darker(400);
    const QColor glint = FValue ? QColor(255, 255, 255) : base.lighter(180);
    QRadialGradient fill(body.center(), side / 2, body.center() - QPointF(side / 5, side / 5));
    fill.setColorAt(0.0, glint);
    fill.setColorAt(0.45, base);
    fill.setColorAt(1.0, base.darker(FValue ? 150 : 130));

    if (rim) {
        p.setPen(QPen(QColor(60, 60, 60), 1));
    } else {
        p.setPen(Qt::NoPen);
    }
    p.setBrush(fill);
    p.drawEllipse(body);
}
