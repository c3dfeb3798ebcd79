#include "widgets/line_chart.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "widgets/scale_ticks.h"

TFastLineSeries::TFastLineSeries(TChart* chart, const QString& title, const QPen& pen)
    : FChart(chart), FTitle(title), FPen(pen) {}

void TFastLineSeries::AddY(double y, const QString& label) {
    FData.add(y, label);
    FChart->update();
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

TChart::TChart(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

TChart::~TChart() = default;

TFastLineSeries* TChart::AddSeries(const QString& title, const QPen& pen) {
    FSeries.push_back(std::make_unique<TFastLineSeries>(this, title, pen));
    update();
    return FSeries.back().get();
}

namespace {

// The smallest of 1, 2, 5, 10, 20, 50, ... that is at least n.
std::uint64_t round_count(double n) {
    if (!(n > 1) || !std::isfinite(n)) return 1;
    for (std::uint64_t power = 1;; power *= 10) {
        for (std::uint64_t m : {1, 2, 5}) {
            if (double(m * power) >= n) return m * power;
        }
    }
}

const QPen kGridPen(QColor(200, 200, 200), 1, Qt::DotLine);
const QPen kAxisPen(Qt::black, 1);
constexpr int kTick = 4;
constexpr int kRoomyPlot = 40;  // the plot height (and width) that labels may not take away

// Grid lines, ticks and (with labels) value labels of the left axis.
void draw_left_axis(QPainter& p, const PlotMap& map, const std::vector<double>& ticks, double step,
                    bool labels) {
    const QFontMetrics fm(p.font());
    for (double v : ticks) {
        const double y = std::round(map.plot.bottom() - (v - map.ylo) * map.yscale) + 0.5;
        p.setPen(kGridPen);
        p.drawLine(QPointF(map.plot.left(), y), QPointF(map.plot.right(), y));
        p.setPen(kAxisPen);
        p.drawLine(QPointF(map.plot.left() - kTick, y), QPointF(map.plot.left(), y));
        if (!labels) continue;
        p.drawText(QRectF(0, y - fm.height() / 2.0, map.plot.left() - kTick - 3, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, tick_label(v, step));
    }
}

// The series' labels below the plot, turned 90 degrees, at every k-th point so that they keep
// apart; k is a round number so that a label stays on its point as the chart scrolls.
void draw_bottom_axis(QPainter& p, const PlotMap& map, const SeriesData& s, int label_width) {
    const QFontMetrics fm(p.font());
    const std::uint64_t every = round_count((fm.height() + 4) / map.xscale);
    const std::uint64_t first_x = s.x_value(0);
    for (std::uint64_t x = (first_x + every - 1) / every * every; x <= s.x_value(s.count() - 1);
         x += every) {
        const double px = std::round(map.plot.left() + (double(x) - map.xlo) * map.xscale) + 0.5;
        p.setPen(kGridPen);
        p.drawLine(QPointF(px, map.plot.top()), QPointF(px, map.plot.bottom()));
        p.setPen(kAxisPen);
        p.drawLine(QPointF(px, map.plot.bottom()), QPointF(px, map.plot.bottom() + kTick));
        p.save();
        p.translate(px, map.plot.bottom() + kTick + 3);
        p.rotate(-90);
        p.drawText(QRectF(-label_width, -fm.height() / 2.0, label_width, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, s.label(std::size_t(x - first_x)));
        p.restore();
    }
}

}  // namespace

QRectF TChart::plot_rect(bool value_labels, int value_label_width, bool time_labels,
                         int time_label_width) const {
    const QFontMetrics fm(font());
    const double left = value_labels ? value_label_width + kTick + 8 : kTick + 2;
    const double top = value_labels ? fm.height() / 2.0 + 4 : 3;
    const double right = time_labels ? 12 : 3;
    const double bottom = time_labels ? time_label_width + kTick + 8 : 3;
    return QRectF(QPointF(left, top), QPointF(width() - right, height() - bottom));
}

ScaleRange TChart::y_range() const {
    if (!FLeftAxis.automatic()) return drawable_range(FLeftAxis.minimum(), FLeftAxis.maximum());
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& s : FSeries) s->data().widen_to_values(lo, hi);
    return drawable_range(lo, hi);
}

void TChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QFontMetrics fm(font());

    // x spans the points held; a single point stands at the left edge.
    const SeriesData* labelled = nullptr;
    std::uint64_t xfirst = std::numeric_limits<std::uint64_t>::max(), xlast = 0;
    for (const auto& series : FSeries) {
        const SeriesData& s = series->data();
        if (s.count() == 0) continue;
        if (!labelled) labelled = &s;
        xfirst = std::min(xfirst, s.x_value(0));
        xlast = std::max(xlast, s.x_value(s.count() - 1));
    }
    const double xlo = labelled ? double(xfirst) : 0.0;
    const double xhi = xlast > xfirst ? double(xlast) : xlo + 1.0;
    const ScaleRange yr = y_range();

    // Room on the left for the value labels, below for the vertical labels.
    const int label_rows = std::max(1, (height() - 60) / (2 * fm.height()));
    const double ystep = nice_step(yr.hi - yr.lo, std::min(10, label_rows));
    const std::vector<double> yticks = ticks_of(yr, ystep);
    int left_label_width = 0;
    for (double v : yticks)
        left_label_width = std::max(left_label_width, fm.horizontalAdvance(tick_label(v, ystep)));
    int bottom_label_width = fm.horizontalAdvance(QStringLiteral("00:00:00"));
    if (labelled) {
        const std::size_t stride = std::max<std::size_t>(1, labelled->count() / 16);
        for (std::size_t i = 0; i < labelled->count(); i += stride) {
            bottom_label_width =
                std::max(bottom_label_width, fm.horizontalAdvance(labelled->label(i)));
        }
    }
    // A chart without room for a plot of kRoomyPlot pixels with its labels gives up the value
    // labels first, then the time labels, and draws its lines in whatever is left.
    const QRectF full = plot_rect(true, left_label_width, true, bottom_label_width);
    const bool value_labels = full.height() >= kRoomyPlot && full.width() >= kRoomyPlot;
    const bool time_labels =
        plot_rect(value_labels, left_label_width, true, bottom_label_width).height() >= kRoomyPlot;
    const QRectF plot = plot_rect(value_labels, left_label_width, time_labels, bottom_label_width);
    if (plot.width() < 2 || plot.height() < 2) return;
    const PlotMap map{plot, xlo, plot.width() / (xhi - xlo), yr.lo,
                      plot.height() / (yr.hi - yr.lo)};

    p.fillRect(plot, Qt::white);
    draw_left_axis(p, map, yticks, ystep, value_labels);
    if (labelled && time_labels) draw_bottom_axis(p, map, *labelled, bottom_label_width);
    p.setPen(kAxisPen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot.adjusted(-0.5, -0.5, 0.5, 0.5));

    // The series, clipped to the plot, each over those before it.
    p.setClipRect(plot.adjusted(-1, -1, 1, 1));
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& s : FSeries) {
        if (s->data().count() == 0) continue;
        p.setPen(s->pen());
        const QPolygonF line = series_line(s->data(), map);
        if (line.size() == 1) {
            p.drawPoint(line.front());
        } else {
            p.drawPolyline(line);
        }
    }
}
