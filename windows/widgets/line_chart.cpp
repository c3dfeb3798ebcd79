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
    FData.Add(y, label);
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
std::uint64_t RoundCount(double n) {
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
void DrawLeftAxis(QPainter& p, const TPlotMap& map, const std::vector<double>& ticks, double step,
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
                   Qt::AlignRight | Qt::AlignVCenter, TickLabel(v, step));
    }
}

// The series' labels below the plot, turned 90 degrees, at every k-th point so that they keep
// apart; k is a round number so that a label stays on its point as the chart scrolls.
void DrawBottomAxis(QPainter& p, const TPlotMap& map, const TSeriesData& s, int labelWidth) {
    const QFontMetrics fm(p.font());
    const std::uint64_t every = RoundCount((fm.height() + 4) / map.xscale);
    const std::uint64_t firstX = s.XValue(0);
    for (std::uint64_t x = (firstX + every - 1) / every * every; x <= s.XValue(s.Count() - 1);
         x += every) {
        const double px = std::round(map.plot.left() + (double(x) - map.xlo) * map.xscale) + 0.5;
        p.setPen(kGridPen);
        p.drawLine(QPointF(px, map.plot.top()), QPointF(px, map.plot.bottom()));
        p.setPen(kAxisPen);
        p.drawLine(QPointF(px, map.plot.bottom()), QPointF(px, map.plot.bottom() + kTick));
        p.save();
        p.translate(px, map.plot.bottom() + kTick + 3);
        p.rotate(-90);
        p.drawText(QRectF(-labelWidth, -fm.height() / 2.0, labelWidth, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, s.Label(std::size_t(x - firstX)));
        p.restore();
    }
}

}  // namespace

QRectF TChart::PlotRect(bool valueLabels, int valueLabelWidth, bool timeLabels,
                        int timeLabelWidth) const {
    const QFontMetrics fm(font());
    const double left = valueLabels ? valueLabelWidth + kTick + 8 : kTick + 2;
    const double top = valueLabels ? fm.height() / 2.0 + 4 : 3;
    const double right = timeLabels ? 12 : 3;
    const double bottom = timeLabels ? timeLabelWidth + kTick + 8 : 3;
    return QRectF(QPointF(left, top), QPointF(width() - right, height() - bottom));
}

TScaleRange TChart::YRange() const {
    if (!FLeftAxis.automatic()) return DrawableRange(FLeftAxis.minimum(), FLeftAxis.maximum());
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& s : FSeries) s->Data().WidenToValues(lo, hi);
    return DrawableRange(lo, hi);
}

void TChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QFontMetrics fm(font());

    // x spans the points held; a single point stands at the left edge.
    const TSeriesData* labelled = nullptr;
    std::uint64_t xfirst = std::numeric_limits<std::uint64_t>::max(), xlast = 0;
    for (const auto& series : FSeries) {
        const TSeriesData& s = series->Data();
        if (s.Count() == 0) continue;
        if (!labelled) labelled = &s;
        xfirst = std::min(xfirst, s.XValue(0));
        xlast = std::max(xlast, s.XValue(s.Count() - 1));
    }
    const double xlo = labelled ? double(xfirst) : 0.0;
    const double xhi = xlast > xfirst ? double(xlast) : xlo + 1.0;
    const TScaleRange yr = YRange();

    // Room on the left for the value labels, below for the vertical labels.
    const int labelRows = std::max(1, (height() - 60) / (2 * fm.height()));
    const double ystep = NiceStep(yr.hi - yr.lo, std::min(10, labelRows));
    const std::vector<double> yticks = TicksOf(yr, ystep);
    int leftLabelWidth = 0;
    for (double v : yticks)
        leftLabelWidth = std::max(leftLabelWidth, fm.horizontalAdvance(TickLabel(v, ystep)));
    int bottomLabelWidth = fm.horizontalAdvance(QStringLiteral("00:00:00"));
    if (labelled) {
        const std::size_t stride = std::max<std::size_t>(1, labelled->Count() / 16);
        for (std::size_t i = 0; i < labelled->Count(); i += stride) {
            bottomLabelWidth = std::max(bottomLabelWidth, fm.horizontalAdvance(labelled->Label(i)));
        }
    }
    // A chart without room for a plot of kRoomyPlot pixels with its labels gives up the value
    // labels first, then the time labels, and draws its lines in whatever is left.
    const QRectF full = PlotRect(true, leftLabelWidth, true, bottomLabelWidth);
    const bool valueLabels = full.height() >= kRoomyPlot && full.width() >= kRoomyPlot;
    const bool timeLabels =
        PlotRect(valueLabels, leftLabelWidth, true, bottomLabelWidth).height() >= kRoomyPlot;
    const QRectF plot = PlotRect(valueLabels, leftLabelWidth, timeLabels, bottomLabelWidth);
    if (plot.width() < 2 || plot.height() < 2) return;
    const TPlotMap map{plot, xlo, plot.width() / (xhi - xlo), yr.lo,
                       plot.height() / (yr.hi - yr.lo)};

    p.fillRect(plot, Qt::white);
    DrawLeftAxis(p, map, yticks, ystep, valueLabels);
    if (labelled && timeLabels) DrawBottomAxis(p, map, *labelled, bottomLabelWidth);
    p.setPen(kAxisPen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot.adjusted(-0.5, -0.5, 0.5, 0.5));

    // The series, clipped to the plot, each over those before it.
    p.setClipRect(plot.adjusted(-1, -1, 1, 1));
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& s : FSeries) {
        if (s->Data().Count() == 0) continue;
        p.setPen(s->pen());
        const QPolygonF line = SeriesLine(s->Data(), map);
        if (line.size() == 1) {
            p.drawPoint(line.front());
        } else {
            p.drawPolyline(line);
        }
    }
}
