#include "widgets/line_chart.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <limits>

#include "widgets/scale_ticks.h"

TFastLineSeries::TFastLineSeries(TChart* chart, const QString& title, const QPen& pen)
    : FChart(chart), FTitle(title), FPen(pen) {}

void TFastLineSeries::AddY(double y, const QString& label) {
    if (FY.size() < kCapacity) {
        FY.push_back(y);
        FLabels.push_back(label);
    } else {
        FY[FHead] = y;
        FLabels[FHead] = label;
        FHead = (FHead + 1) % kCapacity;
    }
    ++FAdded;
    FChart->update();
}

QPolygonF SeriesLine(const TFastLineSeries& s, const TPlotMap& map) {
    QPolygonF line;
    const std::size_t n = s.Count();
    const QRectF& plot = map.plot;
    const auto px = [&](std::size_t i) { return plot.left() + (double(s.XValue(i)) - map.xlo) * map.xscale; };
    const auto py = [&](double y) { return plot.bottom() - (y - map.ylo) * map.yscale; };
    if (n <= std::size_t(2 * plot.width())) {
        line.reserve(qsizetype(n));
        for (std::size_t i = 0; i < n; ++i) line.append({px(i), py(s.YValue(i))});
        return line;
    }
    line.reserve(qsizetype(2 * plot.width() + 4));
    std::size_t i = 0;
    while (i < n) {
        const double column = std::floor(px(i));
        std::size_t lo = i, hi = i;
        for (++i; i < n && std::floor(px(i)) == column; ++i) {
            if (s.YValue(i) < s.YValue(lo)) lo = i;
            if (s.YValue(i) > s.YValue(hi)) hi = i;
        }
        const std::size_t first = std::min(lo, hi), second = std::max(lo, hi);
        line.append({column, py(s.YValue(first))});
        if (second != first) line.append({column, py(s.YValue(second))});
    }
    return line;
}

void TChartAxis::setAutomatic(bool automatic) {
    FAutomatic = automatic;
    FChart->update();
}

void TChartAxis::setMinimum(double minimum) {
    FMinimum = minimum;
    FChart->update();
}

void TChartAxis::setMaximum(double maximum) {
    FMaximum = maximum;
    FChart->update();
}

TChart::TChart(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TChart::~TChart() = default;

TFastLineSeries* TChart::AddSeries(const QString& title, const QPen& pen) {
    FSeries.push_back(std::make_unique<TFastLineSeries>(this, title, pen));
    update();
    return FSeries.back().get();
}

namespace {

// The smallest of 1, 2, 5, 10, 20, 50, ... that is at least n.
std::uint64_t RoundCount(double n) {
    if (!(n > 1) || !std::isfinite(n)) return 1;
    for (std::uint64_t power = 1;; power *= 10) {
        for (std::uint64_t m : {1, 2, 5}) {
            if (double(m * power) >= n) return m * power;
        }
    }
}

}  // namespace

void TChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QFontMetrics fm(font());

    // Ranges: y from the left axis, x over the points held.
    double ymin = FLeftAxis.minimum(), ymax = FLeftAxis.maximum();
    std::uint64_t xfirst = std::numeric_limits<std::uint64_t>::max(), xlast = 0;
    bool any = false;
    if (FLeftAxis.automatic()) {
        ymin = std::numeric_limits<double>::infinity();
        ymax = -ymin;
    }
    for (const auto& s : FSeries) {
        if (s->Count() == 0) continue;
        any = true;
        xfirst = std::min(xfirst, s->XValue(0));
        xlast = std::max(xlast, s->XValue(s->Count() - 1));
        if (FLeftAxis.automatic()) {
            for (std::size_t i = 0; i < s->Count(); ++i) {
                ymin = std::min(ymin, s->YValue(i));
                ymax = std::max(ymax, s->YValue(i));
            }
        }
    }
    const TScaleRange yr = DrawableRange(ymin, ymax);
    const double xlo = any ? double(xfirst) : 0.0;
    const double xhi = any && xlast > xfirst ? double(xlast) : xlo + 1.0;

    // Frame: room on the left for the value labels, below for the vertical time labels.
    const int ticks = 4;
    const int maxLabelRows = std::max(1, (height() - 60) / (2 * fm.height()));
    const double ystep = NiceStep(yr.hi - yr.lo, std::min(10, maxLabelRows));
    const std::vector<double> yticks = TicksOf(yr, ystep);
    int leftLabelWidth = 0;
    for (double v : yticks) leftLabelWidth = std::max(leftLabelWidth, fm.horizontalAdvance(TickLabel(v, ystep)));
    int bottomLabelWidth = fm.horizontalAdvance(QStringLiteral("00:00:00"));
    if (!FSeries.empty()) {
        for (std::size_t i = 0; i < FSeries.front()->Count(); i += std::max<std::size_t>(1, FSeries.front()->Count() / 16)) {
            bottomLabelWidth = std::max(bottomLabelWidth, fm.horizontalAdvance(FSeries.front()->Label(i)));
        }
    }
    const QRectF plot(QPointF(leftLabelWidth + ticks + 8, fm.height() / 2.0 + 4),
                      QPointF(width() - 12, height() - bottomLabelWidth - ticks - 8));
    if (plot.width() < 10 || plot.height() < 10) return;
    const double xscale = plot.width() / (xhi - xlo);
    const double yscale = plot.height() / (yr.hi - yr.lo);

    p.fillRect(plot, Qt::white);
    const QPen gridPen(QColor(200, 200, 200), 1, Qt::DotLine);
    const QPen axisPen(Qt::black, 1);

    // Left axis: grid lines, ticks and labels.
    for (double v : yticks) {
        const double y = std::round(plot.bottom() - (v - yr.lo) * yscale) + 0.5;
        p.setPen(gridPen);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(axisPen);
        p.drawLine(QPointF(plot.left() - ticks, y), QPointF(plot.left(), y));
        p.drawText(QRectF(0, y - fm.height() / 2.0, plot.left() - ticks - 3, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, TickLabel(v, ystep));
    }

    // Bottom axis: the first series' labels, every k-th point so that the vertical labels
    // keep apart; k is a round number so that a label stays on its point as the chart scrolls.
    if (any && !FSeries.empty() && FSeries.front()->Count() > 0) {
        const TFastLineSeries& s = *FSeries.front();
        const double needed = fm.height() + 4;
        const std::uint64_t every = RoundCount(needed / xscale);
        const std::uint64_t firstX = s.XValue(0);
        for (std::uint64_t x = (firstX + every - 1) / every * every; x <= s.XValue(s.Count() - 1); x += every) {
            const std::size_t i = std::size_t(x - firstX);
            const double px = std::round(plot.left() + (double(x) - xlo) * xscale) + 0.5;
            p.setPen(gridPen);
            p.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
            p.setPen(axisPen);
            p.drawLine(QPointF(px, plot.bottom()), QPointF(px, plot.bottom() + ticks));
            p.save();
            p.translate(px, plot.bottom() + ticks + 3);
            p.rotate(-90);
            p.drawText(QRectF(-bottomLabelWidth, -fm.height() / 2.0, bottomLabelWidth, fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, s.Label(i));
            p.restore();
        }
    }

    p.setPen(axisPen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot.adjusted(-0.5, -0.5, 0.5, 0.5));

    // The series, clipped to the plot.
    p.save();
    p.setClipRect(plot.adjusted(-1, -1, 1, 1));
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& s : FSeries) {
        if (s->Count() == 0) continue;
        p.setPen(s->pen());
        const QPolygonF line = SeriesLine(*s, {plot, xlo, xscale, yr.lo, yscale});
        if (line.size() == 1) {
            p.drawPoint(line.front());
        } else {
            p.drawPolyline(line);
        }
    }
    p.restore();
}
