#include "widgets/angular_gauge.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

#include "widgets/scale_ticks.h"

namespace {

constexpr double kStartDeg = 225.0;  // the minimum, lower left
constexpr double kSweepDeg = 270.0;  // clockwise to the maximum, lower right

// The point at radius r in the direction of scale fraction f (0 = min, 1 = max).
QPointF OnDial(QPointF centre, double r, double f) {
    const double rad = (kStartDeg - kSweepDeg * f) * std::numbers::pi / 180.0;
    return centre + QPointF(r * std::cos(rad), -r * std::sin(rad));
}

// The step of the labelled ticks: the finest of at most ten intervals whose labels, centred at
// radius r, keep clear of each other; 0 when not even the coarsest one's labels do.
double LabelStep(TScaleRange range, QPointF centre, double r, const QFontMetricsF& metrics) {
    const double span = range.hi - range.lo;
    for (int intervals = 10; intervals >= 1; --intervals) {
        const double step = NiceStep(span, intervals);
        QRectF previous;
        bool clear = true;
        for (double v : TicksOf(range, step)) {
            QRectF box = metrics.boundingRect(TickLabel(v, step)).adjusted(-1, -1, 1, 1);
            box.moveCenter(OnDial(centre, r, (v - range.lo) / span));
            clear = previous.isNull() || !box.intersects(previous);
            if (!clear) break;
            previous = box;
        }
        if (clear) return step;
    }
    return 0;
}

}  // namespace

TILAngularGauge::TILAngularGauge(QWidget* parent) : TILGauge(parent) {}

void TILAngularGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = qMin(width(), height());
    if (side < 20) return;
    const QPointF c(width() / 2.0, height() / 2.0);
    const double outer = side / 2 - 1;

    // Bezel and face.
    QRadialGradient bezel(c, outer, c - QPointF(outer / 3, outer / 3));
    bezel.setColorAt(0, QColor(235, 235, 235));
    bezel.setColorAt(1, QColor(110, 110, 110));
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.setBrush(bezel);
    p.drawEllipse(c, outer, outer);
    const double face = outer * 0.92;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 250, 245));
    p.drawEllipse(c, face, face);

    // Scale: major ticks with labels, four minor ticks between. A dial too small for ten
    // intervals' labels gets fewer, one too small for any gets few ticks and no labels.
    const TScaleRange range = DrawableRange(min(), max());
    const double span = range.hi - range.lo;
    const double tickOuter = face * 0.93;
    const double majorLength = face * 0.12;
    QFont labelFont = font();
    labelFont.setPixelSize(qMax(8, int(side / 16)));
    // On a small dial the labels move inwards, off the major ticks.
    const double labelR = qMin(tickOuter - face * 0.28, tickOuter - majorLength - labelFont.pixelSize() - 1);
    // Labels crowding the hub would hide the needle: a small dial goes without them.
    const double labelStep = labelR >= face * 0.5 ? LabelStep(range, c, labelR, QFontMetricsF(labelFont)) : 0;
    const double step = labelStep > 0 ? labelStep : NiceStep(span, 4);
    const auto fractionOf = [&](double v) { return (v - range.lo) / span; };

    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::NoBrush);
    const double arcR = tickOuter;
    const QRectF arcRect(c.x() - arcR, c.y() - arcR, 2 * arcR, 2 * arcR);
    p.drawArc(arcRect, int((kStartDeg - kSweepDeg) * 16), int(kSweepDeg * 16));

    p.setPen(QPen(Qt::black, 1));
    for (double v : TicksOf(range, step / 5)) {
        const double f = fractionOf(v);
        p.drawLine(OnDial(c, tickOuter, f), OnDial(c, tickOuter - face * 0.06, f));
    }

    p.setFont(labelFont);
    for (double v : TicksOf(range, step)) {
        const double f = fractionOf(v);
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(OnDial(c, tickOuter, f), OnDial(c, tickOuter - majorLength, f));
        if (labelStep == 0) continue;
        const QPointF at = OnDial(c, labelR, f);
        p.drawText(QRectF(at.x() - 20, at.y() - 8, 40, 16), Qt::AlignCenter, TickLabel(v, step));
    }

    // Needle and hub.
    const double f = fraction();
    const QPointF tip = OnDial(c, tickOuter - 2, f);
    const QPointF back = OnDial(c, -face * 0.15, f);
    const double halfWidth = qMax(face * 0.035, 1.5);  // still in sight on a small dial
    const QPointF side1 = OnDial(c, halfWidth, f + 0.25 * 360 / kSweepDeg);
    const QPointF side2 = OnDial(c, halfWidth, f - 0.25 * 360 / kSweepDeg);
    p.setPen(QPen(QColor(120, 0, 0), 1));
    p.setBrush(QColor(200, 20, 20));
    p.drawPolygon(QPolygonF({tip, side1, back, side2}));
    QRadialGradient hub(c, face * 0.09, c - QPointF(2, 2));
    hub.setColorAt(0, QColor(200, 200, 200));
    hub.setColorAt(1, QColor(40, 40, 40));
    p.setPen(Qt::NoPen);
    p.setBrush(hub);
    p.drawEllipse(c, face * 0.09, face * 0.09);
}
