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

// The direction of scale fraction f (0 = min, 1 = max), in degrees counter-clockwise from the
// right.
double AngleOf(double f) { return kStartDeg - kSweepDeg * f; }

// The point at radius r in the direction of scale fraction f, from the dial's centre.
QPointF OnDial(double r, double f) {
    const double rad = AngleOf(f) * std::numbers::pi / 180.0;
    return {r * std::cos(rad), -r * std::sin(rad)};
}

// Turns the painter so that its x axis points from the centre in the direction of fraction f.
void TurnTo(QPainter& p, double f) { p.rotate(-AngleOf(f)); }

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
            box.moveCenter(centre + OnDial(r, (v - range.lo) / span));
            clear = previous.isNull() || !box.intersects(previous);
            if (!clear) break;
            previous = box;
        }
        if (clear) return step;
    }
    return 0;
}

// Where a dial lies, its measures in pixels from its centre, and its scale.
struct TDial {
    QPointF centre;
    double outer;        // the bezel's radius
    double face;         // the face's radius
    double tickOuter;    // where the ticks and the arc lie; the ticks reach inwards from it
    double majorLength;  // of the labelled ticks
    double labelR;       // the radius of the labels' centres
    QFont labelFont;
    TScaleRange range;  // ascending, never empty
    double step;        // between the major ticks
    double labelStep;   // between the labels: the major step, or 0 for a dial without labels

    double FractionOf(double v) const { return (v - range.lo) / (range.hi - range.lo); }
};

// The dial that fills a widget of the given size, its scale from min to max. A dial too small
// for ten intervals' labels gets fewer, one too small for any gets few ticks and no labels.
TDial MeasureDial(QSize size, const QFont& font, double min, double max) {
    const double side = qMin(size.width(), size.height());
    TDial d;
    d.centre = QPointF(size.width() / 2.0, size.height() / 2.0);
    d.outer = side / 2 - 1;
    d.face = d.outer * 0.92;
    d.tickOuter = d.face * 0.93;
    d.majorLength = d.face * 0.12;
    d.labelFont = font;
    d.labelFont.setPixelSize(qMax(8, int(side / 16)));
    // On a small dial the labels move inwards, off the major ticks.
    d.labelR = qMin(d.tickOuter - d.face * 0.28,
                    d.tickOuter - d.majorLength - d.labelFont.pixelSize() - 1);
    d.range = DrawableRange(min, max);
    // Labels crowding the hub would hide the needle: a small dial goes without them.
    d.labelStep = d.labelR >= d.face * 0.5
                      ? LabelStep(d.range, d.centre, d.labelR, QFontMetricsF(d.labelFont))
                      : 0;
    d.step = d.labelStep > 0 ? d.labelStep : NiceStep(d.range.hi - d.range.lo, 4);
    return d;
}

// The bezel, shaded as if lit from the upper left, and the face within it.
void PaintBezel(QPainter& p, const TDial& d) {
    p.save();
    p.translate(d.centre);
    QRadialGradient bezel(QPointF(0, 0), d.outer, QPointF(-d.outer / 3, -d.outer / 3));
    bezel.setColorAt(0, QColor(235, 235, 235));
    bezel.setColorAt(1, QColor(110, 110, 110));
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.setBrush(bezel);
    p.drawEllipse(QPointF(0, 0), d.outer, d.outer);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 250, 245));
    p.drawEllipse(QPointF(0, 0), d.face, d.face);
    p.restore();
}

// A tick of the given length and pen at value v, reaching inwards from the arc. The ends are
// placed on the dial rather than drawn along a turned painter: a thin line drawn at an angle
// through the painter is rasterised a shade differently.
void PaintTick(QPainter& p, const TDial& d, double v, double length, const QPen& pen) {
    const double f = d.FractionOf(v);
    p.setPen(pen);
    p.drawLine(OnDial(d.tickOuter, f), OnDial(d.tickOuter - length, f));
}

// The scale's arc, a minor tick at every fifth of a step and a major tick at every step.
void PaintScale(QPainter& p, const TDial& d) {
    p.save();
    p.translate(d.centre);
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::NoBrush);
    const QRectF arcRect(-d.tickOuter, -d.tickOuter, 2 * d.tickOuter, 2 * d.tickOuter);
    p.drawArc(arcRect, int((kStartDeg - kSweepDeg) * 16), int(kSweepDeg * 16));
    for (double v : TicksOf(d.range, d.step / 5)) {
        PaintTick(p, d, v, d.face * 0.06, QPen(Qt::black, 1));
    }
    for (double v : TicksOf(d.range, d.step)) PaintTick(p, d, v, d.majorLength, QPen(Qt::black, 2));
    p.restore();
}

// The labels of the major ticks, upright, centred on their circle. They are placed in the
// widget's own coordinates: text drawn through a translated painter may land a subpixel step
// off.
void PaintLabels(QPainter& p, const TDial& d) {
    if (d.labelStep == 0) return;
    p.setFont(d.labelFont);
    p.setPen(Qt::black);
    for (double v : TicksOf(d.range, d.step)) {
        const QPointF at = d.centre + OnDial(d.labelR, d.FractionOf(v));
        p.drawText(QRectF(at.x() - 20, at.y() - 8, 40, 16), Qt::AlignCenter, TickLabel(v, d.step));
    }
}

// The needle at scale fraction f, from behind the centre to just inside the arc, and the hub
// over its root.
void PaintNeedle(QPainter& p, const TDial& d, double f) {
    const double halfWidth = qMax(d.face * 0.035, 1.5);  // still in sight on a small dial
    p.save();
    p.translate(d.centre);
    p.save();
    TurnTo(p, f);
    p.setPen(QPen(QColor(120, 0, 0), 1));
    p.setBrush(QColor(200, 20, 20));
    p.drawPolygon(QPolygonF({QPointF(d.tickOuter - 2, 0), QPointF(0, halfWidth),
                             QPointF(-d.face * 0.15, 0), QPointF(0, -halfWidth)}));
    p.restore();

    const double hubR = d.face * 0.09;
    QRadialGradient hub(QPointF(0, 0), hubR, QPointF(-2, -2));
    hub.setColorAt(0, QColor(200, 200, 200));
    hub.setColorAt(1, QColor(40, 40, 40));
    p.setPen(Qt::NoPen);
    p.setBrush(hub);
    p.drawEllipse(QPointF(0, 0), hubR, hubR);
    p.restore();
}

}  // namespace

TILAngularGauge::TILAngularGauge(QWidget* parent) : TILGauge(parent) {}

void TILAngularGauge::paintEvent(QPaintEvent*) {
    if (qMin(width(), height()) < 20) return;
    const TDial dial = MeasureDial(size(), font(), min(), max());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    PaintBezel(p, dial);
    PaintScale(p, dial);
    PaintLabels(p, dial);
    PaintNeedle(p, dial, fraction());
}
