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
double angle_of(double f) { return kStartDeg - kSweepDeg * f; }

// The point at radius r in the direction of scale fraction f, from the dial's centre.
QPointF on_dial(double r, double f) {
    const double rad = angle_of(f) * std::numbers::pi / 180.0;
    return {r * std::cos(rad), -r * std::sin(rad)};
}

// Turns the painter so that its x axis points from the centre in the direction of fraction f.
void turn_to(QPainter& p, double f) { p.rotate(-angle_of(f)); }

// The step of the labelled ticks: the finest of at most ten intervals whose labels, centred at
// radius r, keep clear of each other; 0 when not even the coarsest one's labels do.
double label_step(ScaleRange range, QPointF centre, double r, const QFontMetricsF& metrics) {
    const double span = range.hi - range.lo;
    for (int intervals = 10; intervals >= 1; --intervals) {
        const double step = nice_step(span, intervals);
        QRectF previous;
        bool clear = true;
        for (double v : ticks_of(range, step)) {
            QRectF box = metrics.boundingRect(tick_label(v, step)).adjusted(-1, -1, 1, 1);
            box.moveCenter(centre + on_dial(r, (v - range.lo) / span));
            clear = previous.isNull() || !box.intersects(previous);
            if (!clear) break;
            previous = box;
        }
        if (clear) return step;
    }
    return 0;
}

// Where a dial lies, its measures in pixels from its centre, and its scale.
struct Dial {
    QPointF centre;
    double outer;         // the bezel's radius
    double face;          // the face's radius
    double tick_outer;    // where the ticks and the arc lie; the ticks reach inwards from it
    double major_length;  // of the labelled ticks
    double label_r;       // the radius of the labels' centres
    QFont label_font;
    ScaleRange range;   // ascending, never empty
    double step;        // between the major ticks
    double label_step;  // between the labels: the major step, or 0 for a dial without labels

    double fraction_of(double v) const { return (v - range.lo) / (range.hi - range.lo); }
};

// The dial that fills a widget of the given size, its scale from min to max. A dial too small
// for ten intervals' labels gets fewer, one too small for any gets few ticks and no labels.
Dial measure_dial(QSize size, const QFont& font, double min, double max) {
    const double side = qMin(size.width(), size.height());
    Dial d;
    d.centre = QPointF(size.width() / 2.0, size.height() / 2.0);
    d.outer = side / 2 - 1;
    d.face = d.outer * 0.92;
    d.tick_outer = d.face * 0.93;
    d.major_length = d.face * 0.12;
    d.label_font = font;
    d.label_font.setPixelSize(qMax(8, int(side / 16)));
    // On a small dial the labels move inwards, off the major ticks.
    d.label_r = qMin(d.tick_outer - d.face * 0.28,
                     d.tick_outer - d.major_length - d.label_font.pixelSize() - 1);
    d.range = drawable_range(min, max);
    // Labels crowding the hub would hide the needle: a small dial goes without them.
    d.label_step = d.label_r >= d.face * 0.5
                       ? label_step(d.range, d.centre, d.label_r, QFontMetricsF(d.label_font))
                       : 0;
    d.step = d.label_step > 0 ? d.label_step : nice_step(d.range.hi - d.range.lo, 4);
    return d;
}

// The bezel, shaded as if lit from the upper left, and the face within it.
void paint_bezel(QPainter& p, const Dial& d) {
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
void paint_tick(QPainter& p, const Dial& d, double v, double length, const QPen& pen) {
    const double f = d.fraction_of(v);
    p.setPen(pen);
    p.drawLine(on_dial(d.tick_outer, f), on_dial(d.tick_outer - length, f));
}

// The scale's arc, a minor tick at every fifth of a step and a major tick at every step.
void paint_scale(QPainter& p, const Dial& d) {
    p.save();
    p.translate(d.centre);
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::NoBrush);
    const QRectF arc_rect(-d.tick_outer, -d.tick_outer, 2 * d.tick_outer, 2 * d.tick_outer);
    p.drawArc(arc_rect, int((kStartDeg - kSweepDeg) * 16), int(kSweepDeg * 16));
    for (double v : ticks_of(d.range, d.step / 5)) {
        paint_tick(p, d, v, d.face * 0.06, QPen(Qt::black, 1));
    }
    for (double v : ticks_of(d.range, d.step))
        paint_tick(p, d, v, d.major_length, QPen(Qt::black, 2));
    p.restore();
}

// The labels of the major ticks, upright, centred on their circle. They are placed in the
// widget's own coordinates: text drawn through a translated painter may land a subpixel step
// off.
void paint_labels(QPainter& p, const Dial& d) {
    if (d.label_step == 0) return;
    p.setFont(d.label_font);
    p.setPen(Qt::black);
    for (double v : ticks_of(d.range, d.step)) {
        const QPointF at = d.centre + on_dial(d.label_r, d.fraction_of(v));
        p.drawText(QRectF(at.x() - 20, at.y() - 8, 40, 16), Qt::AlignCenter, tick_label(v, d.step));
    }
}

// The needle at scale fraction f, from behind the centre to just inside the arc, and the hub
// over its root.
void paint_needle(QPainter& p, const Dial& d, double f) {
    const double half_width = qMax(d.face * 0.035, 1.5);  // still in sight on a small dial
    p.save();
    p.translate(d.centre);
    p.save();
    turn_to(p, f);
    p.setPen(QPen(QColor(120, 0, 0), 1));
    p.setBrush(QColor(200, 20, 20));
    p.drawPolygon(QPolygonF({QPointF(d.tick_outer - 2, 0), QPointF(0, half_width),
                             QPointF(-d.face * 0.15, 0), QPointF(0, -half_width)}));
    p.restore();

    const double hub_r = d.face * 0.09;
    QRadialGradient hub(QPointF(0, 0), hub_r, QPointF(-2, -2));
    hub.setColorAt(0, QColor(200, 200, 200));
    hub.setColorAt(1, QColor(40, 40, 40));
    p.setPen(Qt::NoPen);
    p.setBrush(hub);
    p.drawEllipse(QPointF(0, 0), hub_r, hub_r);
    p.restore();
}

}  // namespace

TILAngularGauge::TILAngularGauge(QWidget* parent) : TILGauge(parent) {}

void TILAngularGauge::paintEvent(QPaintEvent*) {
    if (qMin(width(), height()) < 20) return;
    const Dial dial = measure_dial(size(), font(), min(), max());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_bezel(p, dial);
    paint_scale(p, dial);
    paint_labels(p, dial);
    paint_needle(p, dial, fraction());
}
